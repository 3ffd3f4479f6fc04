/*
 * Keeps one full-area slot widget per PanelOverlayRow over an area and shows each slot exactly
 * while its model condition holds; the rows come from the enum rather than being passed in. The
 * constructor creates the slots hidden, sizes and stacks them, watches the area for resizes and
 * connects each row's model notice to refreshRow. It then calls refresh to match the model's
 * current state. refreshRow re-reads a row's condition and, on a change, resizes and raises the
 * slot, fades it and emits rowShownChanged. condition and notice are parallel switches over the
 * same rows and must stay in step.
 */
#include "Views/Overlays/PanelOverlayStack.h"

#include "AppModel/CorvantileAppModel.h"
#include "Views/Style/ViewAnimation.h"

#include <QEvent>
#include <QVBoxLayout>
#include <QWidget>

namespace corvantile {

PanelOverlayStack::PanelOverlayStack(CorvantileAppModel& model, QWidget& area, QObject* parent)
    : QObject(parent), m_model(model), m_area(area) {
    // Index i stands for row i + 1, since the enum counts from 1.
    for (int i = 0; i < rowCount; ++i) {
        auto* slot = new QWidget(&area);
        // The slots are named overlayRow1 up to overlayRow followed by rowCount.
        slot->setObjectName(QStringLiteral("overlayRow%1").arg(i + 1));
        slot->setFocusPolicy(Qt::NoFocus);
        auto* layout = new QVBoxLayout(slot);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        // Slots start hidden until refreshRow fades them in.
        slot->hide();
        m_slots[size_t(i)] = slot;
        // No slot has content yet, so each one starts out transparent for mouse events.
        updateMouseTransparency(PanelOverlayRow(i + 1));
    }
    layoutSlots();
    raiseInOrder();
    // After this, each resize of the area reaches eventFilter, which sizes every slot again.
    area.installEventFilter(this);
    for (int i = 0; i < rowCount; ++i) {
        const auto row = PanelOverlayRow(i + 1);
        // Each row listens only to its own notice, so a change re-reads only that row's condition.
        connect(&model, notice(row), this, [this, row] { refreshRow(row); });
    }
    // Runs after the connections are made, so a state that holds at construction shows its row
    // right away.
    refresh();
}

QWidget* PanelOverlayStack::slot(PanelOverlayRow row) const {
    return m_slots[indexOf(row)];
}

void PanelOverlayStack::setContent(PanelOverlayRow row, QWidget* content) {
    const size_t index = indexOf(row);
    if (m_contents[index] == content) return;
    // QPointer reads null if the old content has already been destroyed, and deleting null does
    // nothing.
    delete m_contents[index].data();
    m_contents[index] = content;
    if (content) {
        content->setParent(m_slots[index]);
        // The slot's layout has zero margins and spacing, so the content fills the slot.
        m_slots[index]->layout()->addWidget(content);
        content->show();
    }
    // Placing or clearing content changes whether the slot takes clicks.
    updateMouseTransparency(row);
}

QWidget* PanelOverlayStack::content(PanelOverlayRow row) const {
    return m_contents[indexOf(row)];
}

bool PanelOverlayStack::isShown(PanelOverlayRow row) const {
    return m_shown[indexOf(row)];
}

bool PanelOverlayStack::condition(const CorvantileAppModel& model, PanelOverlayRow row) {
    switch (row) {
        case PanelOverlayRow::toast:
            return model.toastMessage().has_value();
        case PanelOverlayRow::deleteConfirm:
            return model.pendingDeleteId().has_value();
        case PanelOverlayRow::clearTemporaryConfirm:
            return model.pendingClearTemporary();
        case PanelOverlayRow::clearTemporaryPassword:
            return model.pendingClearTemporaryNeedsPassword();
        case PanelOverlayRow::clearTemporaryProgress:
            return model.isClearingTemporary();
        case PanelOverlayRow::addGroupSheet:
            return model.showAddGroupSheet();
        case PanelOverlayRow::tempRevealPassword:
            return model.pendingTempRevealItem().has_value();
        case PanelOverlayRow::pastePassword:
            return model.pendingPasswordPasteItem().has_value();
        case PanelOverlayRow::deletePassword:
            return model.pendingPasswordDeleteItem().has_value();
        case PanelOverlayRow::editPassword:
            return model.pendingPasswordEditItem().has_value();
        case PanelOverlayRow::visibilityPassword:
            return model.pendingPasswordVisibilityItem().has_value();
    }
    // A value outside the enum matches no case and counts as not shown.
    return false;
}

PanelOverlayStack::Notice PanelOverlayStack::notice(PanelOverlayRow row) {
    using M = CorvantileAppModel;
    switch (row) {
        case PanelOverlayRow::toast:
            return &M::toastMessageChanged;
        case PanelOverlayRow::deleteConfirm:
            return &M::pendingDeleteIdChanged;
        case PanelOverlayRow::clearTemporaryConfirm:
            return &M::pendingClearTemporaryChanged;
        case PanelOverlayRow::clearTemporaryPassword:
            return &M::pendingClearTemporaryNeedsPasswordChanged;
        case PanelOverlayRow::clearTemporaryProgress:
            return &M::isClearingTemporaryChanged;
        case PanelOverlayRow::addGroupSheet:
            return &M::showAddGroupSheetChanged;
        case PanelOverlayRow::tempRevealPassword:
            return &M::pendingTempRevealItemChanged;
        case PanelOverlayRow::pastePassword:
            return &M::pendingPasswordPasteItemChanged;
        case PanelOverlayRow::deletePassword:
            return &M::pendingPasswordDeleteItemChanged;
        case PanelOverlayRow::editPassword:
            return &M::pendingPasswordEditItemChanged;
        case PanelOverlayRow::visibilityPassword:
            return &M::pendingPasswordVisibilityItemChanged;
    }
    // A value outside the enum falls back to the toast's notice.
    return &M::toastMessageChanged;
}

int PanelOverlayStack::fadeDurationMs(PanelOverlayRow row) {
    // The toast fades over 200 ms and every other row over 180 ms.
    return row == PanelOverlayRow::toast ? 200 : 180;
}

void PanelOverlayStack::refresh() {
    for (int i = 0; i < rowCount; ++i) refreshRow(PanelOverlayRow(i + 1));
}

void PanelOverlayStack::refreshRow(PanelOverlayRow row) {
    const size_t index = indexOf(row);
    const bool shown = condition(m_model, row);
    // An unchanged condition does nothing: there is no fade and no signal, so repeated notices of
    // the same value cost nothing.
    if (shown == m_shown[index]) return;
    m_shown[index] = shown;
    if (shown) {
        // Sized to the area before the fade-in, then raised in row order. Example: with rows 2 and
        // 9 both shown, row 9 is raised later and lies above row 2, and both lie above children
        // added to the area since construction.
        m_slots[index]->setGeometry(m_area.rect());
        raiseInOrder();
    }
    ViewAnimation::fade(m_slots[index], shown, fadeDurationMs(row), ViewAnimation::easeInOut());
    emit rowShownChanged(row, shown);
}

bool PanelOverlayStack::eventFilter(QObject* watched, QEvent* event) {
    // Only watches resizes; it returns the base result and does not consume the event.
    if (watched == &m_area && event->type() == QEvent::Resize) layoutSlots();
    return QObject::eventFilter(watched, event);
}

void PanelOverlayStack::layoutSlots() {
    // Every slot gets the area's full rectangle, whether it is shown or not.
    for (QWidget* slot : m_slots) slot->setGeometry(m_area.rect());
}

void PanelOverlayStack::raiseInOrder() {
    for (QWidget* slot : m_slots) slot->raise();
}

void PanelOverlayStack::updateMouseTransparency(PanelOverlayRow row) {
    const size_t index = indexOf(row);
    // The toast row lets clicks through always; the other rows let them through only while they
    // have no content.
    const bool passesClicks = row == PanelOverlayRow::toast || !m_contents[index];
    m_slots[index]->setAttribute(Qt::WA_TransparentForMouseEvents, passesClicks);
}

}  // namespace corvantile
