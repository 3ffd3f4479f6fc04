// The worker side of a capture add on its own, against a real SQLite store:
// stored, promoted or dropped for each kind of duplicate, the temporary
// group's limits, and failed writes.
#include "ClipboardHistoryStoreTestFixture.h"

#include "Services/History/CaptureAdd.h"

#include <functional>
#include <vector>

using namespace corvantile;
using namespace corvantile::test;

namespace {

class CaptureAddTest : public HistoryStoreTest {
protected:
    CaptureAdd::Request request(const ClipboardItem& item) {
        return CaptureAdd::Request{
            item,         userA,        true,   item.duplicateKey,
            std::nullopt, temp(),       100000, TemporaryRetentionLevel::forever_(),
            persistence,  clock.nowMs()};
    }
    std::optional<ClipboardItem> storedItem(const QString& id) {
        return persistence->real().fetchItem(id, userA);
    }
};

// The outcome for each kind of earlier copy of the same content.
TEST_F(CaptureAddTest, DuplicatesAreStoredBesidePromotedOrKept) {
    enum class Expect { storedNew, storedReplacingOld, promoted, dropped };
    struct Case {
        const char* label;
        bool inCustomGroup;  // the earlier copy and the new one go to a custom group
        std::function<void(ClipboardItem& earlier)> earlier;  // none: no earlier copy
        std::function<void(CaptureAdd::Request&, const ClipboardItem& earlier)> adjust;
        Expect expect;
    };
    const auto untitled = [](ClipboardItem&) {};
    const std::vector<Case> cases = {
        {"no earlier copy", false, {}, {}, Expect::storedNew},
        {"in the temporary group: promoted", false, untitled, {}, Expect::promoted},
        {"duplicates allowed", false, untitled,
         [](CaptureAdd::Request& r, const ClipboardItem&) { r.ignoresDuplicateEntries = false; },
         Expect::storedNew},
        {"the earlier copy is open in the editor", false, untitled,
         [](CaptureAdd::Request& r, const ClipboardItem& earlier) { r.editingItemId = earlier.id; },
         Expect::storedNew},
        {"untitled public in a custom group: replaced",
         true,
         untitled,
         {},
         Expect::storedReplacingOld},
        {"titled in a custom group: kept",
         true,
         [](ClipboardItem& e) { e.sourceFileName = QStringLiteral("标题"); },
         {},
         Expect::dropped},
        {"protected in a custom group: kept",
         true,
         [](ClipboardItem& e) { e.visibilityType = VisibilityType::semiPrivate; },
         {},
         Expect::dropped},
        {"an empty title counts as none",
         true,
         [](ClipboardItem& e) { e.sourceFileName = QString(); },
         {},
         Expect::storedReplacingOld},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const QString groupId = c.inCustomGroup ? seedGroup("Work", 1).id : temp();
        const QString text = QStringLiteral("copy %1").arg(c.label);
        std::optional<ClipboardItem> earlier;
        if (c.earlier) {
            earlier = textItem(text, groupId);
            earlier->sortOrder = 5;
            c.earlier(*earlier);
            persistence->real().insertItem(*earlier);
        }
        clock.advance(1000);
        const ClipboardItem item = textItem(text, groupId);
        auto r = request(item);
        if (c.adjust) c.adjust(r, *earlier);
        const qint64 before = persistence->real().countItems(groupId, userA);

        const CaptureAdd::Outcome outcome = CaptureAdd::perform(r);

        const qint64 after = persistence->real().countItems(groupId, userA);
        switch (c.expect) {
            case Expect::storedNew:
                ASSERT_TRUE(outcome.item);
                EXPECT_EQ(outcome.item->id, item.id);
                EXPECT_FALSE(outcome.removedExistingId);
                EXPECT_TRUE(storedItem(item.id));
                EXPECT_EQ(after, before + 1);
                break;
            case Expect::storedReplacingOld:
                ASSERT_TRUE(outcome.item);
                EXPECT_EQ(outcome.item->id, item.id);
                EXPECT_EQ(outcome.removedExistingId, earlier->id);
                EXPECT_TRUE(storedItem(earlier->id)->isDeleted);
                EXPECT_EQ(after, before);
                break;
            case Expect::promoted: {
                ASSERT_TRUE(outcome.item);
                EXPECT_EQ(outcome.item->id, earlier->id);
                EXPECT_EQ(outcome.removedExistingId, earlier->id);
                EXPECT_FALSE(storedItem(item.id));
                const auto promoted = storedItem(earlier->id);
                EXPECT_EQ(promoted->createdAt, item.createdAt);
                EXPECT_EQ(promoted->sortOrder, 0);
                EXPECT_EQ(promoted->dirty, 1);
                EXPECT_EQ(outcome.item->createdAt, item.createdAt);
                EXPECT_EQ(outcome.item->sortOrder, 0);
                EXPECT_EQ(after, before);
                break;
            }
            case Expect::dropped:
                EXPECT_FALSE(outcome.item);
                EXPECT_FALSE(outcome.removedExistingId);
                EXPECT_FALSE(storedItem(item.id));
                EXPECT_FALSE(storedItem(earlier->id)->isDeleted);
                EXPECT_EQ(after, before);
                break;
        }
    }
}

// Whatever group the item went to, the temporary group keeps its limit.
TEST_F(CaptureAddTest, TheTemporaryGroupKeepsItsLimit) {
    const auto work = seedGroup("Work", 1);
    seedItems(3);
    const ClipboardItem item = textItem(QStringLiteral("new"), work.id);
    auto r = request(item);
    r.maximumHistoryCount = 2;

    const auto outcome = CaptureAdd::perform(r);

    ASSERT_TRUE(outcome.item);
    EXPECT_EQ(persistence->real().countItems(temp(), userA), 2);
    EXPECT_EQ(persistence->real().countItems(work.id, userA), 1);
}

// A failed write changes nothing and says so once; a failed look-up counts
// as no earlier copy.
TEST_F(CaptureAddTest, FailedWritesAreLoggedAndChangeNothing) {
    struct Case {
        const char* failing;
        bool hasEarlier;
        bool stored;
        const char* logged;
    };
    const std::vector<Case> cases = {
        {"insertItem", false, false, "ClipboardHistoryStore: insertItem failed — "},
        {"promoteItemAsLatest", true, false,
         "ClipboardHistoryStore: promoteItemAsLatest failed — "},
        {"findDuplicate", true, true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failing);
        const QString text = QStringLiteral("copy %1").arg(c.failing);
        if (c.hasEarlier) persistence->real().insertItem(textItem(text));
        const ClipboardItem item = textItem(text);
        persistence->fail(c.failing);
        SystemLog::Capture log;

        const auto outcome = CaptureAdd::perform(request(item));

        persistence->heal(c.failing);
        EXPECT_EQ(outcome.item.has_value(), c.stored);
        EXPECT_EQ(storedItem(item.id).has_value(), c.stored);
        if (c.logged) {
            EXPECT_EQ(log.count(c.logged), 1);
        } else {
            EXPECT_TRUE(log.lines().isEmpty());
        }
    }
}

}  // namespace
