/*
 * Lays out the clipboard history strip as a horizontal row of square cards over a scroll view,
 * building cards only for a window of rows around what is visible. Signals from the app model, the
 * history store, the scroll coordinator and the scroll view all lead to layoutCards. It sizes the
 * document, picks the window with windowFor, releases cards outside it to the pool and places
 * those inside, animating moves when a Motion is given. List changes choose their Motion from the
 * store's animation kind or a spring set by animateOnSpring, and rules mute it during searches,
 * non-group filters, group switches and the first 0.1 s after appearing. Removed cards and cards
 * sent to another group leave as CardGhostView snapshots, and card frames are reported whenever
 * they change.
 */
#include "Views/Strip/CardListContentView.h"

#include "AppModel/CorvantileAppModel.h"
#include "Services/History/ClipboardHistoryStore.h"
#include "Views/Strip/CardGhostView.h"
#include "Views/Strip/CardListScrollCoordinator.h"
#include "Views/Strip/CardListScrollView.h"
#include "Views/Strip/CardReorderDropDelegate.h"
#include "Views/Style/HistoryMenuStyle.h"
#include "Views/Style/NamedCoordinateSpace.h"
#include "Views/Style/SpringCurve.h"
#include "Views/Style/ViewAnimation.h"

#include <QDrag>
#include <QHideEvent>
#include <QMimeData>
#include <QShowEvent>

#include <algorithm>
#include <cmath>

namespace corvantile {

namespace {

// List changes are not animated for this long after the strip appears or the panel opens.
constexpr qint64 kAppearPauseMs = 100;
// A group switch counts as settled this long after it, and the full window is built again.
constexpr qint64 kGroupSwitchMs = 50;
// After an item moves, its list change may animate through a group switch until this much time has
// passed.
constexpr qint64 kMoveWindowMs = 500;
// Selection moves closer together than this scroll without animation, so quick key repeats do not
// queue animations.
constexpr qint64 kFastNavThresholdMs = 120;
constexpr int kListAnimationMs = 200;
constexpr int kFlyUpMs = 350;
// Floor for the side taken from the available height; the panel-height reference can still make
// the side smaller.
constexpr qreal kMinimumCardSide = 140;
// Positions the window builds beyond the last visible card.
constexpr qint64 kTrailingLead = 10;
// How far the window start may lie behind the first visible card.
constexpr qint64 kLargestStartLag = 15;
// Property names that ViewAnimation animates on the cards.
const QByteArray kPos = QByteArrayLiteral("pos");
const QByteArray kScale = QByteArrayLiteral("presentationScale");
const QByteArray kOpacity = QByteArrayLiteral("presentationOpacity");

}  // namespace

CardListContentView::CardListContentView(CorvantileAppModel& model, ClipboardHistoryStore& store,
                                         CardListScrollCoordinator& coordinator,
                                         CardListScrollView& scrollView, Environment environment,
                                         QWidget* parent)
    : QWidget(parent),
      m_model(model),
      m_store(store),
      m_coordinator(coordinator),
      m_scrollView(scrollView),
      m_environment(std::move(environment)),
      m_listModel(std::make_unique<ClipboardItemListModel>(&store)),
      m_pool(*this, m_environment.cardFactory) {
    // Without an injected probe, the app model's static setting decides whether new cards keep
    // pixmap caches.
    if (!m_environment.gpuRenderingEnabled)
        m_environment.gpuRenderingEnabled = [] {
            return CorvantileAppModel::gpuRenderingEnabled();
        };
    setFocusPolicy(Qt::NoFocus);
    // The drop delegate reaches back into this view only through these callbacks: the dragged id,
    // starting a drag, and making changes on a spring.
    CardReorderDropDelegate::Binding binding;
    binding.draggingItemId = [this] { return m_draggingItemId; };
    binding.setDraggingItemId = [this](std::optional<QString> id) {
        setDraggingItemId(std::move(id));
    };
    binding.startDrag = [this](StripCard& card, const QString& itemId) { dragCard(card, itemId); };
    binding.animateOnSpring = [this](const SpringCurve& spring,
                                     const std::function<void()>& change) {
        animateOnSpring(spring, change);
    };
    m_dropDelegate = new CardReorderDropDelegate(store, std::move(binding), this);
    // Runs the drag modally as a move; dragCard skips the drag when runDrag is empty.
    runDrag = [](QDrag& drag) { drag.exec(Qt::MoveAction); };
    scrollView.setContentWidget(this);
    coordinator.setScrollView(&scrollView);

    // Starting in step with the store means no group-switch transition is active at construction.
    m_lastGroupSwitchTick = store.groupSwitchTick();

    connect(m_listModel.get(), &ClipboardItemListModel::listChanged, this,
            &CardListContentView::onListChanged);
    connect(&model, &CorvantileAppModel::panelOpened, this, &CardListContentView::onPanelOpened);
    connect(&model, &CorvantileAppModel::selectionScrollRequested, this, [this] {
        followSelection();
        layoutCards();
    });
    // What the cards' presentation and the window read: the selection, the
    // badges, the card side, the page, the search (reordering and
    // transitions) and the store's list as the model relays it.
    for (auto notice :
         {&CorvantileAppModel::selectedIndexChanged, &CorvantileAppModel::isCommandHeldChanged,
          &CorvantileAppModel::panelHeightChanged, &CorvantileAppModel::pageSizeChanged,
          &CorvantileAppModel::searchTextChanged, &CorvantileAppModel::historyChanged})
        connect(&model, notice, this, [this] { layoutCards(); });
    // One connection for all cards: each built card compares what it shows.
    StripCard::followModelState(model, this, [this] {
        // Only the cards in the pool's active set are told; ids without a card are skipped.
        for (const QString& id : m_pool.activeIds())
            if (StripCard* card = m_pool.card(id)) card->modelStateChanged();
    });
    connect(&store, &ClipboardHistoryStore::groupSwitched, this,
            &CardListContentView::onGroupSwitched);
    connect(&store, &ClipboardHistoryStore::filterSwitched, this,
            &CardListContentView::commonReset);
    connect(&store, &ClipboardHistoryStore::itemMoved, this, &CardListContentView::onItemMoved);
    connect(&store, &ClipboardHistoryStore::flyingUpItemIdChanged, this,
            &CardListContentView::onFlyingUpItemChanged);
    connect(&store, &ClipboardHistoryStore::totalFilteredCountChanged, this,
            [this] { layoutCards(); });
    connect(&coordinator, &CardListScrollCoordinator::visibleStartIndexChanged, this,
            [this] { layoutCards(); });
    // When scrolling starts, reportFrames reports empty frames, and when it stops the frames come
    // back.
    connect(&coordinator, &CardListScrollCoordinator::isScrollingChanged, this,
            &CardListContentView::reportFrames);
    connect(&scrollView, &CardListScrollView::boundsChanged, this,
            &CardListContentView::onScrolled);
}

CardListContentView::~CardListContentView() {
    stopSubtitleClock();
    // The fly-up ghost is a child of the window rather than of this view, so it is deleted here.
    delete m_flyGhost.data();
}

// --- Geometry ----------------------------------------------------------------------------

qreal CardListContentView::cardSide(qreal listAvailableHeight, qreal panelHeight) {
    // The reference scales the style's card height by the panel height; the cap is the available
    // height minus both insets, floored at 140. E.g. available 300 gives 288, so a reference of
    // 250 wins; available 100 gives 88, raised to 140.
    const qreal reference = std::round(HistoryMenuStyle::cardHeight * panelHeight /
                                       HistoryMenuStyle::bottomSheetHeight);
    const qreal fromHeight =
        std::max(listAvailableHeight - 2 * HistoryMenuStyle::railVerticalInset, kMinimumCardSide);
    return std::min(fromHeight, reference);
}

// Cards sit at a fixed stride of side plus spacing after the leading inset.
qreal CardListContentView::cardX(qint64 index, qreal cardSide) {
    return HistoryMenuStyle::railHorizontalInset +
           qreal(index) * (cardSide + HistoryMenuStyle::cardSpacing);
}

CardListContentView::Window CardListContentView::windowFor(const WindowInputs& in) {
    // A group switch builds from row 0; otherwise the window starts at the coordinator's start,
    // capped at the total.
    qint64 start = in.groupSwitch ? 0 : std::min(in.total, in.visibleStartIndex);
    // Without a measured viewport, the window is the page size (at least 16) plus 10 rows.
    const qint64 fallback = std::max<qint64>(in.pageSize, 16) + 10;
    qint64 length = fallback;
    if (in.clipWidth && in.cardSide > 0 && *in.clipWidth > 0) {
        // e.g. clip 800 with side plus spacing 160: ceil(5) + 1 = 6 visible, then 26 rows outside
        // a group switch, capped by the fallback.
        const qint64 visible =
            qint64(std::ceil(*in.clipWidth / (HistoryMenuStyle::cardSpacing + in.cardSide))) + 1;
        length = std::min(visible + (in.groupSwitch ? 10 : 20), fallback);
        const qint64 firstVisible =
            CardListScrollCoordinator::firstVisibleIndexAt(in.scrollX, in.cardSide);
        if (!in.groupSwitch && (firstVisible < start || firstVisible - start > kLargestStartLag)) {
            // The start lags a jump of the position until the coordinator's
            // recompute runs; take the start that recompute will give.
            start = std::min(in.total, CardListScrollCoordinator::windowStartFor(firstVisible));
        }
        // However far the start lies behind the first visible card, every
        // visible card (and the lead after it) is built.
        length = std::max(length, (firstVisible - start) + visible + kTrailingLead);
    }
    Window window;
    // Both ends are clamped to the loaded rows, and upper never falls below lower, so an empty
    // list gives an empty window.
    window.lower = std::min(in.loaded, start);
    window.upper = std::max(window.lower, std::min(start + length, in.loaded));
    return window;
}

qreal CardListContentView::side() const {
    return cardSide(m_model.listAvailableHeight(), m_model.panelHeight());
}

// Null for positions out of range and for rows whose card is not built.
StripCard* CardListContentView::cardAt(qint64 position) const {
    if (position < 0 || position >= m_listModel->rowCount()) return nullptr;
    return m_pool.card(m_listModel->item(int(position)).id);
}

// True from the store's group switch until onGroupSwitched's delayed callback or appear brings the
// two ticks level again.
bool CardListContentView::isGroupSwitchTransitionActive() const {
    return m_lastGroupSwitchTick != m_store.groupSwitchTick();
}

int CardListContentView::cardTop(qreal side) const {
    // The canvas (the cards and 6 above and below) is centred in the height.
    const qreal canvasHeight = side + 2 * HistoryMenuStyle::railVerticalInset;
    return int(std::max<qreal>(0, (height() - canvasHeight) / 2) +
               HistoryMenuStyle::railVerticalInset);
}

QRect CardListContentView::canvasRect(qint64 index, qreal side) const {
    const int s = int(side);
    return QRect(int(cardX(index, side)), cardTop(side), s, s);
}

CardPresentation CardListContentView::presentationAt(qint64 index, qreal side) const {
    CardPresentation presentation;
    presentation.index = index;
    presentation.isSelected = m_model.selectedIndex() == index;
    // Badges 1 to 9 on the first nine positions while isCommandHeld.
    if (m_model.isCommandHeld() && index < 9) presentation.commandBadge = int(index + 1);
    presentation.side = int(side);
    presentation.subtitleNowMs = m_subtitleNowMs;
    return presentation;
}

// --- Extension points --------------------------------------------------------------------

void CardListContentView::setCardFactory(CardFactory factory) {
    m_pool.setFactory(std::move(factory));
    // Recorded rects are dropped so the next layout treats every card as newly placed.
    m_canvasRects.clear();
    layoutCards();
}

void CardListContentView::setDraggingItemId(std::optional<QString> itemId) {
    m_draggingItemId = std::move(itemId);
    // Recomputes every built card's opacity, so the dragged card dims and the one before it
    // returns to full.
    for (const QString& id : m_pool.activeIds()) applyCardOpacity(id, m_pool.card(id));
}

bool CardListContentView::isReorderEnabled() const {
    return !m_model.hasSearchQuery();
}

std::unique_ptr<QMimeData> CardListContentView::startCardDrag(const QString& itemId) {
    setDraggingItemId(itemId);
    Clock& clock = m_environment.clock.get();
    // Each new drag restarts the clear timer, so the dragging id clears draggingItemClearMs after
    // the latest drag starts, even if no drop clears it first.
    if (m_draggingItemTimer) clock.cancel(*m_draggingItemTimer);
    m_draggingItemTimer = clock.singleShot(draggingItemClearMs, this, [this] {
        m_draggingItemTimer.reset();
        setDraggingItemId(std::nullopt);
    });
    auto payload = std::make_unique<QMimeData>();
    payload->setText(itemId);
    return payload;
}

void CardListContentView::dragCard(StripCard& card, const QString& itemId) {
    if (!isReorderEnabled()) return;
    // The card is the drag's parent; the drag is deleted later, after the drag has run.
    auto* drag = new QDrag(&card);
    // The drag deletes its payload when it is deleted itself.
    drag->setMimeData(startCardDrag(itemId).release());
    drag->setPixmap(
        card.snapshot().scaled(card.size() / 2, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    // Hot spot at the pixmap's centre keeps the half-size picture centred under the pointer.
    drag->setHotSpot(QPoint(drag->pixmap().width() / 2, drag->pixmap().height() / 2));
    if (runDrag) runDrag(*drag);
    drag->deleteLater();
}

void CardListContentView::applyReorderWiring(StripCard* card) {
    const bool enabled = isReorderEnabled();
    // Changes the card only when its drop acceptance differs from what the search state calls for,
    // so the cursor is set only on a change.
    if (card->acceptDrops() == enabled) return;
    card->setAcceptDrops(enabled);
    if (enabled) {
        card->setCursor(Qt::OpenHandCursor);
    } else {
        card->unsetCursor();
    }
}

// --- Reactions ---------------------------------------------------------------------------

void CardListContentView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Spontaneous shows come from the window system; only shows made by the program restart the
    // clock and reset the strip.
    if (event->spontaneous()) return;
    startSubtitleClock();
    appear();
}

void CardListContentView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (event->spontaneous()) return;
    stopSubtitleClock();
    clearFrames();
}

// --- Card ages ---------------------------------------------------------------------------

void CardListContentView::startSubtitleClock() {
    if (m_subtitleTimer) return;
    // The time is taken now so cards show current ages at once, before the first tick.
    m_subtitleNowMs = m_environment.clock.get().nowMs();
    scheduleSubtitleTick();
}

void CardListContentView::stopSubtitleClock() {
    if (m_subtitleTimer) m_environment.clock.get().cancel(*m_subtitleTimer);
    m_subtitleTimer.reset();
}

void CardListContentView::scheduleSubtitleTick() {
    // A single shot rescheduled on every tick; stopping cancels the pending one and clears the
    // handle, which also tells layoutCards that the clock is stopped.
    m_subtitleTimer = m_environment.clock.get().singleShot(subtitleRefreshMs, this, [this] {
        m_subtitleTimer.reset();
        m_subtitleNowMs = m_environment.clock.get().nowMs();
        // Every card on screen moves to the same moment at once.
        for (const QString& id : m_pool.activeIds()) {
            StripCard* card = m_pool.card(id);
            if (!card) continue;
            CardPresentation presentation = card->presentation();
            presentation.subtitleNowMs = m_subtitleNowMs;
            card->setCard(card->item(), presentation);
        }
        scheduleSubtitleTick();
    });
}

void CardListContentView::resizeEvent(QResizeEvent*) {
    layoutCards();
}

void CardListContentView::appear() {
    // As a strip that comes on screen afresh: the group switch counts as
    // settled, list animations wait 0.1 s, and it starts at its beginning.
    m_lastGroupSwitchTick = m_store.groupSwitchTick();
    m_lastSelectionCueAt.reset();
    pauseListAnimations();
    commonReset();
}

void CardListContentView::pauseListAnimations() {
    // List animations stay off until this timer fires kAppearPauseMs later.
    m_hasAppeared = false;
    // An earlier pending end simply lands first, as a second opening within
    // 0.1 s of the first allows.
    m_appearTimer = m_environment.clock.get().singleShot(kAppearPauseMs, this,
                                                         [this] { m_hasAppeared = true; });
}

void CardListContentView::onPanelOpened() {
    pauseListAnimations();
    commonReset();
}

void CardListContentView::onGroupSwitched() {
    const quint64 tick = m_store.groupSwitchTick();
    // The captured tick is the one current now; if another switch follows within 50 ms, this
    // callback sets the older tick and the transition stays active until the later callback lands.
    m_environment.clock.get().singleShot(kGroupSwitchMs, this, [this, tick] {
        m_lastGroupSwitchTick = tick;
        layoutCards();
    });
    commonReset();
}

void CardListContentView::onItemMoved() {
    // moveAnimating reports true until this deadline, letting the move's list change animate
    // through a group switch.
    m_moveAnimationDeadline = m_environment.clock.get().nowMs() + kMoveWindowMs;
}

void CardListContentView::commonReset() {
    // Returns to the start: the follow page, the coordinator's window start, and the scroll
    // position when a scroll view is attached.
    m_firstVisibleIndex = 0;
    m_coordinator.resetVisibleStartIndex();
    if (m_coordinator.scrollView()) {
        m_scrollView.setScrollX(0);
        m_coordinator.recomputeVisibleIndex();
    }
    layoutCards();
}

void CardListContentView::followSelection() {
    const qint64 index = m_model.selectedIndex();
    if (index < 0 || index >= m_listModel->rowCount()) return;
    // The visible page runs from m_firstVisibleIndex for pageSize rows; a selection inside it only
    // records when it happened.
    const qint64 page = std::max<qint64>(m_model.pageSize(), 1);
    const qint64 first = m_firstVisibleIndex;
    const qint64 last = first + page - 1;
    const qint64 now = m_environment.clock.get().nowMs();
    if (index >= first && index <= last) {
        m_lastSelectionCueAt = now;
        return;
    }
    CardListScrollCoordinator::Anchor anchor;
    // Past the page, the selection becomes the last visible card; before it, the first. E.g. page
    // 5, first 0, selecting 7 sets first to 3 with a trailing anchor.
    if (index > last) {
        m_firstVisibleIndex = std::max<qint64>(index - page + 1, 0);
        anchor = CardListScrollCoordinator::Anchor::trailing;
    } else {
        m_firstVisibleIndex = index;
        anchor = CardListScrollCoordinator::Anchor::leading;
    }
    // Animated only when there was no earlier cue or it is at least 120 ms old.
    const bool animated =
        !m_lastSelectionCueAt || now - *m_lastSelectionCueAt >= kFastNavThresholdMs;
    m_lastSelectionCueAt = now;
    m_lastFollowAnimated = animated;
    m_coordinator.scrollToIndex(index, anchor, animated, side());
}

void CardListContentView::onScrolled() {
    // A layout that pulls the position back places the cards itself.
    if (m_layingOut) return;
    // A scroll ends card moves, snapping cards to their recorded rects at the new offset, and ends
    // dissolves.
    settleCardMotion();
    const qint64 first =
        CardListScrollCoordinator::firstVisibleIndexAt(m_scrollView.scrollX(), side());
    // Relays out only when the first visible card changed; otherwise only the reported frames are
    // refreshed.
    if (first != m_laidOutFirstVisible) {
        layoutCards();
    } else {
        reportFrames();
    }
}

// --- Animation rules ---------------------------------------------------------------------

bool CardListContentView::transitionsAllowed() const {
    // Transitions need a group filter, no search text, and the store not holding back animations
    // for its search filter.
    return m_store.currentFilter().isGroup() && !m_model.hasSearchQuery() &&
           !m_store.suppressListAnimationsForSearchFilter();
}

bool CardListContentView::listAnimationAllowed() const {
    return m_hasAppeared && transitionsAllowed();
}

bool CardListContentView::moveAnimating() const {
    // A move counts while an item is flying up, or until the move deadline passes.
    return m_store.flyingUpItemId().has_value() ||
           (m_moveAnimationDeadline &&
            *m_moveAnimationDeadline > m_environment.clock.get().nowMs());
}

bool CardListContentView::transactionKeepsAnimation() const {
    // During a group switch, animations are dropped unless a move is under way.
    return transitionsAllowed() && (!isGroupSwitchTransitionActive() || moveAnimating());
}

std::optional<CardListContentView::Motion> CardListContentView::motionFor(
    const ClipboardHistoryStore::ListAnimation& animation) const {
    using Kind = ClipboardHistoryStore::ListAnimation::Kind;
    // disabled never animates; easeInOut uses the store's duration; inherited uses 200 ms ease-out
    // and also waits out the appear pause.
    switch (animation.kind) {
        case Kind::disabled:
            return std::nullopt;
        case Kind::easeInOut:
            if (!transactionKeepsAnimation()) return std::nullopt;
            return Motion{animation.durationMs, ViewAnimation::easeInOut()};
        case Kind::inherited:
            if (!listAnimationAllowed() || !transactionKeepsAnimation()) return std::nullopt;
            return Motion{kListAnimationMs, ViewAnimation::easeOut()};
    }
    return std::nullopt;
}

const CardListContentView::Motion& CardListContentView::springMotion(
    const SpringCurve& spring) const {
    // Caches the spring's duration and curve, since settlingDurationMs runs up to 10001 samples;
    // rebuilt only for a different spring.
    if (!m_springMotion || !(m_springMotion->first == spring)) {
        m_springMotion.emplace(spring, Motion{spring.settlingDurationMs(), spring.easingCurve()});
    }
    return m_springMotion->second;
}

void CardListContentView::animateOnSpring(const SpringCurve& spring,
                                          const std::function<void()>& change) {
    // Saved and restored so a nested call gives the outer spring back once the inner change
    // returns.
    const std::optional<SpringCurve> previous = m_springChange;
    m_springChange = spring;
    change();
    m_springChange = previous;
}

void CardListContentView::onListChanged(const ClipboardItemListModel::Change& change) {
    // A change made on a spring (a drag's live move) keeps it unless the
    // transaction rule drops animations.
    std::optional<Motion> motion;
    if (m_springChange) {
        if (transactionKeepsAnimation()) motion = springMotion(*m_springChange);
    } else {
        motion = motionFor(change.animation);
    }
    // The last list change's duration, 0 when it was not animated.
    m_lastListMotionMs = motion ? motion->durationMs : 0;
    // Insert and dissolve transitions need both a motion and the transition rules.
    const bool transitions = motion.has_value() && transitionsAllowed();
    // Removed cards leave first, dissolving where they stood; a card flying
    // to another group is already on its way.
    for (const QString& id : change.removed) {
        StripCard* card = m_pool.card(id);
        if (!card) continue;
        // Hidden cards and the card flying to another group are released without a dissolve.
        if (transitions && id != m_flyingItemId && !card->isHidden()) dissolve(card, *motion);
        m_pool.release(id);
        m_canvasRects.remove(id);
    }
    layoutCards(motion, transitions ? change.inserted : QSet<QString>());
}

// --- Building ----------------------------------------------------------------------------

void CardListContentView::layoutCards(const std::optional<Motion>& motion,
                                      const QSet<QString>& inserted) {
    const qreal s = side();
    m_coordinator.setCardSize(s);
    // Off screen, the cards laid out now share the moment of this layout.
    if (!m_subtitleTimer) m_subtitleNowMs = m_environment.clock.get().nowMs();
    // Set so onScrolled ignores a position pulled back by updateDocument; the placement below
    // already uses the new position.
    m_layingOut = true;
    const qint64 loaded = m_listModel->rowCount();
    // The total never falls below the rows already loaded.
    const qint64 total = std::max(m_store.totalFilteredCount(), loaded);
    // May pull the position back, which moves the cards before they are
    // placed below.
    m_scrollView.updateDocument(loaded, total, s);
    m_layingOut = false;

    WindowInputs in;
    in.total = total;
    in.loaded = loaded;
    in.visibleStartIndex = m_coordinator.visibleStartIndex();
    in.pageSize = m_model.pageSize();
    in.cardSide = s;
    if (m_coordinator.scrollView()) in.clipWidth = m_scrollView.viewport()->width();
    in.scrollX = m_scrollView.scrollX();
    in.groupSwitch = isGroupSwitchTransitionActive();
    m_window = windowFor(in);
    // Kept so onScrolled can tell whether a scroll changed the first visible card.
    m_laidOutFirstVisible = CardListScrollCoordinator::firstVisibleIndexAt(in.scrollX, s);

    for (const QString& id : m_pool.activeIds()) {
        const int row = m_listModel->rowOf(id);
        // Cards whose rows fall outside the new window go back to the pool and lose their recorded
        // rects.
        if (row < m_window.lower || row >= m_window.upper) {
            m_pool.release(id);
            m_canvasRects.remove(id);
        }
    }
    // The GPU probe is asked at most once per layout, and only when a card is created.
    std::optional<bool> keepPictures;
    QList<qint64> appeared;
    for (qint64 i = m_window.lower; i < m_window.upper; ++i) {
        const ClipboardItem& item = m_listModel->item(int(i));
        bool created = false;
        StripCard* card = m_pool.acquire(item.id, &created);
        if (created) {
            if (!keepPictures) keepPictures = m_environment.gpuRenderingEnabled();
            card->setPixmapCacheEnabled(*keepPictures);
            connectCard(card);
            appeared.append(i);
        }
        card->setCard(item, presentationAt(i, s));
        placeCard(card, item.id, canvasRect(i, s), created, created && inserted.contains(item.id),
                  motion);
        applyCardOpacity(item.id, card);
        applyReorderWiring(card);
    }
    // The store hears of new positions only after every card in the window is placed.
    for (qint64 position : appeared) m_store.notifyCardAppeared(position);
    reportFrames();
}

void CardListContentView::placeCard(StripCard* card, const QString& itemId, const QRect& canvas,
                                    bool created, bool insertTransition,
                                    const std::optional<Motion>& motion) {
    // Canvas rects are in document coordinates; cards sit in this view shifted left by the scroll
    // offset.
    const QRect target = canvas.translated(-m_scrollView.scrollX(), 0);
    // An unknown id gives an empty rect, which never equals a real canvas.
    const QRect previous = m_canvasRects.value(itemId);
    m_canvasRects.insert(itemId, canvas);
    if (created) {
        // A card taken from the pool may still carry a position animation from its last use.
        ViewAnimation::stop(card, kPos);
        if (insertTransition && motion) {
            // In from 12 above, grown from 0.85 and faded in, all together.
            card->setGeometry(target.translated(0, -12));
            card->setPresentationScale(0.85);
            card->setPresentationOpacity(0);
            card->show();
            ViewAnimation::animate(card, kPos, target.topLeft(), motion->durationMs, motion->curve);
            ViewAnimation::animate(card, kScale, 1.0, motion->durationMs, motion->curve);
            ViewAnimation::animate(card, kOpacity, 1.0, motion->durationMs, motion->curve);
        } else {
            card->setGeometry(target);
            card->show();
        }
        return;
    }
    // Size changes apply at once; only the position animates.
    if (card->size() != target.size()) card->resize(target.size());
    if (previous == canvas) {
        // Already there or on its way there.
        if (!ViewAnimation::isAnimating(card, kPos) && card->pos() != target.topLeft())
            card->move(target.topLeft());
        return;
    }
    // Without a motion the card jumps, and any running move is stopped first so it cannot carry
    // the card away again.
    if (motion) {
        ViewAnimation::animate(card, kPos, target.topLeft(), motion->durationMs, motion->curve);
    } else {
        ViewAnimation::stop(card, kPos);
        card->move(target.topLeft());
    }
}

void CardListContentView::settleCardMotion() {
    const int scrollX = m_scrollView.scrollX();
    for (const QString& id : m_pool.activeIds()) {
        StripCard* card = m_pool.card(id);
        if (!ViewAnimation::isAnimating(card, kPos)) continue;
        ViewAnimation::stop(card, kPos);
        card->move(m_canvasRects.value(id).topLeft() - QPoint(scrollX, 0));
    }
    // Dissolves belong to the place the card had; a scroll ends them.
    for (CardGhostView* ghost : findChildren<CardGhostView*>(Qt::FindDirectChildrenOnly)) {
        if (ghost->kind() == CardGhostView::Kind::dissolve) ghost->deleteLater();
    }
}

void CardListContentView::dissolve(StripCard* card, const Motion& motion) {
    // A motion whose scaled duration is 0 leaves no ghost.
    if (ViewAnimation::scaledMs(motion.durationMs) == 0) return;
    auto* ghost = new CardGhostView(CardGhostView::Kind::dissolve, card->snapshot().toImage(),
                                    QRectF(card->geometry()), this);
    ghost->setGeometry(rect());
    ghost->show();
    ghost->raise();
    QPointer<CardGhostView> guard(ghost);
    // The guard keeps the end callback from touching a ghost that a scroll has already deleted.
    ViewAnimation::animate(ghost, "progress", 1.0, motion.durationMs, motion.curve, [guard] {
        if (guard) guard->deleteLater();
    });
}

void CardListContentView::onFlyingUpItemChanged() {
    const std::optional<QString>& id = m_store.flyingUpItemId();
    // Ends the current fly-up before starting the next, so at most one fly ghost is tracked.
    if (id == m_flyingItemId) return;
    if (m_flyingItemId) endFlyUp();
    if (id) startFlyUp(*id);
    reportFrames();
}

void CardListContentView::startFlyUp(const QString& itemId) {
    m_flyingItemId = itemId;
    StripCard* card = m_pool.card(itemId);
    // The id is recorded even without a visible card, so the card stays at opacity 0 and its
    // removal skips the dissolve.
    if (!card || card->isHidden()) return;
    // Drawn above the whole panel, so the card reaches the group's tab.
    QWidget* top = window();
    // The rect is in window coordinates, since the ghost is a child of the window.
    const QRectF from(QPointF(card->mapTo(top, QPoint(0, 0))), QSizeF(card->size()));
    auto* ghost = new CardGhostView(CardGhostView::Kind::flyUp, card->snapshot().toImage(), from,
                                    top, m_store.flyingUpOffset());
    ghost->setGeometry(top->rect());
    ghost->show();
    ghost->raise();
    m_flyGhost = ghost;
    // The card itself turns invisible while its ghost flies.
    applyCardOpacity(itemId, card);
    QPointer<CardGhostView> guard(ghost);
    ViewAnimation::animate(ghost, "progress", 1.0, kFlyUpMs, ViewAnimation::easeInOut(), [guard] {
        if (guard) guard->deleteLater();
    });
}

void CardListContentView::endFlyUp() {
    const QString id = *m_flyingItemId;
    m_flyingItemId.reset();
    if (m_flyGhost) m_flyGhost->deleteLater();
    // A move that did not happen brings its card back.
    if (StripCard* card = m_pool.card(id)) {
        // Fades the card back in over the fly-up's duration.
        ViewAnimation::animate(card, kOpacity, 1.0, kFlyUpMs, ViewAnimation::easeInOut());
    }
}

void CardListContentView::applyCardOpacity(const QString& itemId, StripCard* card) {
    if (!card) return;
    std::optional<qreal> opacity;
    // Priority: flying 0, dragged 0.5 (only with at least two rows), otherwise 1 unless an opacity
    // animation is running, which is left alone.
    if (m_flyingItemId == itemId) {
        opacity = 0;
    } else if (m_draggingItemId == itemId && m_listModel->rowCount() >= 2) {
        opacity = 0.5;
    } else if (!ViewAnimation::isAnimating(card, kOpacity)) {
        opacity = 1;
    }
    // Adding 1 lets qFuzzyCompare handle 0; an unchanged value skips the write and leaves any
    // animation running.
    if (!opacity || qFuzzyCompare(card->presentationOpacity() + 1, *opacity + 1)) return;
    ViewAnimation::stop(card, kOpacity);
    card->setPresentationOpacity(*opacity);
}

void CardListContentView::connectCard(StripCard* card) {
    // The property marks a card already wired, so reused cards are not connected twice.
    if (card->property("corvantileStripConnected").toBool()) return;
    card->setProperty("corvantileStripConnected", true);
    card->installEventFilter(m_dropDelegate);
    connect(card, &StripCard::contextMenuRequested, this,
            [this](const QString& itemId, const QPoint& globalPosition) {
                const int row = m_listModel->rowOf(itemId);
                // Menus are requested only for cards whose item is still in the list and when a
                // handler is set.
                if (row < 0 || !onCardContextMenu) return;
                onCardContextMenu(m_listModel->item(row), row, globalPosition);
            });
}

// --- Frames ------------------------------------------------------------------------------

void CardListContentView::reportFrames() {
    QHash<QString, QRectF> frames;
    QHash<QString, QRectF> menuFrames;
    // Frames are empty while scrolling or hidden, so listeners drop card frames until the strip
    // settles.
    if (!m_coordinator.isScrolling() && isVisible()) {
        const int scrollX = m_scrollView.scrollX();
        QWidget* top = window();
        const QPointF toWindow(mapTo(top, QPoint(0, 0)));
        // The origin of this view in the card-menu coordinate space.
        const QRectF menuOrigin =
            NamedCoordinateSpace::map(*this, QRectF(), NamedCoordinateSpace::cardMenu);
        for (auto it = m_canvasRects.cbegin(); it != m_canvasRects.cend(); ++it) {
            // The flying card reports no frame.
            if (m_flyingItemId == it.key()) continue;
            const QRectF local = QRectF(it.value()).translated(-scrollX, 0);
            frames.insert(it.key(), local.translated(toWindow));
            menuFrames.insert(it.key(), local.translated(menuOrigin.topLeft()));
        }
    }
    // Emits only when either set of frames changed.
    if (frames == m_cardFrames && menuFrames == m_cardMenuFrames) return;
    m_cardFrames = std::move(frames);
    m_cardMenuFrames = std::move(menuFrames);
    emit cardFramesChanged(m_cardFrames, m_cardMenuFrames);
}

void CardListContentView::clearFrames() {
    if (m_cardFrames.isEmpty() && m_cardMenuFrames.isEmpty()) return;
    m_cardFrames.clear();
    m_cardMenuFrames.clear();
    emit cardFramesChanged(m_cardFrames, m_cardMenuFrames);
}

}  // namespace corvantile
