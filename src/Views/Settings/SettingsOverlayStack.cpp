/*
 * Keeps seven stacked overlay slots over an area: the constructor makes one hidden, margin-free
 * child per slot, sizes them all to the area and raises them, and a resize filter keeps them
 * covering it. setContent swaps a slot's widget, and setShown fades the slot and raises the stack
 * again.
 */
#include "Views/Settings/SettingsOverlayStack.h"

#include "Views/Style/ViewAnimation.h"

#include <QEvent>
#include <QVBoxLayout>
#include <QWidget>

namespace corvantile {

SettingsOverlayStack::SettingsOverlayStack(QWidget& area, QObject* parent)
    : QObject(parent), m_area(area) {
    for (size_t i = 0; i < m_slots.size(); ++i) {
        auto* slot = new QWidget(&m_area);
        slot->setObjectName(QStringLiteral("settingsOverlaySlot%1").arg(i + 1));
        auto* layout = new QVBoxLayout(slot);
        layout->setContentsMargins(0, 0, 0, 0);
        slot->hide();
        m_slots[i] = slot;
    }
    m_area.installEventFilter(this);
    layoutSlots();
    // Raising in index order leaves the last slot on top, which gives the stacking order
    // SettingsOverlaySlot lists.
    raiseAll();
}

QWidget* SettingsOverlayStack::slot(SettingsOverlaySlot slot) const {
    return m_slots[indexOf(slot)];
}

void SettingsOverlayStack::setContent(SettingsOverlaySlot slot, QWidget* content) {
    const size_t i = indexOf(slot);
    // Without this check, setting the same widget again would delete it.
    if (m_contents[i] == content) return;
    // A content deleted elsewhere reads as null through QPointer, and deleting null does nothing;
    // a null new content just empties the slot.
    delete m_contents[i].data();
    m_contents[i] = content;
    if (content) {
        content->setParent(m_slots[i]);
        m_slots[i]->layout()->addWidget(content);
        content->show();
    }
}

QWidget* SettingsOverlayStack::content(SettingsOverlaySlot slot) const {
    return m_contents[indexOf(slot)];
}

void SettingsOverlayStack::setShown(SettingsOverlaySlot slot, bool shown) {
    const size_t i = indexOf(slot);
    if (m_shown[i] == shown) return;
    m_shown[i] = shown;
    ViewAnimation::fade(m_slots[i], shown, fadeMs, ViewAnimation::easeInOut());
    // Raised again on showing so the slots stay above children the area gained since.
    if (shown) raiseAll();
    emit shownChanged(slot, shown);
}

bool SettingsOverlayStack::isShown(SettingsOverlaySlot slot) const {
    return m_shown[indexOf(slot)];
}

void SettingsOverlayStack::raiseAll() {
    for (QWidget* slot : m_slots) slot->raise();
}

bool SettingsOverlayStack::eventFilter(QObject* watched, QEvent* event) {
    if (watched == &m_area && event->type() == QEvent::Resize) layoutSlots();
    return QObject::eventFilter(watched, event);
}

void SettingsOverlayStack::layoutSlots() {
    for (QWidget* slot : m_slots) slot->setGeometry(m_area.rect());
}

}  // namespace corvantile
