// The cached first pages of groups on their own: which tabs are neighbours,
// how a cached page follows an add, and when the revision rises so that a
// preload read before a change is never cached.
#include "Services/History/GroupPageCache.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

using corvantile::ClipboardGroup;
using corvantile::ClipboardItem;
using corvantile::GroupPageCache;

namespace {

// Only the id is set; the neighbour cases tell groups apart by it alone.
ClipboardGroup groupPageCacheGroup(const char* id) {
    ClipboardGroup group;
    group.id = QString::fromLatin1(id);
    return group;
}

// Items fall into group "a" unless told otherwise, and that is the group every incremental-update
// case caches.
ClipboardItem groupPageCacheItem(const QString& id, const QString& groupId = QStringLiteral("a")) {
    ClipboardItem item;
    item.id = id;
    item.groupId = groupId;
    return item;
}

std::vector<ClipboardItem> groupPageCacheItems(const QStringList& ids) {
    std::vector<ClipboardItem> items;
    for (const auto& id : ids) items.push_back(groupPageCacheItem(id));
    return items;
}

// Reads through entries().value, so a group with no cached page gives an empty list instead of
// failing the test.
QStringList groupPageCacheIds(const GroupPageCache& cache, const QString& groupId) {
    QStringList ids;
    for (const auto& item : cache.entries().value(groupId).items) ids.append(item.id);
    return ids;
}

TEST(GroupPageCacheTest, NeighboursOfATab) {
    const std::vector<ClipboardGroup> three{groupPageCacheGroup("a"), groupPageCacheGroup("b"),
                                            groupPageCacheGroup("c")};
    const std::vector<ClipboardGroup> two{groupPageCacheGroup("a"), groupPageCacheGroup("b")};
    const std::vector<ClipboardGroup> one{groupPageCacheGroup("a")};
    struct Case {
        const char* label;
        // A reference is enough here because the vectors three, two and one are declared above and
        // outlive every case.
        const std::vector<ClipboardGroup>& groups;
        const char* groupId;
        bool wraps;
        QStringList expected;
    };
    // The previous tab comes before the next: b in a, b, c gives a then c, and with wrapping a
    // gives c (the wrapped previous) then b. With two tabs both neighbours are b, listed once. An
    // unknown id or a lone tab gives none.
    const std::vector<Case> cases = {
        {"middle", three, "b", false, {"a", "c"}},
        {"first", three, "a", false, {"b"}},
        {"last", three, "c", false, {"b"}},
        {"first, wrapping", three, "a", true, {"c", "b"}},
        {"last, wrapping", three, "c", true, {"b", "a"}},
        {"two tabs, wrapping: the other one once", two, "a", true, {"b"}},
        {"unknown group", three, "x", true, {}},
        {"a single tab", one, "a", true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(
            GroupPageCache::adjacentGroupIds(c.groups, QString::fromLatin1(c.groupId), c.wraps),
            c.expected);
    }
}

TEST(GroupPageCacheTest, IncrementalUpdatesOfACachedPage) {
    QStringList hundred;
    for (int i = 0; i < 100; ++i) hundred.append(QStringLiteral("p%1").arg(i));
    struct Case {
        const char* label;
        QStringList page;
        qint64 total;
        std::optional<QString> added;
        std::optional<QString> removed;
        QStringList expected;
        qint64 expectedTotal;
    };
    // The total counts beyond the page, so adding n to a two-item page of total 5 gives 6. A
    // removal lowers it only when the id is on the page, so 300 plus n with an absent id removed
    // is 301. A zero total stays 0. The full page of 100 takes n, drops p99 and keeps its length.
    const std::vector<Case> cases = {
        {"a new item goes first", {"x", "y"}, 5, "n", std::nullopt, {"n", "x", "y"}, 6},
        {"an item already there stays where it is",
         {"x", "n"},
         2,
         "n",
         std::nullopt,
         {"x", "n"},
         2},
        {"the duplicate leaves, the new one comes", {"x", "old"}, 2, "n", "old", {"n", "x"}, 2},
        {"a removed item not on the page", {"x"}, 300, "n", "gone", {"n", "x"}, 301},
        {"only a removal", {"x", "old"}, 2, std::nullopt, "old", {"x"}, 1},
        {"the count never falls below zero", {"old"}, 0, std::nullopt, "old", {}, 0},
        {"a full page stays one page", hundred, 100, "n", std::nullopt,
         QStringList{"n"} + hundred.mid(0, 99), 101},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        GroupPageCache cache;
        cache.insert("a", groupPageCacheItems(c.page), c.total);
        // Taken after the insert, because incremental updates must leave the revision untouched:
        // the cached page follows the change itself.
        const quint64 revision = cache.revision();
        // Turns the optional id into an optional item of group "a"; the removal id is passed as it
        // is.
        cache.applyIncrementalUpdate(
            "a", c.added ? std::optional(groupPageCacheItem(*c.added)) : std::nullopt, c.removed);
        EXPECT_EQ(groupPageCacheIds(cache, "a"), c.expected);
        EXPECT_EQ(cache.entries().value("a").totalCount, c.expectedTotal);
        EXPECT_EQ(cache.revision(), revision);
    }
    // A group without a cached page gets none.
    GroupPageCache cache;
    // An update never creates a page for a group that has none cached.
    cache.applyIncrementalUpdate("a", groupPageCacheItem("n"), std::nullopt);
    EXPECT_FALSE(cache.contains("a"));
}

// An add touches the shown group's page, the temporary group's and the new
// item's own group's, each once; the item enters only its own group's page,
// the removed duplicate leaves all of them.
TEST(GroupPageCacheTest, AnAddReachesEachAffectedPageOnce) {
    struct Case {
        const char* label;
        const char* shown;
        const char* itemGroup;
        QStringList temp;
        QStringList shownPage;
        QStringList itemGroupPage;
    };
    const std::vector<Case> cases = {
        {"captured into the shown temporary group",
         "temp",
         "temp",
         {"n", "t"},
         {"n", "t"},
         {"n", "t"}},
        {"captured while a custom tab is shown", "work", "temp", {"n", "t"}, {"w"}, {"n", "t"}},
        {"typed into the shown custom tab", "work", "work", {"t"}, {"n", "w"}, {"n", "w"}},
        {"typed into a third group", "work", "home", {"t"}, {"w"}, {"n", "h"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        GroupPageCache cache;
        // temp and work both hold the duplicate old, so each case checks that it leaves every page
        // it is on, not just the item's group.
        cache.insert("temp", groupPageCacheItems({"old", "t"}), 2);
        cache.insert("work", groupPageCacheItems({"old", "w"}), 2);
        cache.insert("home", groupPageCacheItems({"h"}), 1);
        const auto item = groupPageCacheItem("n", QString::fromLatin1(c.itemGroup));
        // The arguments are the new item, the id of the duplicate to remove, the shown group and
        // the temporary group. When shown, temp and the item's group are the same group, n still
        // enters once: temp reads n, t, not n, n, t.
        cache.applyAdd(item, QStringLiteral("old"), QString::fromLatin1(c.shown), "temp");
        EXPECT_EQ(groupPageCacheIds(cache, "temp"), c.temp);
        EXPECT_EQ(groupPageCacheIds(cache, QString::fromLatin1(c.shown)), c.shownPage);
        // Only the item's own group gains n, so with work shown and n captured into temp, work
        // ends as w alone.
        EXPECT_EQ(groupPageCacheIds(cache, QString::fromLatin1(c.itemGroup)), c.itemGroupPage);
    }
}

TEST(GroupPageCacheTest, RevisionAndPreloadMarks) {
    GroupPageCache cache;
    cache.insert("a", groupPageCacheItems({"x"}), 1);
    cache.insert("b", groupPageCacheItems({"y"}), 1);
    cache.insert("c", groupPageCacheItems({"z"}), 1);
    // Three inserts leave the revision at 0; in this test only invalidate and reset raise it.
    EXPECT_EQ(cache.revision(), 0u);

    // A cached group or one being preloaded is not preloaded again.
    EXPECT_FALSE(cache.beginPreload("a"));
    // d is neither cached nor marked, so the first call claims it and the second is refused while
    // the mark holds.
    EXPECT_TRUE(cache.beginPreload("d"));
    EXPECT_FALSE(cache.beginPreload("d"));
    EXPECT_TRUE(cache.isPreloading("d"));

    // Trimming keeps the revision: a preload in flight may still land.
    cache.keepOnly({"a", "b"});
    EXPECT_EQ(cache.entries().keys().size(), 2);
    EXPECT_FALSE(cache.contains("c"));
    EXPECT_EQ(cache.revision(), 0u);

    // Invalidating drops the page and raises the revision to 1, and the group can be preloaded
    // again.
    cache.invalidate("a");
    EXPECT_FALSE(cache.contains("a"));
    EXPECT_TRUE(cache.contains("b"));
    EXPECT_EQ(cache.revision(), 1u);
    EXPECT_TRUE(cache.beginPreload("a"));

    // Reset empties the entries, clears every preload mark and raises the revision to 2.
    cache.reset();
    EXPECT_TRUE(cache.entries().isEmpty());
    EXPECT_FALSE(cache.isPreloading("a"));
    EXPECT_FALSE(cache.isPreloading("d"));
    EXPECT_EQ(cache.revision(), 2u);
    // Ending a preload whose mark reset has already cleared leaves d free, so it can be claimed
    // afresh.
    cache.endPreload("d");
    EXPECT_TRUE(cache.beginPreload("d"));
}

}  // namespace
