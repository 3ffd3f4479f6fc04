#pragma once

#include "Models/ClipboardItem.h"
#include "Platform/Clock.h"
#include "Views/Strip/CardViewPool.h"
#include "Views/Strip/ClipboardItemListModel.h"
#include "Views/Style/SpringCurve.h"

#include <QEasingCurve>
#include <QHash>
#include <QMimeData>
#include <QPointer>
#include <QRectF>
#include <QWidget>

class QDrag;

#include <functional>
#include <memory>
#include <optional>

namespace corvantile {

class CardGhostView;
class ClipboardHistoryStore;
class CardReorderDropDelegate;
class CardListScrollCoordinator;
class CardListScrollView;
class CorvantileAppModel;

// The card strip's content: a virtual canvas as wide as every item of the
// filter, of which only the cards of a window of positions around the
// visible part exist, as widgets of a pool keyed by item id. It lives inside
// the scroll view's viewport and places each built card at its canvas
// position minus the scroll position.
//
// It follows the keyboard selection, resets itself when the panel opens, the
// group or the filter changes, runs the list animations, the insertion and
// dissolve transitions and the fly-up of a card moved to another group,
// reports the frames of its cards (none while scrolling or for a flying
// card), and drives the store's paging by telling it about each card it
// builds.
//
// Extension points for the card and menu views: the card factory, the
// context-menu hook and the dragged item.
class CardListContentView final : public QWidget {
    Q_OBJECT

public:
    struct Environment {
        std::reference_wrapper<Clock> clock;
        // Makes the card widgets; placeholder cards when none.
        CardFactory cardFactory;
        // Whether built cards keep their picture (GPU rendering switched on).
        std::function<bool()> gpuRenderingEnabled;
    };

    // Which positions are built.
    struct Window {
        qint64 lower = 0;
        qint64 upper = 0;  // exclusive
        qint64 count() const { return upper - lower; }
        friend bool operator==(const Window&, const Window&) = default;
    };
    struct WindowInputs {
        qint64 total = 0;
        qint64 loaded = 0;
        qint64 visibleStartIndex = 0;
        qint64 pageSize = 5;
        qreal cardSide = 0;
        // The viewport's width; none before the scroll view exists.
        std::optional<qreal> clipWidth;
        qreal scrollX = 0;
        bool groupSwitch = false;
    };

    CardListContentView(CorvantileAppModel& model, ClipboardHistoryStore& store,
                        CardListScrollCoordinator& coordinator, CardListScrollView& scrollView,
                        Environment environment, QWidget* parent = nullptr);
    ~CardListContentView() override;

    // --- Geometry (the same rules for the strip, its paging and scrolling) ---
    // min(max(L − 12, 140), round(260 × H ÷ 360)), halves away from zero.
    static qreal cardSide(qreal listAvailableHeight, qreal panelHeight);
    // Left edge of the card at `index` on the canvas: 14 + index × (S + 10).
    static qreal cardX(qint64 index, qreal cardSide);
    static Window windowFor(const WindowInputs& inputs);

    qreal side() const;
    Window builtWindow() const { return m_window; }
    CardViewPool& pool() { return m_pool; }
    const ClipboardItemListModel& listModel() const { return *m_listModel; }
    // The built card at a position; null when it is not built.
    StripCard* cardAt(qint64 position) const;
    // The frames last reported, by item id: in the window, and in the
    // card-menu coordinate space.
    const QHash<QString, QRectF>& cardFrames() const { return m_cardFrames; }
    const QHash<QString, QRectF>& cardMenuFrames() const { return m_cardMenuFrames; }

    qint64 firstVisibleIndex() const { return m_firstVisibleIndex; }
    bool hasAppeared() const { return m_hasAppeared; }
    bool isGroupSwitchTransitionActive() const;
    // Whether the last selection follow scrolled with animation.
    bool lastFollowWasAnimated() const { return m_lastFollowAnimated; }

    // Lays the cards out again (after the strip measured a new size).
    void refresh() { layoutCards(); }

    // --- Extension points ---
    // Builds every card anew with `factory`.
    void setCardFactory(CardFactory factory);
    // Called on a card's right click (unless the card handles it itself).
    std::function<void(const ClipboardItem& item, qint64 index, const QPoint& globalPosition)>
        onCardContextMenu;
    // The card being dragged shows at half opacity while the list has at
    // least two items.
    void setDraggingItemId(std::optional<QString> itemId);
    const std::optional<QString>& draggingItemId() const { return m_draggingItemId; }

    // --- Reordering by drag (CardReorderDropDelegate) ---
    static constexpr qint64 draggingItemClearMs = 500;
    // While on screen the cards' ages ("3 min. ago") move on together this
    // often, all from one moment.
    static constexpr qint64 subtitleRefreshMs = 1000;
    // Cards can be dragged, show the open hand and take drops only while no
    // search is active.
    bool isReorderEnabled() const;
    // The start of a card's drag: the card is the dragged one for the next
    // 0.5 s (a new drag restarts them), and the payload is its id as plain
    // text, the caller's to own (a drag takes it over). Live moves happen
    // only while it is set.
    std::unique_ptr<QMimeData> startCardDrag(const QString& itemId);
    // Runs a drag the cards started; by default the platform's drag with the
    // move action. Tests replace it.
    std::function<void(QDrag& drag)> runDrag;
    CardReorderDropDelegate& dropDelegate() const { return *m_dropDelegate; }
    // Runs `change`, a change of the store's list, so that the cards move on
    // `spring` (when the transaction rule keeps animations at all).
    void animateOnSpring(const SpringCurve& spring, const std::function<void()>& change);
    // How long the last list change animates its cards; 0 without animation.
    int lastListMotionMs() const { return m_lastListMotionMs; }

signals:
    // The frames of the built cards changed (whole dictionaries).
    void cardFramesChanged(const QHash<QString, QRectF>& frames,
                           const QHash<QString, QRectF>& menuFrames);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Motion {
        int durationMs = 0;
        QEasingCurve curve;
    };

    // --- Reactions ---
    void appear();
    void startSubtitleClock();
    void stopSubtitleClock();
    void scheduleSubtitleTick();
    void onPanelOpened();
    void onListChanged(const ClipboardItemListModel::Change& change);
    void onScrolled();
    void onGroupSwitched();
    void onItemMoved();
    void onFlyingUpItemChanged();
    void followSelection();
    void commonReset();
    void pauseListAnimations();

    // --- Animation rules ---
    bool listAnimationAllowed() const;
    bool moveAnimating() const;
    bool transactionKeepsAnimation() const;
    bool transitionsAllowed() const;
    std::optional<Motion> motionFor(const ClipboardHistoryStore::ListAnimation& animation) const;
    const Motion& springMotion(const SpringCurve& spring) const;

    // --- Building ---
    void layoutCards(const std::optional<Motion>& motion = std::nullopt,
                     const QSet<QString>& inserted = {});
    CardPresentation presentationAt(qint64 index, qreal side) const;
    QRect canvasRect(qint64 index, qreal side) const;
    int cardTop(qreal side) const;
    void placeCard(StripCard* card, const QString& itemId, const QRect& canvas, bool created,
                   bool insertTransition, const std::optional<Motion>& motion);
    void settleCardMotion();
    void dissolve(StripCard* card, const Motion& motion);
    void startFlyUp(const QString& itemId);
    void endFlyUp();
    void applyCardOpacity(const QString& itemId, StripCard* card);
    void applyReorderWiring(StripCard* card);
    void dragCard(StripCard& card, const QString& itemId);
    void connectCard(StripCard* card);
    void reportFrames();
    void clearFrames();

    CorvantileAppModel& m_model;
    ClipboardHistoryStore& m_store;
    CardListScrollCoordinator& m_coordinator;
    CardListScrollView& m_scrollView;
    Environment m_environment;
    std::unique_ptr<ClipboardItemListModel> m_listModel;
    CardViewPool m_pool;

    // View state
    bool m_hasAppeared = false;
    quint64 m_lastGroupSwitchTick = 0;
    std::optional<qint64> m_moveAnimationDeadline;
    std::optional<QString> m_draggingItemId;
    std::optional<Clock::TimerId> m_draggingItemTimer;
    // The spring of the change running inside animateOnSpring().
    std::optional<SpringCurve> m_springChange;
    // The last spring's curve: a drag swaps with the same spring again and again.
    mutable std::optional<std::pair<SpringCurve, Motion>> m_springMotion;
    int m_lastListMotionMs = 0;
    CardReorderDropDelegate* m_dropDelegate = nullptr;
    qint64 m_firstVisibleIndex = 0;
    std::optional<qint64> m_lastSelectionCueAt;
    bool m_lastFollowAnimated = false;

    qint64 m_laidOutFirstVisible = -1;
    bool m_layingOut = false;

    Window m_window;
    // Each built card's place on the canvas, by item id.
    QHash<QString, QRect> m_canvasRects;
    std::optional<QString> m_flyingItemId;
    QPointer<CardGhostView> m_flyGhost;
    QHash<QString, QRectF> m_cardFrames;
    QHash<QString, QRectF> m_cardMenuFrames;
    std::optional<Clock::TimerId> m_appearTimer;
    std::optional<Clock::TimerId> m_subtitleTimer;
    std::optional<qint64> m_subtitleNowMs;
};

}  // namespace corvantile
