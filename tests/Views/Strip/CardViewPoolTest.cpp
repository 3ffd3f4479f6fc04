/*
 * Exercises the pool that hands out one strip card widget per item id and reuses released widgets,
 * and also the card's own rendering. Cards come from a factory and are parented to the pool's
 * widget. A released widget is hidden and handed to the next new id with its presentation reset.
 * Replacing the factory discards every widget. The card tests check three things: painted pixels
 * are reused until the item or presentation changes, scale and opacity apply on screen while the
 * snapshot keeps the plain picture, and a right click reports the item id and global position.
 */
#include "Views/Strip/CardViewPool.h"
#include "Views/Strip/PlaceholderCardView.h"

#include "support/Screenshots.h"

#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace corvantile;
using namespace corvantile::test;

namespace {

// Builds an item whose id and text both derive from the given id, so each card gets distinct
// content.
ClipboardItem item(const QString& id) {
    ClipboardItem it;
    it.id = id;
    it.textContent = QStringLiteral("文本 ") + id;
    return it;
}

TEST(CardViewPool, KeepsACardPerIdAndReusesReleasedWidgets) {
    QWidget parent;
    int made = 0;
    CardViewPool pool(parent, [&](QWidget* p) {
        ++made;
        return new PlaceholderCardView(p);
    });
    bool created = false;
    // The flag reports whether the returned card was newly bound to this id. It is false on a
    // second acquire of a still active id.
    StripCard* a = pool.acquire("a", &created);
    EXPECT_TRUE(created);
    EXPECT_EQ(pool.acquire("a", &created), a);
    EXPECT_FALSE(created);
    StripCard* b = pool.acquire("b");
    EXPECT_NE(a, b);
    EXPECT_EQ(a->parentWidget(), &parent);

    a->setPresentationOpacity(0);
    pool.release("a");
    EXPECT_TRUE(a->isHidden());
    EXPECT_FALSE(pool.contains("a"));
    // The next card entering takes the spare, with its presentation reset.
    EXPECT_EQ(pool.acquire("c", &created), a);
    // created is true for a reused widget too, because the id c is new to the pool.
    EXPECT_TRUE(created);
    EXPECT_DOUBLE_EQ(a->presentationOpacity(), 1);
    // Only two widgets were ever made because c took a's widget, so the widget, peak and active
    // counts (b and c) all stay at 2.
    EXPECT_EQ(made, 2);
    EXPECT_EQ(pool.widgetCount(), 2);
    EXPECT_EQ(pool.peakWidgetCount(), 2);
    EXPECT_EQ(pool.activeCount(), 2);
}

TEST(CardViewPool, ANewFactoryReplacesEveryWidget) {
    QWidget parent;
    CardViewPool pool(parent);
    // QPointer becomes null once the pool deletes the widget, which is how the factory swap is
    // observed.
    QPointer<StripCard> old = pool.acquire("a");
    pool.acquire("b");
    pool.release("b");
    int made = 0;
    pool.setFactory([&](QWidget* p) {
        ++made;
        return new PlaceholderCardView(p);
    });
    EXPECT_TRUE(old.isNull());
    EXPECT_EQ(pool.widgetCount(), 0);
    pool.acquire("a");
    EXPECT_EQ(made, 1);
}

TEST(StripCard, KeepsItsPictureUntilItsItemOrPresentationChanges) {
    useViewFonts();
    PlaceholderCardView card;
    card.resize(120, 120);
    card.setPixmapCacheEnabled(true);
    card.setCard(item("a"), CardPresentation{0, false, std::nullopt, 120, std::nullopt});
    card.grab();
    const int afterFirst = card.paintCardCount();
    card.grab();
    card.grab();
    EXPECT_EQ(card.paintCardCount(), afterFirst);

    // An identical item and presentation leave the kept picture valid, so the grab does not
    // repaint.
    card.setCard(item("a"), CardPresentation{0, false, std::nullopt, 120, std::nullopt});  // same
    card.grab();
    EXPECT_EQ(card.paintCardCount(), afterFirst);
    card.setCard(item("a"), CardPresentation{0, true, 1, 120, std::nullopt});  // selected, badge
    card.grab();
    EXPECT_EQ(card.paintCardCount(), afterFirst + 1);
    saveScreenshot(card, QStringLiteral("placeholder-card-selected"));

    card.setPixmapCacheEnabled(false);
    card.grab();
    card.grab();
    // With the cache off, each of the two grabs paints, on top of the one repaint after the
    // selection change: afterFirst + 1 + 2.
    EXPECT_EQ(card.paintCardCount(), afterFirst + 3);
}

TEST(StripCard, PresentationScalesAndFadesAroundThePictureAndARightClickAsksForTheMenu) {
    PlaceholderCardView card;
    card.resize(100, 100);
    card.setCard(item("a"), CardPresentation{0, false, std::nullopt, 100, std::nullopt});
    EXPECT_GT(pixelAt(grabImage(card), {2, 50}).alpha(), 200);
    card.setPresentationScale(0.5);
    // Scale 0.5 shrinks the picture about the centre to span roughly x 25 to 75, so x 10 is clear
    // and x 30 is covered.
    EXPECT_EQ(pixelAt(grabImage(card), {10, 50}).alpha(), 0);
    EXPECT_GT(pixelAt(grabImage(card), {30, 50}).alpha(), 200);
    card.setPresentationScale(1);
    card.setPresentationOpacity(0);
    EXPECT_EQ(pixelAt(grabImage(card), {50, 50}).alpha(), 0);
    // The snapshot ignores the presentation.
    EXPECT_GT(pixelAt(card.snapshot().toImage(), {50, 50}).alpha(), 200);

    QSignalSpy asked(&card, &StripCard::contextMenuRequested);
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), QPoint(105, 205));
    QCoreApplication::sendEvent(&card, &event);
    ASSERT_EQ(asked.count(), 1);
    // The signal carries the item id first and then the event's global position, not the local
    // one.
    EXPECT_EQ(asked.at(0).at(0).toString(), "a");
    EXPECT_EQ(asked.at(0).at(1).toPoint(), QPoint(105, 205));
}

}  // namespace
