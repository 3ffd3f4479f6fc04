/*
 * Creates one full-area child widget per row over a given area and manages each row's content,
 * visibility and stacking. Rows are numbered from 1, and at() turns a row number into a vector
 * index. The constructor hides the slots, sizes them to the area, raises them in row order and
 * installs an event filter on the area, so that each later resize applies the area's rectangle to
 * all slots. setShown fades a slot and emits shownChanged only when its state actually changes.
 */
#include "Views/Overlays/OverlayStack.h"

#include "Views/Style/ViewAnimation.h"

#include <QEvent>
#include <QVBoxLayout>
#include <QWidget>

namespace corvantile {

OverlayStack::OverlayStack(QWidget& area, const QString& slotName, std::vector<Row> rows,
                           QObject* parent)
    : QObject(parent), m_area(area) {
    m_rows.reserve(rows.size());
    for (const Row& row : rows) {
        auto* widget = new QWidget(&area);
        // m_rows.size() + 1 is the number of the row being built, so the first slot is named
        // slotName followed by 1.
        widget->setObjectName(slotName + QString::number(m_rows.size() + 1));
        widget->setFocusPolicy(Qt::NoFocus);
        auto* layout = new QVBoxLayout(widget);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        // Slots start hidden; setShown makes them visible through the fade.
        widget->hide();
        m_rows.push_back(Slot{row, widget, {}, false});
        // No content is set yet, so the slot starts out transparent for mouse events.
        updateMouseTransparency(m_rows.back());
    }
    layoutSlots();
    raiseAll();
    area.installEventFilter(this);
}

const OverlayStack::Slot& OverlayStack::at(OverlayRowIndex row) const {
    // Rows run from 1 to rowCount, and row n is m_rows[n - 1].
    Q_ASSERT(row.value() >= 1 && row.value() <= rowCount());
    return m_rows[size_t(row.value() - 1)];
}

OverlayStack::Slot& OverlayStack::at(OverlayRowIndex row) {
    Q_ASSERT(row.value() >= 1 && row.value() <= rowCount());
    return m_rows[size_t(row.value() - 1)];
}

QWidget* OverlayStack::slot(OverlayRowIndex row) const {
    return at(row).widget;
}

void OverlayStack::setContent(OverlayRowIndex row, QWidget* content) {
    Slot& slot = at(row);
    if (slot.content == content) return;
    // QPointer reads null if the old content has already been destroyed, and deleting null does
    // nothing.
    delete slot.content.data();
    slot.content = content;
    if (content) {
        content->setParent(slot.widget);
        // The slot's layout has zero margins and spacing, so the content fills the slot.
        slot.widget->layout()->addWidget(content);
        content->show();
    }
    // Placing or clearing content changes whether the slot takes clicks.
    updateMouseTransparency(slot);
}

QWidget* OverlayStack::content(OverlayRowIndex row) const {
    return at(row).content;
}

void OverlayStack::setShown(OverlayRowIndex row, bool shown) {
    Slot& slot = at(row);
    if (slot.shown == shown) return;
    slot.shown = shown;
    if (shown) {
        // The slot is sized to the area and raised before it fades in, which also puts it back
        // above children added to the area after the stack.
        slot.widget->setGeometry(m_area.rect());
        raiseAll();
    }
    ViewAnimation::fade(slot.widget, shown, slot.row.fadeMs, ViewAnimation::easeInOut());
    emit shownChanged(row.value(), shown);
}

bool OverlayStack::isShown(OverlayRowIndex row) const {
    return at(row).shown;
}

int OverlayStack::fadeDurationMs(OverlayRowIndex row) const {
    return at(row).row.fadeMs;
}

void OverlayStack::raiseAll() {
    for (const Slot& slot : m_rows) slot.widget->raise();
}

bool OverlayStack::eventFilter(QObject* watched, QEvent* event) {
    if (watched == &m_area && event->type() == QEvent::Resize) layoutSlots();
    return QObject::eventFilter(watched, event);
}

void OverlayStack::layoutSlots() {
    // Every slot gets the area's full rectangle, whether it is shown or not.
    for (const Slot& slot : m_rows) slot.widget->setGeometry(m_area.rect());
}

void OverlayStack::updateMouseTransparency(Slot& slot) {
    // The slot lets clicks through when its row is made to pass them or when it has no content; a
    // hidden slot receives no clicks anyway.
    slot.widget->setAttribute(Qt::WA_TransparentForMouseEvents,
                              slot.row.passesClicks || !slot.content);
}

}  // namespace corvantile
