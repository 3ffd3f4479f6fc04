/*
 * Builds the history panel's header row in one horizontal layout and keeps the two button places
 * at its right end. The constructor adds the icon, the title, the tab bar and an expanding spacer
 * in that order, which is why the sync button goes in at index 4 and the menu button at the end.
 * placeButton swaps the widget in a place, deleting the old one and keeping a button's own hidden
 * state. resizeEvent records the width and caps the tab bar at half of it.
 */
#include "Views/Header/HistoryPopoverHeaderView.h"

#include "AppModel/CorvantileAppModel.h"
#include "Views/Controls/AppIconMark.h"
#include "Views/Header/GroupTabBarView.h"
#include "Views/Header/HeaderMenuButton.h"
#include "Views/Header/HeaderSyncButton.h"
#include "Views/Style/Color.h"
#include "Views/Style/HistoryMenuStyle.h"
#include "Views/Style/ViewFont.h"

#include <QHBoxLayout>
#include <QLabel>

namespace corvantile {

namespace {
// Where the buttons go in the row: after icon, title, tab bar and stretch.
constexpr int kSyncButtonIndex = 4;
}  // namespace

HistoryPopoverHeaderView::HistoryPopoverHeaderView(CorvantileAppModel& model, Clock& clock,
                                                   QWidget* parent)
    : QWidget(parent), m_model(model) {
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_TranslucentBackground);
    m_row = new QHBoxLayout(this);
    m_row->setContentsMargins(0, 0, 0, 0);
    m_row->setSpacing(spacing);

    const int iconSide = int(HistoryMenuStyle::iconContainerSize);
    m_icon = new AppIconMark(this);
    m_icon->setFixedSize(iconSide, iconSide);
    m_row->addWidget(m_icon, 0, Qt::AlignVCenter);

    m_title = new QLabel(QStringLiteral("Corvantile"), this);
    m_title->setFont(ViewFont::system(16, QFont::DemiBold));
    QPalette palette = m_title->palette();
    palette.setColor(QPalette::WindowText, Color::shelfAccent());
    m_title->setPalette(palette);
    m_row->addWidget(m_title, 0, Qt::AlignVCenter);

    // The add-group callback may outlive the model; the guarded pointer makes it do nothing then.
    QPointer<CorvantileAppModel> weakModel(&model);
    m_tabBar = new GroupTabBarView(
        model.store(), model,
        [weakModel] {
            if (weakModel) weakModel->setShowAddGroupSheet(true);
        },
        clock, this);
    m_row->addWidget(m_tabBar, 0, Qt::AlignVCenter);
    // The stretch before the buttons keeps at least 4 pixels.
    m_row->addSpacerItem(new QSpacerItem(4, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
    connect(m_tabBar, &GroupTabBarView::groupTabFramesChanged, this,
            &HistoryPopoverHeaderView::groupTabFramesChanged);
    // The sync button goes in first, then the menu button is appended at count(), so the order is
    // sync, then menu.
    setSyncButton(new HeaderSyncButton(model, clock));
    setMenuButton(new HeaderMenuButton(model));
}

void HistoryPopoverHeaderView::placeButton(QPointer<QWidget>& place, QWidget* button, int index) {
    // Placing the same widget again does nothing; deleting it here would destroy the button being
    // placed.
    if (place == button) return;
    // The old button is deleted, not just removed; the QPointer is already null if it was
    // destroyed elsewhere.
    delete place.data();
    place = button;
    if (!button) return;
    // Reparented before insertion, so the layout manages it as a child of this header.
    button->setParent(this);
    m_row->insertWidget(index, button, 0, Qt::AlignVCenter);
    // A button that hid itself (the sync button without a scheduler) stays
    // hidden, and the row closes up around it.
    if (!(button->testAttribute(Qt::WA_WState_ExplicitShowHide) && button->isHidden()))
        button->show();
}

void HistoryPopoverHeaderView::setSyncButton(QWidget* button) {
    placeButton(m_syncButton, button, kSyncButtonIndex);
}

void HistoryPopoverHeaderView::setMenuButton(QWidget* button) {
    // Appending at count() puts the menu button last, after the sync button.
    placeButton(m_menuButton, button, m_row->count());
}

void HistoryPopoverHeaderView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    m_headerWidth = width();
    // A 600-pixel header caps the tab bar at 300; a width of 0 passes 0.
    m_tabBar->setMaxBarWidth(m_headerWidth > 0 ? m_headerWidth / 2 : 0);
}

}  // namespace corvantile
