/*
 * Shows the recently used addresses as a frameless popup window: a heading, then one row per
 * address with a button that chooses the address and one that removes it. setEmails() stores the
 * list and rebuilds the rows, and popUp() sizes the window and places it under an anchor widget.
 * Each row's clicks are turned into emailChosen or emailRemoved through queued connections, so
 * whoever handles them may call setEmails() again and rebuild the rows. Any hide, including the
 * popup closing after a click outside it, emits closed(). Only the heading's colour is set ahead
 * of time, so a palette change updates just that label.
 */
#include "Views/Auth/RecentAccountsPopover.h"

#include "Views/Controls/SymbolButton.h"
#include "Views/Style/Color.h"
#include "Views/Style/SymbolIcon.h"
#include "Views/Style/ViewFont.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>

namespace corvantile {

namespace {

// One address: the person symbol and the address on one line, cut in the
// middle when long; the whole row is the button. The address is no button
// text: an '&' in it would make the letter after it a shortcut of the row.
class RecentAccountButton final : public QAbstractButton {
public:
    // The accessible name carries the address, because the button has no text of its own for
    // assistive tools to read.
    RecentAccountButton(const QString& email, QWidget* parent)
        : QAbstractButton(parent), m_email(email) {
        setAccessibleName(email);
        // No focus, so opening the list and clicking a row does not take focus from whatever field
        // had it.
        setFocusPolicy(Qt::NoFocus);
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setFont(ViewFont::system(12));
    }

    QSize sizeHint() const override {
        // Takes the font's line height plus one pixel, but never less than 17; 160 is only a
        // preferred width, since the row expands to the popover's width.
        return QSize(160, qMax(17, int(QFontMetricsF(font()).height() + 1)));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Dims the icon and the address together while the row is pressed.
        if (isDown()) painter.setOpacity(0.6);
        const qreal iconSize = 13;
        const QRectF bounds(rect());
        SymbolIcon::paint(painter,
                          QRectF(0, bounds.center().y() - iconSize / 2, iconSize, iconSize),
                          QStringLiteral("person.crop.circle.fill"), Color::secondaryLabel());
        // The address starts 8 pixels after the 13-pixel icon, at x = 21, and gets the rest of the
        // width.
        const qreal x = iconSize + 8;
        const QFontMetricsF metrics(font());
        painter.setFont(font());
        painter.setPen(Color::label());
        // ElideMiddle keeps both the start of the address and its domain readable, for example
        // "averylongname…@example.org".
        painter.drawText(QRectF(x, 0, bounds.width() - x, bounds.height()),
                         Qt::AlignVCenter | Qt::AlignLeft,
                         metrics.elidedText(m_email, Qt::ElideMiddle, bounds.width() - x));
    }

private:
    QString m_email;
};

}  // namespace

RecentAccountsPopover::RecentAccountsPopover(QWidget* parent)
    : QWidget(parent, Qt::Popup | Qt::FramelessWindowHint) {
    // The width is fixed, so adjustSize() only ever changes the height as rows are added or
    // removed.
    setFixedWidth(popoverWidth);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 6);
    column->setSpacing(0);
    m_heading = new QLabel(QStringLiteral("最近账号"), this);
    m_heading->setFont(ViewFont::system(11, QFont::DemiBold));
    m_heading->setContentsMargins(12, 10, 12, 4);
    column->addWidget(m_heading);
    // Rows go into their own layout under the heading, so rebuildRows() can empty and refill it
    // without touching the heading.
    m_rows = new QVBoxLayout();
    m_rows->setSpacing(0);
    column->addLayout(m_rows);
    applyAppearance();
}

void RecentAccountsPopover::setEmails(const QStringList& emails) {
    // Skips the rebuild only when the list is unchanged and rows already exist, so an empty list
    // is rebuilt each time (which is cheap).
    if (m_emails == emails && !m_rowWidgets.empty()) return;
    m_emails = emails;
    rebuildRows();
}

void RecentAccountsPopover::rebuildRows() {
    for (Row& row : m_rowWidgets) {
        // Each old row is taken out of the layout and hidden at once, so it neither takes space
        // nor shows. It is deleted later, because the click that led to this rebuild may still be
        // on its way through one of the row's buttons.
        m_rows->removeWidget(row.widget);
        row.widget->hide();
        row.widget->deleteLater();
    }
    m_rowWidgets.clear();
    for (const QString& email : m_emails) {
        auto* widget = new QWidget(this);
        auto* line = new QHBoxLayout(widget);
        line->setContentsMargins(12, 6, 12, 6);
        line->setSpacing(6);
        auto* choose = new RecentAccountButton(email, widget);
        auto* remove = new SymbolButton(
            QStringLiteral("xmark.circle.fill"), 12, [] { return Color::tertiaryLabel(); },
            QMarginsF(4, 2, 4, 2), widget);
        remove->setToolTip(QStringLiteral("从最近账号移除"));
        line->addWidget(choose, 1);
        line->addWidget(remove);
        // Queued, so a row may be rebuilt away by the answer to its own click.
        connect(
            choose, &QAbstractButton::clicked, this, [this, email] { emit emailChosen(email); },
            Qt::QueuedConnection);
        connect(
            remove, &QAbstractButton::clicked, this, [this, email] { emit emailRemoved(email); },
            Qt::QueuedConnection);
        m_rows->addWidget(widget);
        m_rowWidgets.push_back({email, widget, choose, remove});
    }
    // Makes the height fit the new number of rows, for example the heading plus three rows.
    adjustSize();
}

void RecentAccountsPopover::popUp(const QWidget& anchor) {
    // Sizes the window before placing it, because the frame below is computed from width() and
    // height().
    adjustSize();
    const QPoint below = anchor.mapToGlobal(QPoint(anchor.width() / 2, anchor.height() + 4));
    // Centres the window horizontally under the anchor and puts its top 4 pixels below the
    // anchor's bottom edge.
    QRect frame(QPoint(below.x() - width() / 2, below.y()), size());
    if (const QScreen* screen = anchor.screen()) {
        const QRect available = screen->availableGeometry();
        // Keeps the window within the screen's left and right edges: an anchor centred at global x
        // 100 gives a left of -40, which becomes the available area's left edge.
        frame.moveLeft(qBound(available.left(), frame.left(), available.right() - width()));
        // When the list would run past the bottom of the screen it is pushed up so its bottom sits
        // on the screen's bottom edge, even if it then covers the anchor.
        if (frame.bottom() > available.bottom()) frame.moveBottom(available.bottom());
    }
    move(frame.topLeft());
    show();
}

QAbstractButton* RecentAccountsPopover::chooseButton(const QString& email) const {
    // A linear search that returns the first row with that address, or null when none has it.
    for (const Row& row : m_rowWidgets)
        if (row.email == email) return row.choose;
    return nullptr;
}

QAbstractButton* RecentAccountsPopover::removeButton(const QString& email) const {
    for (const Row& row : m_rowWidgets)
        if (row.email == email) return row.remove;
    return nullptr;
}

void RecentAccountsPopover::paintEvent(QPaintEvent*) {
    // Opaque: a popup has no compositor to blend a material with.
    QPainter painter(this);
    // The background is painted opaque, and the separator-coloured border is inset half a pixel so
    // the one-pixel line falls on the row and column just inside the edge.
    painter.fillRect(rect(), Color::windowBackground());
    painter.setPen(Color::separator());
    painter.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
}

void RecentAccountsPopover::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The rows read their colours whenever they paint; only the heading keeps a palette, so only
    // it needs updating here.
    if (event->type() == QEvent::ApplicationPaletteChange) applyAppearance();
}

void RecentAccountsPopover::applyAppearance() {
    QPalette palette = m_heading->palette();
    palette.setColor(QPalette::WindowText, Color::secondaryLabel());
    m_heading->setPalette(palette);
}

void RecentAccountsPopover::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // Emitted on every hide, so listeners learn the popup has gone however it was closed.
    emit closed();
}

}  // namespace corvantile
