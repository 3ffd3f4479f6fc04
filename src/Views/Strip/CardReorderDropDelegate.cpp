/*
 * Turns mouse and drag events on the strip's cards into a reorder. eventFilter tracks a left press
 * and, once the pointer has travelled far enough, asks the binding to start a drag. Entering
 * another card during the drag calls dropEntered, which swaps the dragged item and that card's
 * item in the store's visible list, on the spring when the binding offers one. A drop calls
 * performDrop, which commits the visible order and clears the dragged id that the binding held
 * between the two.
 */
#include "Views/Strip/CardReorderDropDelegate.h"

#include "Services/History/ClipboardHistoryStore.h"
#include "Views/Strip/StripCard.h"
#include "Views/Style/SpringCurve.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QMouseEvent>

namespace corvantile {

CardReorderDropDelegate::CardReorderDropDelegate(ClipboardHistoryStore& store, Binding binding,
                                                 QObject* parent)
    : QObject(parent), m_store(store), m_binding(std::move(binding)) {}

void CardReorderDropDelegate::dropEntered(const QString& targetItemId) {
    const std::optional<QString> dragging = m_binding.draggingItemId();
    // With no strip card being dragged, or when the drag enters the dragged card itself, there is
    // nothing to swap.
    if (!dragging || *dragging == targetItemId) return;
    const QString draggedId = *dragging;
    auto swap = [&] { m_store.swapVisibleItems(draggedId, targetItemId); };
    // Without animateOnSpring the swap happens at once, with no animation.
    if (m_binding.animateOnSpring) {
        m_binding.animateOnSpring(SpringCurve(springMass, springStiffness, springDamping, 0), swap);
    } else {
        swap();
    }
}

void CardReorderDropDelegate::performDrop() {
    // Commits the order that the swaps of dropEntered built up; clearing the dragged id afterwards
    // means later drag enters swap nothing.
    m_store.commitVisibleItemOrder();
    m_binding.setDraggingItemId(std::nullopt);
}

bool CardReorderDropDelegate::eventFilter(QObject* watched, QEvent* event) {
    auto* card = qobject_cast<StripCard*>(watched);
    // Only StripCard widgets are handled; events of any other watched object pass through.
    if (!card) return false;
    switch (event->type()) {
        case QEvent::MouseButtonPress: {
            auto* press = static_cast<QMouseEvent*>(event);
            if (press->button() == Qt::LeftButton) {
                // Remembers the card and point where a left press began; being a QPointer, it
                // reads as null if that card is deleted meanwhile.
                m_pressedCard = card;
                m_pressPosition = press->position().toPoint();
            }
            // The card still sees the press: a click selects or pastes.
            return false;
        }
        case QEvent::MouseButtonRelease:
            // Any release cancels the pending drag start.
            m_pressedCard = nullptr;
            return false;
        case QEvent::MouseMove: {
            auto* move = static_cast<QMouseEvent*>(event);
            // Only a move on the card that got the left press, with the left button still down,
            // can start a drag.
            if (m_pressedCard != card || !(move->buttons() & Qt::LeftButton)) return false;
            // Example: with a start distance of 10, a move of 4 right and 5 down (Manhattan length
            // 9) stays a press, while 6 right and 5 down (11) starts the drag.
            if ((move->position().toPoint() - m_pressPosition).manhattanLength() <
                QApplication::startDragDistance())
                return false;
            // Cleared first, so further moves of the same press cannot start a second drag.
            m_pressedCard = nullptr;
            const QString itemId = card->item().id;
            if (m_binding.startDrag) m_binding.startDrag(*card, itemId);
            // Consumed, so the card never sees the move that started the drag.
            return true;
        }
        case QEvent::DragEnter: {
            auto* enter = static_cast<QDragEnterEvent*>(event);
            // Only text payloads are taken; any other drag is left to the card.
            if (!enter->mimeData()->hasText()) return false;
            enter->setDropAction(Qt::MoveAction);
            enter->accept();
            // The swap happens on entry, so the list reorders live as the pointer crosses cards.
            dropEntered(card->item().id);
            return true;
        }
        case QEvent::DragMove: {
            auto* move = static_cast<QDragMoveEvent*>(event);
            if (!move->mimeData()->hasText()) return false;
            move->setDropAction(Qt::MoveAction);
            move->accept();
            return true;
        }
        case QEvent::Drop: {
            auto* drop = static_cast<QDropEvent*>(event);
            if (!drop->mimeData()->hasText()) return false;
            performDrop();
            drop->setDropAction(Qt::MoveAction);
            drop->accept();
            return true;
        }
        default:
            return false;
    }
}

}  // namespace corvantile
