#pragma once

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

namespace corvantile {

class ClipboardHistoryStore;
class SpringCurve;
class StripCard;

// The reordering of the strip's cards by drag, as one event filter on every
// card (the card's own item is the drop target):
// - drag source: a left-button drag past the platform's start distance asks
//   the strip to start dragging that card (`startDrag`);
// - drop target for any text: entering a card while a card of the strip is
//   dragged moves the dragged item to that card's place inside a damped
//   spring (mass 1, stiffness 300, damping 25); moving over a card proposes
//   a move; dropping on a card stores the order the live moves made and
//   clears the dragged id. The dropped text itself is never read, so text
//   from another program is accepted and only commits the current order.
// The strip installs it only while no search is active. Main thread.
class CardReorderDropDelegate final : public QObject {
    Q_OBJECT

public:
    struct Binding {
        std::function<std::optional<QString>()> draggingItemId;
        std::function<void(std::optional<QString>)> setDraggingItemId;
        // Starts dragging the card of `itemId` from `card`.
        std::function<void(StripCard& card, const QString& itemId)> startDrag;
        // Runs a change of the list so that the cards move on the spring.
        std::function<void(const SpringCurve& spring, const std::function<void()>& change)>
            animateOnSpring;
    };

    static constexpr double springMass = 1;
    static constexpr double springStiffness = 300;
    static constexpr double springDamping = 25;

    CardReorderDropDelegate(ClipboardHistoryStore& store, Binding binding,
                            QObject* parent = nullptr);

    // The drop handler's operations for the card of `targetItemId`.
    void dropEntered(const QString& targetItemId);
    void performDrop();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    ClipboardHistoryStore& m_store;
    Binding m_binding;
    QPointer<StripCard> m_pressedCard;
    QPoint m_pressPosition;
};

}  // namespace corvantile
