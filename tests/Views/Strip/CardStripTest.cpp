// The card strip: its geometry rules, the window of built cards, scrolling,
// the selection follow, resets, frames, paging and transitions, over a real
// store.
#include "Views/Panel/PanelViewTestSupport.h"
#include "Views/Strip/CardDissolveModifier.h"
#include "Views/Strip/CardGhostView.h"
#include "Views/Strip/CardListContentView.h"
#include "Views/Strip/CardListScrollCoordinator.h"
#include "Views/Strip/CardListScrollView.h"
#include "Views/Strip/ClipboardHistoryListView.h"
#include "Views/Strip/HorizontalOnlyClipView.h"
#include "Views/Strip/PlaceholderCardView.h"
#include "Views/Strip/StripCard.h"
#include "Views/Style/HistoryMenuStyle.h"
#include "Views/Style/ViewAnimation.h"

#include <QPainter>
#include <QScrollBar>
#include <QSignalSpy>
#include <QVBoxLayout>

#include <set>

using namespace corvantile;
using namespace corvantile::test;

namespace {

using Window = CardListContentView::Window;

// --- Geometry tables ------------------------------------------------------------------

TEST(CardStripGeometry, CardSideAndPageSize) {
    // The expected sides agree with the smaller of two terms: the list height less 12, floored at
    // 140, and 260 scaled by the panel height over 360. For example, 500 and 560 give min(488,
    // 404) = 404, and 272 and 360 give min(260, 260) = 260.
    const struct {
        qreal listHeight, panelHeight, side;
    } sides[] = {
        {260, 360, 248},  // the model's value before the strip measures
        {100, 360, 140},  // the floor applies to the height term
        {500, 560, 404},  // round(260 × 560 ÷ 360) = 404.4 → 404
        {600, 300, 217},  // round(216.67)
        {272, 360, 260},
    };
    for (const auto& c : sides) {
        SCOPED_TRACE(testing::Message() << c.listHeight << " " << c.panelHeight);
        EXPECT_DOUBLE_EQ(CardListContentView::cardSide(c.listHeight, c.panelHeight), c.side);
    }
    // The page sizes agree with how many whole cards of pitch side + 10 fit the width less 18,
    // never fewer than 1. For example, (1440 − 18) ÷ 270 = 5.27 gives 5, and (280 − 18) ÷ 270 =
    // 0.97 still gives 1.
    const struct {
        qreal width, side;
        qint64 page;
    } pages[] = {{280, 260, 1}, {1440, 260, 5}, {100, 260, 1}, {1892, 240, 7}, {3408, 238, 13}};
    for (const auto& c : pages) {
        SCOPED_TRACE(c.width);
        EXPECT_EQ(ClipboardHistoryListView::pageSize(c.width, c.side), c.page);
    }
    // Cards sit at 14 + i × (side + 10). The content width is both 14-pixel insets plus n sides
    // plus n − 1 gaps of 10, and just the 28 of insets when empty.
    EXPECT_DOUBLE_EQ(CardListContentView::cardX(0, 260), 14);
    EXPECT_DOUBLE_EQ(CardListContentView::cardX(3, 260), 14 + 3 * 270);
    EXPECT_DOUBLE_EQ(CardListScrollView::contentWidth(0, 260), 28);
    EXPECT_DOUBLE_EQ(CardListScrollView::contentWidth(1, 260), 288);
    EXPECT_DOUBLE_EQ(CardListScrollView::contentWidth(10, 260), 28 + 2600 + 90);
}

// The first visible index counts whole pitches past the leading inset, so x = 283 still falls in
// card 0's gap. The starts agree with first − 10 rounded down to a multiple of six, never below 0:
// first 21 gives 6, and first 22 gives 12.
TEST(CardStripGeometry, WindowStartFollowsTheFirstVisibleCardInStepsOfSix) {
    const struct {
        qreal x;
        qint64 firstVisible, start;
    } cases[] = {
        {0, 0, 0},
        {14 + 270 - 1, 0, 0},
        {14 + 270 * 15, 15, 0},
        {4334, 16, 6},
        {14 + 270 * 21, 21, 6},
        {14 + 270 * 22, 22, 12},
        {14 + 270 * 28, 28, 18},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.x);
        const qint64 first = CardListScrollCoordinator::firstVisibleIndexAt(c.x, 260);
        EXPECT_EQ(first, c.firstVisible);
        EXPECT_EQ(CardListScrollCoordinator::windowStartFor(first), c.start);
    }
    // A zero side has no pitch to divide by and yields index 0.
    EXPECT_EQ(CardListScrollCoordinator::firstVisibleIndexAt(5000, 0), 0);
}

TEST(CardStripGeometry, TheWindowCoversEveryVisibleCardWhereverTheStartLies) {
    using In = CardListContentView::WindowInputs;
    // Every case shares 1000 items in total, a 13-card page and side 238, so the pitch is 248.
    // Only the loaded count, start, scroll, clip and group-switch flag vary.
    auto inputs = [](qint64 loaded, qint64 start, qreal scrollX, std::optional<qreal> clip,
                     bool groupSwitch = false) {
        In in;
        in.total = 1000;
        in.loaded = loaded;
        in.visibleStartIndex = start;
        in.pageSize = 13;
        in.cardSide = 238;
        in.clipWidth = clip;
        in.scrollX = scrollX;
        in.groupSwitch = groupSwitch;
        return in;
    };
    const qreal first21 = 14 + 248 * 21;  // first visible card 21 on a 3408-pixel clip
    // Traced: start 0 at scroll 0 keeps the two-page length, 0 + 2 × 13 = 26. At first visible 21,
    // the 15 cards the clip shows plus a lead of 10 reach 46. The group switch uses 0 + 15 + 10 =
    // 25 without the two-page floor. The stale start is replaced by windowStartFor(60) = 48, with
    // 60 + 25 = 85 as its end.
    const struct {
        const char* name;
        In in;
        Window window;
    } cases[] = {
        // 15 visible; the capped length would stop at 31 and leave 32–35 blank.
        {"wide strip, start 6, first visible 21", inputs(100, 6, first21, 3408), {6, 46}},
        {"start of the strip", inputs(100, 0, 0, 3408), {0, 26}},
        {"nothing loaded past 40", inputs(40, 6, first21, 3408), {6, 40}},
        {"no scroll view yet", inputs(100, 6, first21, std::nullopt), {6, 32}},
        {"group switch: from 0 with the short lead", inputs(100, 6, 0, 3408, true), {0, 25}},
        // A jump the coordinator has not caught up with yet.
        {"stale start", inputs(100, 0, 14 + 248 * 60, 3408), {48, 85}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CardListContentView::windowFor(c.in), c.window);
    }
    // Never beyond the loaded items, never before the start.
    EXPECT_EQ(CardListContentView::windowFor(inputs(3, 6, 14 + 248 * 8, 3408)), (Window{3, 3}));
}

TEST(CardStripGeometry, ScrollingStopsAtTheLastLoadedCard) {
    // updateDocument takes the loaded count before the total. The document spans all 500 cards,
    // but the clip only reaches the 10 loaded ones: 2718 − 1000 = 1718.
    CardListScrollView view;
    view.resize(1000, 280);
    view.show();
    view.updateDocument(10, 500, 260);
    EXPECT_DOUBLE_EQ(view.documentWidth(), CardListScrollView::contentWidth(500, 260));
    EXPECT_DOUBLE_EQ(view.clipView()->maxAllowedX(), 28 + 2600 + 90 - 1000);
    // setScrollX clamps into [0, maxAllowedX] instead of rejecting out-of-range offsets.
    view.setScrollX(1e6);
    EXPECT_EQ(view.scrollX(), 28 + 2600 + 90 - 1000);
    view.setScrollX(-50);
    EXPECT_EQ(view.scrollX(), 0);

    // Ten cards that fit: no scrolling at all; the canvas is as wide as the view.
    view.resize(3000, 280);
    // Ten cards need 2718 pixels, which is less than 3000. The maximum offset is 0, and the
    // document widens to the view.
    view.updateDocument(10, 10, 260);
    EXPECT_DOUBLE_EQ(view.clipView()->maxAllowedX(), 0);
    EXPECT_DOUBLE_EQ(view.documentWidth(), 3000);
}

TEST(CardDissolveModifier, TipsShrinksMovesAndFadesWithTheProgress) {
    const QRectF card(100, 50, 200, 200);
    // At progress 0 the modifier is a no-op. The three opacities agree with 1 − p², for example 1
    // − 0.25 = 0.75 at half-way.
    EXPECT_TRUE(CardDissolveModifier{0}.transform(card).isIdentity());
    EXPECT_DOUBLE_EQ(CardDissolveModifier{0}.opacity(), 1);
    EXPECT_DOUBLE_EQ(CardDissolveModifier{0.5}.opacity(), 0.75);
    EXPECT_DOUBLE_EQ(CardDissolveModifier{1}.opacity(), 0);
    // Half-way: smaller, lower and to the left, and seen in perspective.
    const QTransform half = CardDissolveModifier{0.5}.transform(card);
    // TxProject means the transform carries perspective terms, not just scale and translation.
    EXPECT_TRUE(half.type() == QTransform::TxProject);
    const QRectF mapped = half.mapRect(card);
    EXPECT_LT(mapped.width(), card.width());
    EXPECT_GT(mapped.center().y(), card.center().y());
    EXPECT_LT(mapped.center().x(), card.center().x());

    // A picture of it, for the reviewer.
    PlaceholderCardView source;
    // The card is drawn once into a snapshot. Each frame then paints that same image through the
    // modifier at a different progress.
    source.resize(200, 200);
    ClipboardItem item;
    item.id = QStringLiteral("a");
    item.textContent = QStringLiteral("消失中的卡片");
    source.setCard(item, CardPresentation{0, true, std::nullopt, 200, std::nullopt});
    const QImage snapshot = source.snapshot().toImage();
    // Three 320-pixel columns; each 200-pixel card is placed 60 pixels into its column and 40
    // down, leaving room for the tilt and drift.
    QImage frames(QSize(3 * 320, 420), QImage::Format_ARGB32_Premultiplied);
    frames.fill(Qt::white);
    QPainter painter(&frames);
    int column = 0;
    for (qreal p : {0.0, 0.35, 0.7}) {
        CardDissolveModifier{p}.paint(painter, snapshot, QRectF(60 + 320 * column++, 40, 200, 200));
    }
    painter.end();
    saveScreenshot(frames, QStringLiteral("card-dissolve"));
}

// --- The strip over a real store -------------------------------------------------------

class CardStripTest : public PanelViewFixture {
protected:
    // A strip of 1440 × 272 (card side 260, five cards a page) in a host
    // that records the wheel events reaching it.
    ClipboardHistoryListView& showStrip(int width = 1440, int height = 272) {
        // The layout parents the strip to the host, and show takes the host. hostWidget stays as a
        // raw pointer for resizing, hiding and frame mapping.
        auto host = std::make_unique<WheelHost>();
        auto* layout = new QVBoxLayout(host.get());
        layout->setContentsMargins(0, 0, 0, 0);
        strip = new ClipboardHistoryListView(*model, model->store(), stripEnvironment());
        layout->addWidget(strip);
        hostWidget = host.get();
        show(std::move(host), QSize(width, height));
        return *strip;
    }

    CardListContentView::Environment stripEnvironment() {
        // The fixture's clock is passed in, so timed behaviour advances only with clock.advance.
        // The other members are an empty value and a predicate that always answers true.
        return {clock, {}, [] { return true; }};
    }

    CardListContentView& content() { return strip->contentView(); }
    CardListScrollView& scroll() { return strip->scrollView(); }

    qint64 maxBuiltPosition() {
        // Returns the highest list position whose id has a built card in the pool, or −1 when none
        // is built. It scans the whole loaded list.
        qint64 highest = -1;
        const auto& items = content().listModel().items();
        for (qint64 i = 0; i < qint64(items.size()); ++i) {
            if (content().pool().contains(items[size_t(i)].id)) highest = i;
        }
        return highest;
    }

    // Every card slot that is at least partly on screen shows a card.
    void expectNoBlankSlot() {
        // For each loaded card whose slot overlaps the viewport, this samples the grabbed image at
        // the card's horizontal centre. The sample is clamped one pixel inside the edges and taken
        // at vertical centre 6 + side ÷ 2, and the pixel must be nearly opaque.
        const QImage image = grabImage(*scroll().viewport());
        const qreal s = content().side();
        const int x = scroll().scrollX();
        const int width = scroll().viewport()->width();
        const qint64 loaded = qint64(content().listModel().items().size());
        for (qint64 i = 0; i < loaded; ++i) {
            const qreal left = CardListContentView::cardX(i, s) - x;
            // A slot ending at or before 0, or starting at or past the width, is off screen and
            // skipped.
            if (left + s <= 0 || left >= width) continue;
            const int sampleX = int(std::clamp(left + s / 2, 1.0, qreal(width - 2)));
            SCOPED_TRACE(testing::Message() << "offset " << x << " card " << i);
            EXPECT_GT(pixelAt(image, {sampleX, int(6 + s / 2)}).alpha(), 200);
        }
    }

    class WheelHost : public QWidget {
    public:
        int wheels = 0;

    protected:
        // Accepting here stops further propagation, and the count shows whether any wheel event
        // got past the strip to the host.
        void wheelEvent(QWheelEvent* event) override {
            ++wheels;
            event->accept();
        }
    };

    ClipboardHistoryListView* strip = nullptr;
    QWidget* hostWidget = nullptr;
};

TEST_F(CardStripTest, MeasuresItsSpaceIntoTheModel) {
    modelWithItems(3);
    // 1440 × 272 gives side min(272 − 12, 260) = 260 and page (1440 − 18) ÷ 270 = 5.
    showStrip(1440, 272);
    EXPECT_DOUBLE_EQ(model->listAvailableHeight(), 272);
    EXPECT_EQ(model->pageSize(), 5);
    EXPECT_DOUBLE_EQ(content().side(), 260);
    // At 700 × 300 the side stays 260 while the panel height is 360, so the page is 682 ÷ 270 =
    // 2.5, which gives 2.
    hostWidget->resize(700, 300);
    drainEvents();
    EXPECT_DOUBLE_EQ(model->listAvailableHeight(), 300);
    EXPECT_EQ(model->pageSize(), 2);
    model->setPanelHeight(300);  // side round(216.7) = 217
    // With the side now 217, the page is 682 ÷ 227 = 3.004, which gives 3.
    EXPECT_EQ(model->pageSize(), 3);
    EXPECT_DOUBLE_EQ(content().side(), 217);
}

TEST_F(CardStripTest, BuildsOnlyLoadedCardsAndShowsEveryVisibleSlotAtAnyOffset) {
    modelWithItems(1000);
    ASSERT_EQ(model->store().visibleItems().size(), 100u);
    ASSERT_EQ(model->store().totalFilteredCount(), 1000);
    // Holding async reads keeps the loaded list at 100, so scrolling can never go past card 99.
    persistence->holdAsyncReads();  // the next page never arrives
    showStrip();

    // The document spans all 1000 items while the scroll limit comes from the 100 loaded ones. The
    // built window stays within the two-page length of 26 plus a lead of 25.
    EXPECT_DOUBLE_EQ(scroll().documentWidth(), CardListScrollView::contentWidth(1000, 260));
    const int maxX = int(CardListScrollView::contentWidth(100, 260)) - scroll().viewport()->width();
    EXPECT_LE(content().builtWindow().count(), 26 + 25);
    // Offsets past maxX, including 1000000, are clamped to it. After each offset every on-screen
    // slot must still be drawn.
    for (int offset : {0, 700, 2500, 4334, 6000, 9999, 14000, 20000, maxX, 1000000}) {
        scroll().setScrollX(offset);
        drainEvents();
        EXPECT_LE(maxBuiltPosition(), 99);
        expectNoBlankSlot();
    }
    // Stopped at card 99: its right edge and the inset end the view.
    EXPECT_EQ(scroll().scrollX(), maxX);
    EXPECT_EQ(maxBuiltPosition(), 99);
    // The cards near the end asked for the next page.
    EXPECT_GE(persistence->calls("fetchItemsAsync"), 1);
}

TEST_F(CardStripTest, VerticalWheelsGoToTheParentOthersScrollByTheirHorizontalAmount) {
    modelWithItems(40);
    showStrip();
    QWidget* viewport = scroll().viewport();
    scroll().setScrollX(100);
    auto* host = static_cast<WheelHost*>(hostWidget);
    // Left unaccepted, so the application hands it to the parent (the X11
    // test sees it arrive there).
    EXPECT_FALSE(wheel(viewport, QPoint(0, -3)));
    EXPECT_EQ(scroll().scrollX(), 100);

    // The offset moves against the horizontal delta: −2 takes 100 to 102, and 3 takes it to 99. A
    // mixed delta is handled by its horizontal part.
    EXPECT_TRUE(wheel(viewport, QPoint(-2, 1)));
    EXPECT_EQ(scroll().scrollX(), 102);
    EXPECT_TRUE(wheel(viewport, QPoint(3, 3)));
    EXPECT_EQ(scroll().scrollX(), 99);
    EXPECT_EQ(host->wheels, 0);
}

TEST_F(CardStripTest, SelectionFollowScrollsToPagesAndSkipsTheAnimationForFastMoves) {
    modelWithItems(60);
    showStrip();
    ASSERT_EQ(model->pageSize(), 5);
    const int width = scroll().viewport()->width();

    // Each follow is triggered by bumping the cue counter after setting the selection. Card 12
    // lands as the last of the five-card page, so the first visible card is 12 − 5 + 1 = 8. The
    // scroll puts card 12's right edge plus the 14-pixel inset at the viewport's right: 3254 + 274
    // − 1440 = 2088.
    model->setSelectedIndex(12);
    model->setSelectionScrollCue(model->selectionScrollCue() + 1);
    EXPECT_EQ(content().firstVisibleIndex(), 8);
    EXPECT_EQ(scroll().scrollX(), int(CardListContentView::cardX(12, 260) + 260 + 14 - width));

    model->setSelectedIndex(10);  // inside the remembered page: nothing scrolls
    model->setSelectionScrollCue(model->selectionScrollCue() + 1);
    EXPECT_EQ(content().firstVisibleIndex(), 8);

    clock.advance(500);
    // A selection before the remembered page anchors it at the leading edge, so scroll 0 for index
    // 0.
    model->setSelectedIndex(0);  // before it: leading anchor
    model->setSelectionScrollCue(model->selectionScrollCue() + 1);
    EXPECT_EQ(content().firstVisibleIndex(), 0);
    EXPECT_EQ(scroll().scrollX(), 0);

    // Index 60 equals the item count, which is no valid card, so the follow is ignored.
    model->setSelectedIndex(60);  // one past the end: nothing
    model->setSelectionScrollCue(model->selectionScrollCue() + 1);
    EXPECT_EQ(content().firstVisibleIndex(), 0);

    // Two cues 0.05 s apart: the second scrolls at once.
    ViewAnimation::setDurationScale(1);
    clock.advance(500);
    model->setSelectedIndex(20);
    model->setSelectionScrollCue(model->selectionScrollCue() + 1);
    EXPECT_TRUE(content().lastFollowWasAnimated());
    EXPECT_TRUE(scroll().isAnimatingScroll());
    // A cue 50 ms after the last one jumps straight to the trailing position and stops the running
    // scroll animation.
    clock.advance(50);
    model->setSelectedIndex(30);
    model->setSelectionScrollCue(model->selectionScrollCue() + 1);
    EXPECT_FALSE(content().lastFollowWasAnimated());
    EXPECT_FALSE(scroll().isAnimatingScroll());
    EXPECT_EQ(scroll().scrollX(), int(CardListContentView::cardX(30, 260) + 260 + 14 - width));
    ViewAnimation::setDurationScale(0);
}

TEST_F(CardStripTest, OpeningThePanelAndSwitchingFiltersStartTheStripAtItsBeginning) {
    modelWithItems(60);
    showStrip();
    scroll().setScrollX(3000);
    drainEvents();
    // Bumping the open tick resets both the scroll and the built window to position 0. It also
    // restarts the 100 ms pause before list animations are allowed.
    model->setPanelOpenTick(model->panelOpenTick() + 1);
    EXPECT_EQ(scroll().scrollX(), 0);
    EXPECT_EQ(content().builtWindow().lower, 0);
    EXPECT_FALSE(content().hasAppeared());  // list animations pause for 0.1 s
    clock.advance(100);
    EXPECT_TRUE(content().hasAppeared());

    scroll().setScrollX(5000);
    drainEvents();
    EXPECT_GT(content().builtWindow().lower, 0);
    const ClipboardGroup other = seedGroup(QStringLiteral("工作"), 1);
    model->store().loadGroups();
    // A group switch also resets to 0 and builds from position 0. Its transition flag clears after
    // 50 ms of the clock.
    model->store().switchGroupAsync(other.id);
    // The new group's cards are built from position 0 during the switch.
    EXPECT_TRUE(content().isGroupSwitchTransitionActive());
    EXPECT_EQ(scroll().scrollX(), 0);
    EXPECT_EQ(content().builtWindow().lower, 0);
    clock.advance(50);
    EXPECT_FALSE(content().isGroupSwitchTransitionActive());
}

TEST_F(CardStripTest, FramesAreReportedExceptWhileScrollingAndComeBack014SecondsAfter) {
    modelWithItems(40);
    showStrip();
    QSignalSpy reports(&content(), &CardListContentView::cardFramesChanged);
    ASSERT_FALSE(content().cardFrames().isEmpty());
    const auto& items = model->store().visibleItems();
    const QRectF first = content().cardFrames().value(items[0].id);
    // Frames are in host coordinates: the card's slot at (14, 6) in the content, shifted by the
    // content's offset in the host.
    EXPECT_EQ(first, QRectF(QPointF(14, 6), QSizeF(260, 260))
                         .translated(QPointF(content().mapTo(hostWidget, QPoint()))));
    EXPECT_EQ(content().cardFrames().size(), content().pool().activeCount());

    // Each −40 wheel scrolls 40 pixels to the right. The frames are cleared at once and stay empty
    // until 140 ms pass without a further wheel.
    wheel(scroll().viewport(), QPoint(-40, 0));
    EXPECT_TRUE(content().cardFrames().isEmpty());
    EXPECT_TRUE(content().cardMenuFrames().isEmpty());
    clock.advance(100);
    wheel(scroll().viewport(), QPoint(-40, 0));
    clock.advance(100);
    EXPECT_TRUE(content().cardFrames().isEmpty());
    clock.advance(40);
    // After two wheels the offset grew by 80, so the first card's frame moved 80 pixels left.
    EXPECT_FALSE(content().cardFrames().isEmpty());
    EXPECT_EQ(content().cardFrames().value(items[0].id).left(), first.left() - 80);
    // Emptied once and filled once: whole dictionaries, only on a change.
    EXPECT_EQ(reports.count(), 2);
}

TEST_F(CardStripTest, CardsShowTheSelectionAndTheCtrlBadgesOfTheFirstNinePositions) {
    modelWithItems(20);
    showStrip();
    // With the command modifier held, positions 0 to 8 carry badges 1 to 9 and later positions
    // carry none. Only position 2 shows as selected.
    model->setSelectedIndex(2);
    model->setIsCommandHeld(true);
    for (qint64 i = 0; i < 12; ++i) {
        StripCard* card = content().cardAt(i);
        ASSERT_NE(card, nullptr);
        EXPECT_EQ(card->presentation().isSelected, i == 2);
        EXPECT_EQ(card->presentation().commandBadge,
                  i < 9 ? std::optional<int>(int(i + 1)) : std::nullopt);
        EXPECT_TRUE(card->isPixmapCacheEnabled());
    }
}

// A card that counts what reaches it from the model and how often it draws.
class CountingCard final : public StripCard {
public:
    using StripCard::StripCard;
    // Counts calls of modelStateChanged, so a test can tell a state notice apart from a repaint.
    int modelNotices = 0;
    void modelStateChanged() override { ++modelNotices; }

protected:
    // A plain fill, so a draw does no real work, while the base class still counts the paint.
    void paintCard(QPainter& painter) override { painter.fillRect(rect(), Qt::gray); }
};

TEST_F(CardStripTest, AChangeReachesOnlyTheCardsItConcerns) {
    modelWithItems(20);
    showStrip();
    // Swapping the factory rebuilds the built cards on the next event pass, which is why the
    // static_cast below holds.
    content().setCardFactory([](QWidget* parent) { return new CountingCard(parent); });
    drainEvents();
    const auto built = [&] {
        std::vector<CountingCard*> cards;
        for (qint64 i = 0; i < 12; ++i)
            cards.push_back(static_cast<CountingCard*>(content().cardAt(i)));
        return cards;
    };
    for (CountingCard* card : built()) ASSERT_NE(card, nullptr);

    struct Case {
        const char* name;
        std::function<void()> change;
        std::set<qint64> repainted;  // positions among the first twelve
        int noticesPerCard;
    };
    // The initial selection is 0, so selectNext repaints positions 0 and 1. Moving to 4 repaints
    // the old 1 and the new 4. The preview modifier and the short reveal reach every card as one
    // notice each without any repaint.
    const Case cases[] = {
        {"unrelatedPreference", [&] { model->setConfirmBeforeDelete(false); }, {}, 0},
        {"newGroupName", [&] { model->setNewGroupName(QStringLiteral("工作")); }, {}, 0},
        {"selectionMovesRight", [&] { model->selectNext(); }, {0, 1}, 0},
        {"selectionMovesAgain", [&] { model->setSelectedIndex(4); }, {1, 4}, 0},
        {"previewModifier", [&] { model->setIsPreviewModifierHeld(true); }, {}, 1},
        {"shortReveal", [&] { model->setTempRevealItemIds({QStringLiteral("x")}); }, {}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Paint counts are taken and notice counts reset before each change, so each case is
        // measured on its own.
        std::vector<int> paintsBefore;
        for (CountingCard* card : built()) {
            paintsBefore.push_back(card->paintCardCount());
            card->modelNotices = 0;
        }
        c.change();
        drainEvents();
        const std::vector<CountingCard*> cards = built();
        for (qint64 i = 0; i < qint64(cards.size()); ++i) {
            SCOPED_TRACE(testing::Message() << "card " << i);
            EXPECT_EQ(cards[size_t(i)]->paintCardCount() > paintsBefore[size_t(i)],
                      c.repainted.count(i) == 1);
            EXPECT_EQ(cards[size_t(i)]->modelNotices, c.noticesPerCard);
        }
    }
}

TEST_F(CardStripTest, CardsTellTheirAgesFromOneMomentRefreshedOnceASecondWhileShown) {
    modelWithItems(8);
    showStrip();
    const auto moments = [&] {
        // The set gathers the distinct subtitle moments of the first six cards. A single element
        // means they all share one moment.
        std::set<std::optional<qint64>> seen;
        for (qint64 i = 0; i < 6; ++i) {
            StripCard* card = content().cardAt(i);
            if (card) seen.insert(card->presentation().subtitleNowMs);
        }
        return seen;
    };
    const qint64 shownAt = clock.nowMs();
    EXPECT_EQ(moments(), (std::set<std::optional<qint64>>{shownAt}));

    // Within the second nothing moves; then every card at once.
    clock.advance(999);
    EXPECT_EQ(moments(), (std::set<std::optional<qint64>>{shownAt}));
    clock.advance(1);
    EXPECT_EQ(moments(), (std::set<std::optional<qint64>>{shownAt + 1000}));
    clock.advance(1000);
    EXPECT_EQ(moments(), (std::set<std::optional<qint64>>{shownAt + 2000}));

    // Off screen the ages stay as they were.
    hostWidget->hide();
    clock.advance(5000);
    EXPECT_EQ(moments(), (std::set<std::optional<qint64>>{shownAt + 2000}));
}

TEST_F(CardStripTest, ANewCardEntersAndARemovedOneDissolvesUnlessSearching) {
    modelWithItems(10);
    showStrip();
    // Waiting past the 100 ms appearance pause lets list animations run.
    clock.advance(100);  // list animations allowed
    ViewAnimation::setDurationScale(1);

    const std::vector<ClipboardItem> before = model->store().visibleItems();
    // The deleted card leaves the pool at once. A single ghost view plays the dissolve in its
    // place and is removed when the dissolve ends.
    model->store().deleteItem(before[1].id);
    EXPECT_FALSE(content().pool().contains(before[1].id));
    EXPECT_EQ(content().findChildren<CardGhostView*>().size(), 1);
    // The next card slides into the freed place.
    StripCard* moved = content().cardAt(1);
    ASSERT_NE(moved, nullptr);
    EXPECT_TRUE(ViewAnimation::isAnimating(moved, "pos"));
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return content().findChildren<CardGhostView*>().isEmpty(); }, 2000));
    EXPECT_EQ(moved->pos().x(), int(CardListContentView::cardX(1, 260)));

    // A capture enters at the front: from above, grown and faded in.
    QSignalSpy listChanges(&model->store(), &ClipboardHistoryStore::visibleItemsChanged);
    // The capture lands asynchronously, so the test waits for the store's list change before
    // looking at position 0.
    auto add = model->store().addInternal(textItem(QStringLiteral("new copy")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return listChanges.count() > 0; }, 5000));
    StripCard* entering = content().cardAt(0);
    ASSERT_NE(entering, nullptr);
    EXPECT_EQ(entering->item().textContent, QStringLiteral("new copy"));
    EXPECT_TRUE(ViewAnimation::isAnimating(entering, "presentationOpacity"));
    EXPECT_LT(entering->presentationScale(), 1.0);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return !ViewAnimation::isAnimating(entering, "presentationOpacity"); }, 2000));
    // Once the fade ends, the card is at full scale and level with its neighbour.
    EXPECT_DOUBLE_EQ(entering->presentationScale(), 1.0);
    EXPECT_EQ(entering->pos().y(), content().cardAt(1)->pos().y());

    // While a query is typed, removals have no transition.
    model->setSearchText(QStringLiteral("item"));
    model->store().deleteItem(before[2].id);
    EXPECT_TRUE(content().findChildren<CardGhostView*>().isEmpty());
    ViewAnimation::setDurationScale(0);
}

TEST_F(CardStripTest, AMovedCardFliesUpWithoutFramesAndLeavesTheList) {
    modelWithItems(10);
    showStrip();
    const ClipboardGroup other = seedGroup(QStringLiteral("工作"), 1);
    model->store().loadGroups();
    const QString id = model->store().visibleItems()[0].id;
    ASSERT_TRUE(content().cardFrames().contains(id));

    // The (0, −260) offset sends the card upward. Its frame is dropped and its opacity set to 0
    // straight away, but the card itself stays in the pool.
    model->store().moveItem(id, other.id, QSizeF(0, -260));
    EXPECT_FALSE(content().cardFrames().contains(id));
    EXPECT_EQ(content().cardFrames().size(), content().pool().activeCount() - 1);
    EXPECT_DOUBLE_EQ(content().pool().card(id)->presentationOpacity(), 0);

    // The card leaves the pool only after the 1000 ms move delay and the write finish. The fly-up
    // id is cleared then too, and frames match the pool again.
    clock.advance(1000);  // the store's move delay
    drainEvents();
    // The move is written on the store's item writer; the strip follows it.
    ASSERT_TRUE(waitFor([&] { return !model->store().isWritingItemChanges(); }));
    drainEvents();
    EXPECT_FALSE(content().pool().contains(id));
    EXPECT_FALSE(model->store().flyingUpItemId().has_value());
    EXPECT_EQ(content().cardFrames().size(), content().pool().activeCount());
}

TEST_F(CardStripTest, RightClicksReachTheMenuHookWithTheItemAndPosition) {
    modelWithItems(5);
    showStrip();
    std::optional<std::pair<QString, qint64>> asked;
    // The hook receives the card's item and its list position. The menu point is ignored here.
    content().onCardContextMenu = [&](const ClipboardItem& item, qint64 index, const QPoint&) {
        asked = std::make_pair(item.id, index);
    };
    StripCard* card = content().cardAt(3);
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5),
                            card->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(card, &event);
    ASSERT_TRUE(asked);
    EXPECT_EQ(asked->first, model->store().visibleItems()[3].id);
    EXPECT_EQ(asked->second, 3);
}

}  // namespace
