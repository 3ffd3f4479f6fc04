// Reordering the strip's cards by drag over a real store: the drag start
// alone (payload, marker, its 0.5 s clear, the dimming), then the drop
// side through QDragEnterEvent and QDropEvent (live moves, the one commit at
// the drop, foreign text, searches), and the spring the live moves animate
// with.
#include "Views/Panel/PanelViewTestSupport.h"
#include "Views/Strip/CardListContentView.h"
#include "Views/Strip/CardReorderDropDelegate.h"
#include "Views/Strip/ClipboardHistoryListView.h"
#include "Views/Style/SpringCurve.h"
#include "Views/Style/ViewAnimation.h"

#include <QDrag>
#include <QMimeData>
#include <QPointer>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace corvantile;
using namespace corvantile::test;

namespace {

TEST(SpringCurve, TheCardSpringOvershootsALittleAndSettlesWithinAboutHalfASecond) {
    const SpringCurve spring(1, 300, 25, 0);
    EXPECT_DOUBLE_EQ(spring.value(0), 0);
    double peak = 0;
    for (int ms = 0; ms <= 1000; ++ms) peak = std::max(peak, spring.value(ms / 1000.0));
    EXPECT_GT(peak, 1.0);
    EXPECT_LT(peak, 1.05);  // damping ratio 0.72: about 4 % overshoot
    const int settling = spring.settlingDurationMs();
    EXPECT_GT(settling, 400);
    EXPECT_LT(settling, 700);
    EXPECT_NEAR(spring.value(settling / 1000.0), 1, 0.001);

    // The easing curve follows the spring over its settling time.
    const QEasingCurve curve = spring.easingCurve();
    EXPECT_NEAR(curve.valueForProgress(0), 0, 1e-6);
    EXPECT_NEAR(curve.valueForProgress(1), 1, 1e-6);
    for (double u : {0.05, 0.1, 0.2, 0.3, 0.5, 0.8}) {
        SCOPED_TRACE(u);
        EXPECT_NEAR(curve.valueForProgress(u), spring.value(u * settling / 1000.0), 0.01);
    }

    // Over-damped and critically damped springs never pass their end.
    for (const SpringCurve& slow : {SpringCurve(1, 100, 40), SpringCurve(1, 100, 20)}) {
        for (int ms = 0; ms <= 3000; ms += 10) EXPECT_LE(slow.value(ms / 1000.0), 1.0 + 1e-9);
        EXPECT_NEAR(slow.value(slow.settlingDurationMs() / 1000.0), 1, 0.001);
    }
}

class CardReorderTest : public PanelViewFixture {
protected:
    void showStrip(int items) {
        modelWithItems(items);
        auto host = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(host.get());
        layout->setContentsMargins(0, 0, 0, 0);
        strip =
            new ClipboardHistoryListView(*model, model->store(), {clock, {}, [] { return true; }});
        layout->addWidget(strip);
        show(std::move(host), QSize(1440, 272));
        // Whatever the strip's appearance loads has landed before the drags.
        ASSERT_TRUE(waitForAsyncReads());
        drainEvents();
        content().runDrag = [this](QDrag& drag) {
            ++drags;
            lastPayload = drag.mimeData()->text();
            lastPayloadObject = drag.mimeData();
        };
    }

    CardListContentView& content() { return strip->contentView(); }
    const std::vector<ClipboardItem>& items() { return model->store().visibleItems(); }
    QString idAt(size_t index) { return items()[index].id; }
    StripCard* card(const QString& id) { return content().pool().card(id); }

    QStringList order() {
        QStringList ids;
        for (const auto& item : items()) ids << item.id;
        return ids;
    }

    // The order of the shown group in the database file.
    QStringList storedOrder() {
        QStringList ids;
        for (const auto& item :
             persistence->real().fetchItems(model->store().currentGroupId(), userA, 0, 1000))
            ids << item.id;
        return ids.mid(0, qsizetype(items().size()));
    }

    int commits() { return persistence->calls(QStringLiteral("fetchItems")); }

    // What the platform's drag sends the card under the pointer.
    bool enter(const QString& targetId, const QString& text) {
        QMimeData data;
        data.setText(text);
        QDragEnterEvent event(QPoint(20, 20), Qt::MoveAction | Qt::CopyAction, &data,
                              Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(card(targetId), &event);
        QDragMoveEvent move(QPoint(30, 20), Qt::MoveAction | Qt::CopyAction, &data, Qt::LeftButton,
                            Qt::NoModifier);
        QApplication::sendEvent(card(targetId), &move);
        EXPECT_EQ(move.dropAction(), Qt::MoveAction);
        return event.isAccepted() && move.isAccepted();
    }
    bool drop(const QString& targetId, const QString& text) {
        // Qt hands a drop to the card that last took the drag's entry.
        QMimeData data;
        data.setText(text);
        QDropEvent event(QPointF(20, 20), Qt::MoveAction | Qt::CopyAction, &data, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(card(targetId), &event);
        return event.isAccepted() && event.dropAction() == Qt::MoveAction;
    }

    void pressAndDrag(StripCard* target) {
        const QPoint start(40, 40);
        QTest::mousePress(target, Qt::LeftButton, Qt::NoModifier, start);
        QMouseEvent move(QEvent::MouseMove, QPointF(start + QPoint(30, 0)),
                         target->mapToGlobal(QPointF(start + QPoint(30, 0))), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &move);
    }

    ClipboardHistoryListView* strip = nullptr;
    int drags = 0;
    QString lastPayload;
    QPointer<QMimeData> lastPayloadObject;
};

TEST_F(CardReorderTest, ADragPastTheStartDistanceMarksTheCardForHalfASecondAndDimsIt) {
    showStrip(5);
    const QString a = idAt(0);
    StripCard* cardA = card(a);
    ASSERT_NE(cardA, nullptr);
    EXPECT_EQ(cardA->cursor().shape(), Qt::OpenHandCursor);
    EXPECT_TRUE(cardA->acceptDrops());

    // A press alone, or a move shorter than the start distance, is no drag.
    QTest::mousePress(cardA, Qt::LeftButton, Qt::NoModifier, QPoint(40, 40));
    QMouseEvent nudge(QEvent::MouseMove, QPointF(42, 40), cardA->mapToGlobal(QPointF(42, 40)),
                      Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(cardA, &nudge);
    EXPECT_EQ(drags, 0);
    QTest::mouseRelease(cardA, Qt::LeftButton, Qt::NoModifier, QPoint(42, 40));

    pressAndDrag(cardA);
    EXPECT_EQ(drags, 1);
    EXPECT_EQ(lastPayload, a);
    EXPECT_EQ(content().draggingItemId(), a);
    EXPECT_DOUBLE_EQ(cardA->presentationOpacity(), 0.5);
    EXPECT_DOUBLE_EQ(card(idAt(1))->presentationOpacity(), 1);
    // The finished drag goes with its payload.
    drainEvents();
    EXPECT_TRUE(lastPayloadObject.isNull());

    // A new drag within the 0.5 s restarts them.
    clock.advance(300);
    content().startCardDrag(idAt(1));
    EXPECT_DOUBLE_EQ(cardA->presentationOpacity(), 1);
    clock.advance(499);
    EXPECT_EQ(content().draggingItemId(), idAt(1));
    clock.advance(1);
    EXPECT_FALSE(content().draggingItemId());
    EXPECT_DOUBLE_EQ(card(idAt(1))->presentationOpacity(), 1);
}

TEST_F(CardReorderTest, OverBThenCThenADropOnCPutsAAtCsPlaceWithOneCommit) {
    showStrip(5);
    const QString a = idAt(0), b = idAt(1), c = idAt(2), d = idAt(3), e = idAt(4);
    const int before = commits();
    std::unique_ptr<QMimeData> payload(content().startCardDrag(a));
    ASSERT_EQ(payload->text(), a);

    EXPECT_TRUE(enter(b, a));
    EXPECT_EQ(order(), (QStringList{b, a, c, d, e}));
    EXPECT_TRUE(enter(c, a));
    EXPECT_EQ(order(), (QStringList{b, c, a, d, e}));
    EXPECT_EQ(commits(), before) << "live moves store nothing";
    // Entering the dragged card itself moves nothing.
    EXPECT_TRUE(enter(a, a));
    EXPECT_EQ(order(), (QStringList{b, c, a, d, e}));

    EXPECT_TRUE(drop(c, a));
    EXPECT_EQ(commits(), before + 1);
    EXPECT_FALSE(content().draggingItemId());
    EXPECT_DOUBLE_EQ(card(a)->presentationOpacity(), 1);
    EXPECT_EQ(storedOrder(), (QStringList{b, c, a, d, e}));
}

TEST_F(CardReorderTest, LiveMovesRunOnTheSpringAndCardsSlideToTheirPlaces) {
    showStrip(5);
    clock.advance(100);  // the strip's appearance pause
    ViewAnimation::setDurationScale(1);
    const QString a = idAt(0), b = idAt(1);
    content().startCardDrag(a);
    enter(b, a);
    // The card spring (mass 1, stiffness 300, damping 25) settles in its own time.
    EXPECT_EQ(content().lastListMotionMs(), SpringCurve(1, 300, 25, 0).settlingDurationMs());
    EXPECT_TRUE(ViewAnimation::isAnimating(card(b), "pos"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !ViewAnimation::isAnimating(card(b), "pos"); }, 3000));
    EXPECT_EQ(card(b)->x(), int(CardListContentView::cardX(0, content().side())));
    EXPECT_EQ(card(a)->x(), int(CardListContentView::cardX(1, content().side())));

    // During a search the transaction rule drops the spring.
    content().animateOnSpring(SpringCurve(1, 300, 25, 0), [&] {
        model->setSearchText(QStringLiteral("item"));
        model->store().swapVisibleItems(idAt(0), idAt(1));
    });
    EXPECT_EQ(content().lastListMotionMs(), 0);
    ViewAnimation::setDurationScale(0);
}

TEST_F(CardReorderTest, ADropBetweenCardsCommitsNothingAndTheDimmingEndsAtHalfASecond) {
    showStrip(5);
    const QStringList original = order();
    const int before = commits();
    content().startCardDrag(idAt(0));
    enter(idAt(1), idAt(0));
    const QStringList live = order();
    EXPECT_NE(live, original);
    // The drop lands on no card: no card sees it.
    clock.advance(499);
    EXPECT_DOUBLE_EQ(card(original[0])->presentationOpacity(), 0.5);
    clock.advance(1);
    EXPECT_DOUBLE_EQ(card(original[0])->presentationOpacity(), 1);
    EXPECT_FALSE(content().draggingItemId());
    // Later entries move nothing; the loaded list keeps the live order.
    enter(idAt(3), original[0]);
    EXPECT_EQ(order(), live);
    EXPECT_EQ(commits(), before);
    EXPECT_EQ(storedOrder(), original);
}

TEST_F(CardReorderTest, ADropOnItselfCommitsAndAForeignTextCommitsWithoutMoving) {
    showStrip(5);
    const QStringList original = order();
    int before = commits();
    content().startCardDrag(idAt(2));
    // The pointer starts on the dragged card: it is entered first, which moves nothing.
    EXPECT_TRUE(enter(idAt(2), idAt(2)));
    EXPECT_EQ(order(), original);
    EXPECT_TRUE(drop(idAt(2), idAt(2)));
    EXPECT_EQ(commits(), before + 1);
    EXPECT_FALSE(content().draggingItemId());
    EXPECT_EQ(order(), original);

    // Text from another program: accepted, nothing moves, the order is stored.
    before = commits();
    EXPECT_TRUE(enter(idAt(1), QStringLiteral("来自别的程序的文字")));
    EXPECT_EQ(order(), original);
    EXPECT_TRUE(drop(idAt(1), QStringLiteral("来自别的程序的文字")));
    EXPECT_EQ(commits(), before + 1);
    EXPECT_EQ(storedOrder(), original);
}

TEST_F(CardReorderTest, ASingleLoadedItemIsNotDimmed) {
    showStrip(1);
    content().startCardDrag(idAt(0));
    EXPECT_EQ(content().draggingItemId(), idAt(0));
    EXPECT_DOUBLE_EQ(card(idAt(0))->presentationOpacity(), 1);
}

TEST_F(CardReorderTest, DuringASearchCardsShowNoHandAndCannotBeDragged) {
    showStrip(5);
    model->setSearchText(QStringLiteral("item"));
    drainEvents();
    ASSERT_TRUE(waitForAsyncReads());
    drainEvents();
    ASSERT_FALSE(items().empty());
    StripCard* target = card(idAt(0));
    ASSERT_NE(target, nullptr);
    EXPECT_NE(target->cursor().shape(), Qt::OpenHandCursor);
    EXPECT_FALSE(target->acceptDrops());
    pressAndDrag(target);
    EXPECT_EQ(drags, 0);
    EXPECT_FALSE(content().draggingItemId());

    // The wiring comes back with the search's end.
    model->setSearchText(QString());
    ASSERT_TRUE(waitForAsyncReads());
    drainEvents();
    EXPECT_EQ(card(idAt(0))->cursor().shape(), Qt::OpenHandCursor);
}

TEST_F(CardReorderTest, TheOrderOfALongGroupSurvivesAReload) {
    showStrip(150);
    ASSERT_EQ(items().size(), 100u);
    ASSERT_EQ(model->store().totalFilteredCount(), 150);
    const QString a = idAt(0), d = idAt(3);
    content().startCardDrag(a);
    enter(idAt(1), a);
    enter(idAt(2), a);
    enter(d, a);
    EXPECT_EQ(idAt(3), a);
    EXPECT_TRUE(drop(a, a));
    const QStringList expected = order();

    EXPECT_EQ(storedOrder(), expected);
    model->store().loadFirstPage();
    ASSERT_TRUE(waitForAsyncReads());
    drainEvents();
    EXPECT_EQ(order(), expected);
    EXPECT_EQ(model->store().totalFilteredCount(), 150);
    // The 50 unloaded items still follow the reordered ones.
    const auto all =
        persistence->real().fetchItems(model->store().currentGroupId(), userA, 0, 1000);
    EXPECT_EQ(all.size(), 150u);
}

}  // namespace
