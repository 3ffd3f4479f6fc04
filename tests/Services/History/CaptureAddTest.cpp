// The worker side of a capture add on its own, against a real SQLite store:
// stored, promoted or dropped for each kind of duplicate, the temporary
// group's limits, and failed writes.
#include "ClipboardHistoryStoreTestFixture.h"

#include "Platform/Database/Connection.h"
#include "Services/History/CaptureAdd.h"
#include "support/DamagedSealedValue.h"
#include "support/FileContents.h"
#include "support/LegacySchemas.h"

#include <functional>
#include <vector>

using namespace corvantile;
using namespace corvantile::test;

namespace {

class CaptureAddTest : public HistoryStoreTest {
protected:
    // The cases below change ignoresDuplicateEntries, editingItemId and maximumHistoryCount by
    // name, so the values given here are the baseline they depart from: the item goes to the
    // temporary group for userA, stamped with the test clock's current time.
    CaptureAdd::Request request(const ClipboardItem& item) {
        return CaptureAdd::Request{
            item,         userA,        true,   item.duplicateKey,
            std::nullopt, temp(),       100000, TemporaryRetentionLevel::forever_(),
            persistence,  clock.nowMs()};
    }
    // Reads through persistence->real(), so a failure injected into the persistence wrapper does
    // not affect the check. Soft-deleted rows still come back, which lets the cases below read
    // isDeleted.
    std::optional<ClipboardItem> storedItem(const QString& id) {
        return persistence->real().fetchItem(id, userA);
    }
};

// The outcome for each kind of earlier copy of the same content.
TEST_F(CaptureAddTest, DuplicatesAreStoredBesidePromotedOrKept) {
    // Each value selects one branch of the switch after perform(), with its own checks on the
    // outcome, the stored rows and the group's count.
    enum class Expect { storedNew, storedReplacingOld, promoted, dropped };
    struct Case {
        const char* label;
        // Each case with true seeds a new "Work" group, so custom-group cases never see rows from
        // earlier cases.
        bool inCustomGroup;  // the earlier copy and the new one go to a custom group
        // Receives the earlier copy before it is inserted, so it can give it a title or a
        // visibility.
        std::function<void(ClipboardItem& earlier)> earlier;  // none: no earlier copy
        // Called with *earlier, so only cases that have an earlier copy may set it.
        std::function<void(CaptureAdd::Request&, const ClipboardItem& earlier)> adjust;
        Expect expect;
    };
    // Leaves the earlier copy as textItem made it: public and with no title.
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
    // All cases share one store. Each case's text includes its label, so one case's copy never
    // matches another's.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const QString groupId = c.inCustomGroup ? seedGroup("Work", 1).id : temp();
        const QString text = QStringLiteral("copy %1").arg(c.label);
        std::optional<ClipboardItem> earlier;
        if (c.earlier) {
            earlier = textItem(text, groupId);
            // A non-zero sort order, so the promoted case can see it drop to 0.
            earlier->sortOrder = 5;
            c.earlier(*earlier);
            persistence->real().insertItem(*earlier);
        }
        // A second later, the new copy's createdAt differs from the earlier copy's, so the
        // promotion's new timestamp can be told apart.
        clock.advance(1000);
        const ClipboardItem item = textItem(text, groupId);
        auto r = request(item);
        if (c.adjust) c.adjust(r, *earlier);
        // Counted through real() before and after perform(). The difference shows whether a row
        // was added, replaced or left alone.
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
            // The earlier row is soft-deleted and the new one inserted, yet the count is
            // unchanged. So countItems leaves deleted rows out: one added and one hidden gives a
            // net 0.
            case Expect::storedReplacingOld:
                ASSERT_TRUE(outcome.item);
                EXPECT_EQ(outcome.item->id, item.id);
                EXPECT_EQ(outcome.removedExistingId, earlier->id);
                EXPECT_TRUE(storedItem(earlier->id)->isDeleted);
                EXPECT_EQ(after, before);
                break;
            // The earlier row is reused rather than a new one stored. It takes the new copy's
            // createdAt, moves to sortOrder 0 and is marked dirty. removedExistingId still names
            // it, even though nothing was deleted.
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
            // Neither copy changes. The new one is not stored, and the titled or protected earlier
            // copy stays undeleted.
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
    // Three items already sit in the temporary group and the limit is 2. The new item goes to
    // "Work", yet the temporary group is trimmed from 3 to 2 while "Work" holds 1.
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
        // The name of the persistence method made to fail, as passed to fail() and heal().
        const char* failing;
        bool hasEarlier;
        bool stored;
        // The log prefix expected exactly once, or nullptr when the case must log nothing.
        const char* logged;
    };
    // A failing findDuplicate leaves the item stored even though an earlier copy exists, and
    // nothing is logged.
    const std::vector<Case> cases = {
        {"insertItem", false, false, "ClipboardHistoryStore: insertItem failed — "},
        {"promoteItemAsLatest", true, false,
         "ClipboardHistoryStore: promoteItemAsLatest failed — "},
        {"findDuplicate", true, true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failing);
        const QString text = QStringLiteral("copy %1").arg(c.failing);
        // Inserted through real(), so the earlier copy lands before the failure is switched on.
        if (c.hasEarlier) persistence->real().insertItem(textItem(text));
        const ClipboardItem item = textItem(text);
        persistence->fail(c.failing);
        SystemLog::Capture log;

        const auto outcome = CaptureAdd::perform(request(item));

        // Healed straight after perform(), so the checks and the next case run against a working
        // store.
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

// Three copies of the same content beside an earlier card one of whose
// sealed values does not open: the first is stored as a new card, the next
// two promote it, and the damaged card is left as it is. A picture whose file
// does not open never takes in a new copy: its good bytes are kept.
TEST_F(CaptureAddTest, CopiesBesideACardThatDoesNotOpenPromoteOneReadableCard) {
    const QByteArray picture = LegacySchemas::samplePng();
    // Each call builds a new item. Picture fields get an image whose duplicate key is hashed from
    // the same PNG bytes with the shared hasher, so it matches the damaged card. Other fields get
    // text, rich text and a title, so each of those sealed values exists to be damaged.
    const auto copyOf = [&](SealedField field) {
        if (field == SealedField::thumbnail || field == SealedField::pictureFile) {
            ClipboardItem item = textItem(QStringLiteral("unused"));
            item.contentType = ContentType::image;
            item.textContent.reset();
            item.imageData = picture;
            item.thumbnailData = QByteArray("a small thumbnail");
            item.duplicateKey = ClipboardItem::computeDuplicateKey(
                ContentType::image, std::nullopt, picture,
                EncryptionKeyStore::shared().duplicateKeyHasher());
            return item;
        }
        ClipboardItem item = textItem(QStringLiteral("words copied again and again"));
        item.rtfData = QByteArray("{\\rtf1 words copied again and again}");
        item.sourceFileName = QStringLiteral("words copied");
        return item;
    };
    // A second connection to the same database file, used to damage and read raw rows outside the
    // store.
    db::Connection raw(dir.filePath("corvantile.db"), false);
    const LocalBlobStore blobs(dir.filePath("local_blobs"));
    // Dereferences the query result, so the row must exist.
    const auto storedRow = [&](const QString& id) {
        return *raw.queryOne(QStringLiteral("SELECT * FROM clipboard_items WHERE id = ?"), {id});
    };
    for (const SealedField field : {SealedField::text, SealedField::title, SealedField::richText,
                                    SealedField::thumbnail, SealedField::pictureFile}) {
        SCOPED_TRACE(sealedFieldName(field));
        // Each field starts from an empty table. That makes the final count of 2 mean the damaged
        // card plus exactly one readable copy.
        raw.execute(QStringLiteral("DELETE FROM clipboard_items"));
        const ClipboardItem damaged = copyOf(field);
        persistence->real().insertItem(damaged);
        damageSealedField(raw, blobs, userA, damaged.id, field);
        // damageSealedField reports problems through gtest assertions. A fatal one stops the case
        // here, before the snapshots below are taken.
        ASSERT_FALSE(HasFatalFailure());
        // The raw row and the blob file bytes are snapshotted, so every column and the file can be
        // compared after the three copies.
        const db::Row damagedBefore = storedRow(damaged.id);
        const QByteArray damagedFile = fileBytes(blobs.url(userA, damaged.id).value_or(QString()));

        std::vector<ClipboardItem> copies;
        // Copy 0 is stored as a new card with no removedExistingId. Copies 1 and 2 promote that
        // card and report a removed id. Every outcome's item keeps copy 0's id, never the damaged
        // card's.
        for (int i = 0; i < 3; ++i) {
            clock.advance(1000);
            copies.push_back(copyOf(field));
            const CaptureAdd::Outcome outcome = CaptureAdd::perform(request(copies.back()));
            if (!outcome.item) {
                ADD_FAILURE() << "copy " << i << " neither stored nor promoting";
                continue;
            }
            EXPECT_EQ(outcome.item->id, copies.front().id) << "copy " << i;
            EXPECT_EQ(outcome.removedExistingId.has_value(), i > 0) << "copy " << i;
        }

        EXPECT_EQ(persistence->real().countItems(temp(), userA), 2);
        // The damaged card: every column and its file as they were.
        const db::Row damagedAfter = storedRow(damaged.id);
        for (const QString& column : ClipboardItem::columnNames()) {
            EXPECT_EQ(damagedAfter.value(column), damagedBefore.value(column))
                << column.toStdString();
        }
        EXPECT_EQ(fileBytes(blobs.url(userA, damaged.id).value_or(QString())), damagedFile);
        const std::optional<ClipboardItem> kept = storedItem(copies.front().id);
        if (!kept) {
            ADD_FAILURE() << "the first copy was not stored";
            continue;
        }
        EXPECT_FALSE(kept->contentUnreadable);
        // The third copy's createdAt wins because each copy was taken a second after the last.
        EXPECT_EQ(kept->createdAt, copies.back().createdAt) << "promoted by the last copy";
        EXPECT_EQ(kept->sortOrder, 0);
        if (kept->contentType == ContentType::image) {
            EXPECT_EQ(kept->imageData, picture);
            EXPECT_EQ(persistence->real().fetchFullImageData(kept->id, userA).imageData, picture);
        } else {
            EXPECT_EQ(kept->textContent, copies.front().textContent);
        }
    }
}

}  // namespace
