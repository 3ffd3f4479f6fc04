// The tab reordering rule on its own: where a dragged group lands, and what
// a drop target does with its own group, a foreign drag and a drop.
#include "Views/Header/GroupDropDelegate.h"

#include <QImage>
#include <QMimeData>

#include <gtest/gtest.h>

using namespace corvantile;

namespace {

// Builds plain group lists from single letters, each group with id "id-" plus its letter. These
// lists test GroupDropDelegate's static reorder and its per-tab enter and drop handling without
// any widgets. Orders are compared as strings of names, so "BCAD" is the list after a move. The
// second test binds one shared optional dragging id to two delegates and records each order they
// commit.
std::vector<ClipboardGroup> groupsNamed(const QString& names) {
    std::vector<ClipboardGroup> groups;
    for (const QChar c : names) {
        ClipboardGroup group;
        group.id = QStringLiteral("id-") + c;
        group.name = c;
        groups.push_back(group);
    }
    return groups;
}

QString namesOf(const std::vector<ClipboardGroup>& groups) {
    QString names;
    for (const auto& group : groups) names += group.name;
    return names;
}

TEST(GroupTabReorder, TheDraggedGroupTakesThePlaceOfTheTabItEnters) {
    struct Case {
        const char* dragged;
        const char* target;
        const char* expected;  // empty: no change
    };
    // The dragged group is taken out and put at the target's index: A onto C in ABCD gives BCAD,
    // and D onto B gives ADBC. The same group, or an id not in the list, gives no order.
    const Case cases[] = {
        {"A", "C", "BCAD"}, {"D", "B", "ADBC"}, {"A", "B", "BACD"},
        {"B", "A", "BACD"}, {"A", "D", "BCDA"}, {"D", "A", "DABC"},
        {"B", "B", ""},     {"X", "B", ""},     {"A", "X", ""},
    };
    const auto groups = groupsNamed(QStringLiteral("ABCD"));
    for (const Case& c : cases) {
        const auto order =
            GroupDropDelegate::reordered(groups, QStringLiteral("id-") + QLatin1String(c.dragged),
                                         QStringLiteral("id-") + QLatin1String(c.target));
        if (QLatin1String(c.expected).isEmpty()) {
            EXPECT_FALSE(order.has_value()) << c.dragged << c.target;
        } else {
            ASSERT_TRUE(order.has_value()) << c.dragged << c.target;
            EXPECT_EQ(namesOf(*order), QLatin1String(c.expected)) << c.dragged << c.target;
        }
    }
}

TEST(GroupTabReorder, EnteringReordersOnlyForAnotherDraggedTabAndADropEndsTheDrag) {
    const auto groups = groupsNamed(QStringLiteral("ABCD"));
    std::optional<QString> dragging;
    std::vector<QString> committed;
    // Getter and setter over the local optional; performDrop clears the id through the setter.
    GroupDropDelegate::DraggingGroupId binding{[&] { return dragging; },
                                               [&](std::optional<QString> id) { dragging = id; }};
    const auto onReorder = [&](std::vector<ClipboardGroup> order) {
        committed.push_back(namesOf(order));
    };
    GroupDropDelegate c(groups[2], groups, binding, onReorder);
    GroupDropDelegate a(groups[0], groups, binding, onReorder);

    c.dropEntered();  // nothing dragged (text from elsewhere)
    dragging = QStringLiteral("id-A");
    a.dropEntered();  // its own tab
    EXPECT_TRUE(committed.empty());
    // C entered with A dragged commits exactly one order, with A moved to C's index.
    c.dropEntered();
    EXPECT_EQ(committed, (std::vector<QString>{QStringLiteral("BCAD")}));

    EXPECT_TRUE(c.performDrop());
    EXPECT_FALSE(dragging.has_value());

    QMimeData text;
    text.setText(QStringLiteral("id-A"));
    QMimeData image;
    image.setImageData(QImage(1, 1, QImage::Format_ARGB32));
    // Only text payloads are accepted; image data and a null payload are refused.
    EXPECT_TRUE(GroupDropDelegate::accepts(&text));
    EXPECT_FALSE(GroupDropDelegate::accepts(&image));
    EXPECT_FALSE(GroupDropDelegate::accepts(nullptr));
}

}  // namespace
