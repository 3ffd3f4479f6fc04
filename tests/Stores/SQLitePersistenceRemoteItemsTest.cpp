/*
 * Tests of the store's upsertRemoteItems, which merges copies pulled by sync into the local
 * clipboard_items table. The helpers build pulled copies (clean, remote version 5, last modified
 * by DEVICE-P) and local rows (remote version 9, last modified by DEVICE-L, created at 100), so
 * each assertion can tell from the text, version, creation time and dirty flag which side won.
 * Each test seeds rows through insertItem or through raw SQL on the fixture's second connection,
 * calls upsertRemoteItems, then reads back through fetchItem or raw rows. Table-driven tests clear
 * clipboard_items at the start of every case so no case sees the rows of another. The cases cover
 * which side wins, ties on modification time, the temporary group's duplicate rule, which local
 * columns survive a merge, picture keys, tombstones and their files, rows of another user, and a
 * failing batch that applies nothing.
 */
#include "Models/ClipboardGroup.h"
#include "Models/ClipboardItem.h"
#include "Models/RecordDecodingError.h"
#include "Platform/Database/DatabaseError.h"
#include "Platform/NotificationNames.h"
#include "Platform/SystemLog.h"
#include "Security/BlobCipher.h"
#include "Security/DataKey.h"
#include "Security/EncryptionError.h"
#include "Stores/PersistenceTestFixture.h"
#include "support/DamagedSealedValue.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace corvantile::sqlite_persistence_remote_items_test {
namespace {

using test::NotificationRecorder;

// stored() reads under the fixture's user by default, so a pulled copy carrying any other user id
// would not be found there.
const QString pulledUser = QStringLiteral("user-1");  // the fixture's user

// Id of the system temporary group, the group the duplicate rule acts in; the custom-group case
// below shows that the rule does not act elsewhere.
const QString& temporary() {
    return ClipboardGroup::systemTemporaryId();
}

// The key this device computes for a text with the shared key store's hasher; local rows use it so
// that a pulled repeat of the same text matches them, and tests compare stored keys against it.
QString textKey(const QString& text) {
    return ClipboardItem::computeDuplicateKey(ContentType::text, text, std::nullopt,
                                              EncryptionKeyStore::shared().duplicateKeyHasher());
}

// A pulled copy as the sync engine builds it: clean, blob status "none", no
// full image and no rich text, created when it was last modified.
ClipboardItem pulledText(const QString& id, const QString& text, qint64 modifiedAt,
                         const std::optional<QString>& deviceId = QStringLiteral("DEVICE-P"),
                         const QString& groupId = temporary()) {
    // Every other field is left at its default, so a test that compares a whole stored row against
    // a pulled copy sees exactly these values.
    ClipboardItem item;
    item.id = id;
    item.userId = pulledUser;
    item.contentType = ContentType::text;
    item.textContent = text;
    item.groupId = groupId;
    item.sortOrder = 3;
    item.sourceFileName = QStringLiteral("pulled title");
    item.sourceAppBundleId = QStringLiteral("org.example.editor");
    item.createdDeviceOS = QStringLiteral("macOS");
    item.createdDeviceId = QStringLiteral("DEVICE-P");
    item.lastModifiedDeviceOS = QStringLiteral("macOS");
    // Only the last-modifying device id is a parameter, because it is what breaks ties on equal
    // modification times; the creating device stays fixed.
    item.lastModifiedDeviceId = deviceId;
    // Creation and modification times are equal, so a stored createdAt of 100 rather than
    // modifiedAt shows that the local row's creation time was kept.
    item.createdAt = modifiedAt;
    item.lastModifiedAt = modifiedAt;
    item.duplicateKey = textKey(text);
    // Local rows carry version 9, so a stored 5 means the pulled copy was written and a stored 9
    // means the local row survived.
    item.remoteVersion = 5;
    return item;
}

ClipboardItem pulledImage(const QString& id, qint64 modifiedAt,
                          const QString& groupId = temporary()) {
    // Built from an empty pulled text, then the text and key are cleared: a pulled picture carries
    // no duplicate key, as the picture-key test asserts before each merge.
    ClipboardItem item = pulledText(id, QString(), modifiedAt, QStringLiteral("DEVICE-P"), groupId);
    item.contentType = ContentType::image;
    item.textContent.reset();
    item.duplicateKey.clear();
    return item;
}

ClipboardItem pulledTombstone(const QString& id, qint64 deletedAt,
                              std::optional<qint64> modifiedAt = std::nullopt) {
    // The modification time defaults to the deletion time; the outcome table passes 2000 with a
    // deletion at 1900 so the two stamps can be told apart in the stored row.
    ClipboardItem item =
        pulledText(id, QStringLiteral("pulled text"), modifiedAt.value_or(deletedAt));
    item.isDeleted = 1;
    item.deletedAt = deletedAt;
    return item;
}

// Fixture helpers that seed local rows, poke columns directly, and read rows back for the merge
// tests.
class SQLitePersistenceRemoteItemsTest : public test::PersistenceTest {
protected:
    // A local text row as this device stores it.
    ClipboardItem localText(const QString& id, const QString& text, qint64 modifiedAt, qint64 dirty,
                            const QString& groupId = temporary()) {
        // textItem is given 100, which the tests later read back as createdAt; the row is then
        // restamped with its own modification time, device, key, dirty flag and version 9.
        ClipboardItem item = textItem(id, text, 100, groupId);
        item.lastModifiedAt = modifiedAt;
        item.lastModifiedDeviceId = QStringLiteral("DEVICE-L");
        item.duplicateKey = textKey(text);
        item.dirty = dirty;
        item.remoteVersion = 9;
        return item;
    }

    // Writes columns through the raw connection, bypassing the store, to reach states insertItem
    // does not produce, such as dirty 0 on a fresh row or an invalid content type. Parameters bind
    // in order and the id is appended last for the WHERE placeholder; assignments is pasted into
    // the SQL text and only ever gets test literals.
    void setColumns(const QString& id, const QString& assignments, const db::Params& params) {
        db::Params all = params;
        all.emplace_back(id);
        raw().execute(QStringLiteral("UPDATE clipboard_items SET %1 WHERE id = ?").arg(assignments),
                      all);
    }

    // A missing row adds a non-fatal failure and yields a default item, so the EXPECTs that follow
    // still run and report their own mismatches.
    ClipboardItem stored(const QString& id, const QString& userId = user) {
        const std::optional<ClipboardItem> item = store->fetchItem(id, userId);
        if (!item) ADD_FAILURE() << "no row " << id.toStdString();
        return item.value_or(ClipboardItem());
    }

    // Counts rows by id alone, whatever their user or deletion flag, so it proves a row was never
    // written at all.
    bool hasRow(const QString& id) {
        return raw()
                   .queryValue(QStringLiteral("SELECT COUNT(*) FROM clipboard_items WHERE id = ?"),
                               {id})
                   ->toInt64() == 1;
    }

    // Checks a timestamp the store stamped during the merge: not earlier than the time taken
    // before the call and not later than now.
    static void expectNow(qint64 value, qint64 before) {
        EXPECT_GE(value, before);
        EXPECT_LE(value, QDateTime::currentMSecsSinceEpoch());
    }
};

// BEGIN IMMEDIATE on the raw connection holds the write lock, so any write the store starts fails.
// The empty list must still return; the one-item call right after must throw, which shows the lock
// does block and the empty call truly started no write.
TEST_F(SQLitePersistenceRemoteItemsTest, EmptyListOpensNoWrite) {
    // Another connection holds the write lock: any write of the store would fail.
    raw().execute(QStringLiteral("BEGIN IMMEDIATE"));
    EXPECT_NO_THROW(store->upsertRemoteItems({}));
    EXPECT_THROW(
        store->upsertRemoteItems({pulledText(QStringLiteral("a"), QStringLiteral("x"), 1)}),
        db::DatabaseError);
    // Releases the lock so the fixture's teardown can write.
    raw().execute(QStringLiteral("ROLLBACK"));
}

// --- The outcome for one pulled item ---

enum class LocalState { none, cleanLive, cleanTombstone, dirtyLive, dirtyTombstone };

// One row of the outcome table: the local row's state and modification time against a pulled copy
// modified at 2000, and the fields expected afterwards.
struct OutcomeCase {
    const char* name;
    LocalState local;
    qint64 localModifiedAt;  // the pulled copy is modified at 2000
    bool pulledIsTombstone;
    // Expected row:
    bool pulledContent;  // text and modification time of the pulled copy, else the local ones
    // Expected stored values follow; remoteVersion 5 means the pulled copy's version, 9 the local
    // one's.
    qint64 isDeleted;
    qint64 dirty;
    qint64 remoteVersion;
    // 100 is the local row's creation time; 2000 appears only when no local row existed and the
    // pulled copy was inserted as it came.
    qint64 createdAt;
    // 1900 is the pulled tombstone's deletion stamp, 800 the local tombstone's, absent for a live
    // row.
    std::optional<qint64> deletedAt;
};

// Every pulled item resolves against the local row of the same id. A pulled tombstone always wins,
// even over a dirty row modified at 3000, yet keeps the local text and modification time. A pulled
// live copy wins over any clean row, even a newer one, and over an older dirty row; it loses only
// to a dirty row or tombstone modified later, which then stays dirty with version 9.
TEST_F(SQLitePersistenceRemoteItemsTest, OutcomeOfEachPulledItemAgainstTheLocalRow) {
    const QString id = QStringLiteral("item");
    const std::vector<OutcomeCase> cases = {
        {"tombstone, no row: clean tombstone as pulled", LocalState::none, 0, true, true, 1, 0, 5,
         2000, 1900},
        {"tombstone over a clean row", LocalState::cleanLive, 1000, true, false, 1, 0, 5, 100,
         1900},
        {"tombstone over a dirty newer row wins anyway", LocalState::dirtyLive, 3000, true, false,
         1, 0, 5, 100, 1900},
        {"tombstone over a tombstone replaces its stamps", LocalState::cleanTombstone, 1000, true,
         false, 1, 0, 5, 100, 1900},
        {"live, no row: inserted clean", LocalState::none, 0, false, true, 0, 0, 5, 2000,
         std::nullopt},
        {"live over a newer clean row with a higher version", LocalState::cleanLive, 3000, false,
         true, 0, 0, 5, 100, std::nullopt},
        {"live over a clean tombstone revives it", LocalState::cleanTombstone, 1000, false, true, 0,
         0, 5, 100, std::nullopt},
        {"live over an older dirty row", LocalState::dirtyLive, 1000, false, true, 0, 0, 5, 100,
         std::nullopt},
        {"live loses to a newer dirty row", LocalState::dirtyLive, 3000, false, false, 0, 1, 9, 100,
         std::nullopt},
        {"live loses to a newer dirty tombstone", LocalState::dirtyTombstone, 3000, false, false, 1,
         1, 9, 100, 800},
    };
    for (const OutcomeCase& tc : cases) {
        SCOPED_TRACE(tc.name);
        raw().execute(QStringLiteral("DELETE FROM clipboard_items"));
        // Both sides sit in otherGroup, outside the temporary group, so only the per-id merge
        // decides and the duplicate rule plays no part.
        if (tc.local != LocalState::none) {
            const bool dirty =
                tc.local == LocalState::dirtyLive || tc.local == LocalState::dirtyTombstone;
            ClipboardItem local = localText(id, QStringLiteral("local text"), tc.localModifiedAt,
                                            dirty ? 1 : 0, otherGroup);
            if (tc.local == LocalState::cleanTombstone || tc.local == LocalState::dirtyTombstone) {
                local.isDeleted = 1;
                // 800 differs from the pulled tombstone's 1900, so the expected deletedAt shows
                // which stamp was kept.
                local.deletedAt = 800;
            }
            store->insertItem(local);
        }
        // The tombstone is deleted at 1900 but modified at 2000, the same modification time the
        // live pulled copy has.
        ClipboardItem pulled = tc.pulledIsTombstone
                                   ? pulledTombstone(id, 1900, 2000)
                                   : pulledText(id, QStringLiteral("pulled text"), 2000);
        pulled.groupId = otherGroup;

        store->upsertRemoteItems({pulled});

        const ClipboardItem row = stored(id);
        EXPECT_EQ(row.textContent,
                  tc.pulledContent ? QStringLiteral("pulled text") : QStringLiteral("local text"));
        // The modification time travels with the content: 2000 when the pulled copy won, otherwise
        // the local row's.
        EXPECT_EQ(row.lastModifiedAt, tc.pulledContent ? 2000 : tc.localModifiedAt);
        EXPECT_EQ(row.isDeleted, tc.isDeleted);
        EXPECT_EQ(row.dirty, tc.dirty);
        EXPECT_EQ(row.remoteVersion, tc.remoteVersion);
        EXPECT_EQ(row.createdAt, tc.createdAt);
        EXPECT_EQ(row.deletedAt, tc.deletedAt);
    }
}

// Merging pulled items posts no localClipboardDidChange, neither for a live copy nor for a
// tombstone.
TEST_F(SQLitePersistenceRemoteItemsTest, PostsNoNotification) {
    NotificationRecorder changes(NotificationName::localClipboardDidChange);
    store->upsertRemoteItems({pulledText(QStringLiteral("a"), QStringLiteral("x"), 1),
                              pulledTombstone(QStringLiteral("b"), 2)});
    EXPECT_EQ(changes.count(), 0);
}

// --- Equal modification times: the device ids decide ---

struct TieCase {
    const char* name;
    std::optional<QString> localDevice;
    std::optional<QString> pulledDevice;
    bool pulledWins;
};

// Shared by both tie tests. The pulled copy wins only when its id is present and greater than the
// local one, or when only the pulled id is present; equal ids and two absent ids keep the local
// row. Order is by bytes: "AB" is a prefix of "ABC" so it sorts first, and lowercase 'a' (0x61)
// sorts after uppercase 'B' (0x42).
const std::vector<TieCase>& tieCases() {
    static const std::vector<TieCase> cases = {
        {"pulled id sorts after the local one", QStringLiteral("AAAA"), QStringLiteral("BBBB"),
         true},
        {"pulled id sorts before the local one", QStringLiteral("BBBB"), QStringLiteral("AAAA"),
         false},
        {"equal ids keep the local row", QStringLiteral("AAAA"), QStringLiteral("AAAA"), false},
        {"both absent keep the local row", std::nullopt, std::nullopt, false},
        {"pulled id against an absent local one", std::nullopt, QStringLiteral("AAAA"), true},
        {"absent pulled id against a local one", QStringLiteral("AAAA"), std::nullopt, false},
        {"a longer id with the same start sorts after", QStringLiteral("AB"), QStringLiteral("ABC"),
         true},
        {"byte order: lowercase sorts after uppercase", QStringLiteral("B"), QStringLiteral("a"),
         true},
        {"byte order, the other way", QStringLiteral("a"), QStringLiteral("B"), false},
    };
    return cases;
}

// Both rows are modified at 2000 and the local one is dirty, so neither time nor cleanliness
// decides; the winner's text, dirty flag and device id must all come from the same side.
TEST_F(SQLitePersistenceRemoteItemsTest,
       TieOnModificationTimeAgainstADirtyRowGoesToTheGreaterDeviceId) {
    const QString id = QStringLiteral("item");
    for (const TieCase& tc : tieCases()) {
        SCOPED_TRACE(tc.name);
        raw().execute(QStringLiteral("DELETE FROM clipboard_items"));
        ClipboardItem local = localText(id, QStringLiteral("local text"), 2000, 1);
        local.lastModifiedDeviceId = tc.localDevice;
        store->insertItem(local);

        store->upsertRemoteItems(
            {pulledText(id, QStringLiteral("pulled text"), 2000, tc.pulledDevice)});

        const ClipboardItem row = stored(id);
        EXPECT_EQ(row.textContent,
                  tc.pulledWins ? QStringLiteral("pulled text") : QStringLiteral("local text"));
        EXPECT_EQ(row.dirty, tc.pulledWins ? 0 : 1);
        EXPECT_EQ(row.lastModifiedDeviceId, tc.pulledWins ? tc.pulledDevice : tc.localDevice);
    }
}

// Different ids with the same text in the temporary group, both modified at 2000 and the local row
// clean: the side that loses the device-id tie ends up deleted, the other stays live.
TEST_F(SQLitePersistenceRemoteItemsTest,
       TieOnModificationTimeAgainstALocalDuplicateGoesToTheGreaterDeviceId) {
    for (const TieCase& tc : tieCases()) {
        SCOPED_TRACE(tc.name);
        raw().execute(QStringLiteral("DELETE FROM clipboard_items"));
        ClipboardItem local = localText(QStringLiteral("local"), QStringLiteral("same"), 2000, 0);
        local.lastModifiedDeviceId = tc.localDevice;
        store->insertItem(local);

        store->upsertRemoteItems(
            {pulledText(QStringLiteral("pulled"), QStringLiteral("same"), 2000, tc.pulledDevice)});

        EXPECT_EQ(stored(QStringLiteral("pulled")).isDeleted, tc.pulledWins ? 0 : 1);
        EXPECT_EQ(stored(QStringLiteral("local")).isDeleted, tc.pulledWins ? 1 : 0);
    }
}

// --- The temporary group's duplicates ---

TEST_F(SQLitePersistenceRemoteItemsTest, NewerPulledRepeatReplacesTheLocalDuplicate) {
    // The local row is clean, modified at 1000, in the temporary group; a pulled copy of the same
    // text modified at 2000 replaces it.
    const ClipboardItem local =
        localText(QStringLiteral("local"), QStringLiteral("hello"), 1000, 0);
    store->insertItem(local);
    const qint64 before = QDateTime::currentMSecsSinceEpoch();

    store->upsertRemoteItems({pulledText(QStringLiteral("pulled"), QStringLiteral("hello"), 2000)});

    const ClipboardItem pulled = stored(QStringLiteral("pulled"));
    EXPECT_EQ(pulled.isDeleted, 0);
    EXPECT_EQ(pulled.dirty, 0);
    // The pulled copy was created at 2000 but takes the replaced row's 100, so it keeps the
    // duplicate's place.
    EXPECT_EQ(pulled.createdAt, 100) << "takes the duplicate's place in the order";
    EXPECT_EQ(pulled.lastModifiedAt, 2000);

    const ClipboardItem duplicate = stored(QStringLiteral("local"));
    EXPECT_EQ(duplicate.isDeleted, 1);
    // The replaced duplicate becomes a dirty tombstone stamped now, its modification time equal to
    // the deletion time, its text and device id left as they were.
    EXPECT_EQ(duplicate.dirty, 1) << "its deletion is pushed";
    ASSERT_TRUE(duplicate.deletedAt);
    expectNow(*duplicate.deletedAt, before);
    EXPECT_EQ(duplicate.lastModifiedAt, *duplicate.deletedAt);
    EXPECT_EQ(duplicate.textContent, QStringLiteral("hello"));
    EXPECT_EQ(duplicate.lastModifiedDeviceId, QStringLiteral("DEVICE-L"));
}

// A pulled repeat modified at 500, or at the same 1000 as the local row, does not replace it. At
// 1000 the tie goes to the device ids, and DEVICE-A sorts before DEVICE-L, so the local row wins
// both cases.
TEST_F(SQLitePersistenceRemoteItemsTest, OlderPulledRepeatIsStoredAsADeletionToPush) {
    for (const qint64 pulledAt : {qint64(500), qint64(1000)}) {
        SCOPED_TRACE(pulledAt);
        raw().execute(QStringLiteral("DELETE FROM clipboard_items"));
        store->insertItem(localText(QStringLiteral("local"), QStringLiteral("hello"), 1000, 0));
        const ClipboardItem localBefore = stored(QStringLiteral("local"));
        const qint64 before = QDateTime::currentMSecsSinceEpoch();

        store->upsertRemoteItems({pulledText(QStringLiteral("pulled"), QStringLiteral("hello"),
                                             pulledAt, QStringLiteral("DEVICE-A"))});

        // The losing pulled copy is kept as a dirty tombstone stamped now, keeping its pulled
        // content and version 5, so its deletion is pushed; the local row is untouched.
        const ClipboardItem pulled = stored(QStringLiteral("pulled"));
        EXPECT_EQ(pulled.isDeleted, 1);
        EXPECT_EQ(pulled.dirty, 1);
        ASSERT_TRUE(pulled.deletedAt);
        expectNow(*pulled.deletedAt, before);
        EXPECT_EQ(pulled.lastModifiedAt, *pulled.deletedAt);
        EXPECT_EQ(pulled.textContent, QStringLiteral("hello")) << "content as pulled";
        EXPECT_EQ(pulled.remoteVersion, 5);
        EXPECT_EQ(stored(QStringLiteral("local")), localBefore);
    }
}

// A local duplicate that does not open is never pushed itself: an older
// readable copy pulled beside it is kept as it came, live and clean, not
// turned into a deletion that would take the content off every device. The
// local row is left as it is.
TEST_F(SQLitePersistenceRemoteItemsTest, APulledCopyBesideALocalDuplicateThatDoesNotOpenIsKept) {
    // The loop damages one sealed field of the local row at a time.
    const LocalBlobStore blobs(env.blobsRoot);
    for (const test::SealedField field :
         {test::SealedField::text, test::SealedField::title, test::SealedField::richText,
          test::SealedField::thumbnail, test::SealedField::pictureFile}) {
        SCOPED_TRACE(test::sealedFieldName(field));
        raw().execute(QStringLiteral("DELETE FROM clipboard_items"));
        // Thumbnail and picture-file damage needs an image row; the others need a text row with a
        // title and rich text to damage.
        const bool picture =
            field == test::SealedField::thumbnail || field == test::SealedField::pictureFile;
        ClipboardItem local;
        ClipboardItem pulled;
        if (picture) {
            local = imageItem(QStringLiteral("local"), 100, temporary());
            local.lastModifiedAt = 1000;
            pulled = pulledImage(QStringLiteral("pulled"), 500);
            // The pulled image gets the local row's key, so the two count as duplicates.
            pulled.duplicateKey = local.duplicateKey;  // an image key travels unchanged
        } else {
            local = localText(QStringLiteral("local"), QStringLiteral("hello"), 1000, 0);
            local.sourceFileName = QStringLiteral("hello");
            local.rtfData = QByteArray("{\\rtf1 hello}");
            pulled = pulledText(QStringLiteral("pulled"), QStringLiteral("hello"), 500);
        }
        store->insertItem(local);
        // Reseals one stored field of the local row so it no longer opens;
        // ASSERT_FALSE(HasFatalFailure()) stops here if the helper failed, since the rest would
        // test nothing.
        test::damageSealedField(raw(), blobs, user, local.id, field);
        ASSERT_FALSE(HasFatalFailure());
        // The raw row is taken after the damage, so the comparison below checks that the merge
        // left the damaged row byte for byte as it was.
        const db::Row localBefore = rowOf(QStringLiteral("clipboard_items"), local.id);

        store->upsertRemoteItems({pulled});

        const ClipboardItem kept = stored(QStringLiteral("pulled"));
        EXPECT_EQ(kept.isDeleted, 0);
        EXPECT_EQ(kept.dirty, 0);
        EXPECT_EQ(kept.lastModifiedAt, 500);
        EXPECT_FALSE(kept.contentUnreadable);
        if (!picture) {
            EXPECT_EQ(kept.textContent, QStringLiteral("hello"));
        }
        const db::Row localAfter = rowOf(QStringLiteral("clipboard_items"), local.id);
        for (const QString& column : ClipboardItem::columnNames())
            EXPECT_EQ(localAfter.value(column), localBefore.value(column)) << column.toStdString();
    }
}

// A clean local image in the temporary group, modified at 1000, is replaced by a pulled image with
// the same key modified at 2000.
TEST_F(SQLitePersistenceRemoteItemsTest, ReplacedImageDuplicateLosesItsFileAfterTheCommit) {
    ClipboardItem local = imageItem(QStringLiteral("local-image"), 100, temporary());
    local.lastModifiedAt = 1000;
    store->insertItem(local);
    ASSERT_TRUE(QFileInfo::exists(blobPath(QStringLiteral("local-image"))));

    ClipboardItem pulled = pulledImage(QStringLiteral("pulled-image"), 2000);
    pulled.duplicateKey = local.duplicateKey;  // an image key travels unchanged
    store->upsertRemoteItems({pulled});

    EXPECT_EQ(stored(QStringLiteral("local-image")).isDeleted, 1);
    // The replaced row's blob file is gone once upsertRemoteItems returns, and the pulled image
    // took its creation time of 100.
    EXPECT_FALSE(QFileInfo::exists(blobPath(QStringLiteral("local-image"))));
    EXPECT_EQ(stored(QStringLiteral("pulled-image")).createdAt, 100);
}

// Each case gives a pulled item that must not meet the duplicate rule: one in a custom group, one
// with empty text, and one whose id already exists here, which goes through the per-id merge
// instead. In all of them both rows end live and the pulled one clean.
TEST_F(SQLitePersistenceRemoteItemsTest,
       OnlyNewLiveItemsOfTheTemporaryGroupWithAKeyMeetTheDuplicateRule) {
    struct Case {
        const char* name;
        ClipboardItem local;
        ClipboardItem pulled;
    };
    ClipboardItem emptyKeyLocal = localText(QStringLiteral("local"), QString(), 1000, 0);
    const std::vector<Case> cases = {
        {"custom group", localText(QStringLiteral("local"), QStringLiteral("hi"), 1000, 0, group),
         pulledText(QStringLiteral("pulled"), QStringLiteral("hi"), 2000, QStringLiteral("D"),
                    group)},
        {"empty key", emptyKeyLocal, pulledText(QStringLiteral("pulled"), QString(), 2000)},
        {"id known locally", localText(QStringLiteral("pulled"), QStringLiteral("hi"), 1000, 0),
         pulledText(QStringLiteral("pulled"), QStringLiteral("hi"), 2000)},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        raw().execute(QStringLiteral("DELETE FROM clipboard_items"));
        store->insertItem(tc.local);
        store->upsertRemoteItems({tc.pulled});
        EXPECT_EQ(stored(tc.local.id).isDeleted, 0);
        EXPECT_EQ(stored(tc.pulled.id).isDeleted, 0);
        EXPECT_EQ(stored(tc.pulled.id).dirty, 0);
    }
}

// Items of a batch are applied in order: "second" finds the row just written for "first" as its
// older duplicate, deletes it, and takes its creation time of 1000.
TEST_F(SQLitePersistenceRemoteItemsTest, LaterItemOfABatchSeesTheRowsOfEarlierOnes) {
    store->upsertRemoteItems({pulledText(QStringLiteral("first"), QStringLiteral("hello"), 1000),
                              pulledText(QStringLiteral("second"), QStringLiteral("hello"), 2000)});
    EXPECT_EQ(stored(QStringLiteral("first")).isDeleted, 1);
    EXPECT_EQ(stored(QStringLiteral("second")).isDeleted, 0);
    EXPECT_EQ(stored(QStringLiteral("second")).createdAt, 1000);
}

// A text key is an HMAC under the device's own data key: a key computed on
// another device, or a plain one, is replaced by this device's key of the text.
TEST_F(SQLitePersistenceRemoteItemsTest, PulledTextGetsThisDevicesDuplicateKey) {
    // A key computed under a fresh random data key stands in for one made on another device; the
    // loop also tries a plain key and an empty one.
    const QString foreignKey =
        ClipboardItem::computeDuplicateKey(ContentType::text, QStringLiteral("hello"), std::nullopt,
                                           DataKey::random().duplicateKeyHasher());
    for (const QString& given : {foreignKey, QStringLiteral("text:hello"), QString()}) {
        SCOPED_TRACE(given.toStdString());
        raw().execute(QStringLiteral("DELETE FROM clipboard_items"));
        store->insertItem(localText(QStringLiteral("local"), QStringLiteral("hello"), 1000, 0));
        ClipboardItem pulled = pulledText(QStringLiteral("pulled"), QStringLiteral("hello"), 2000);
        pulled.duplicateKey = given;

        store->upsertRemoteItems({pulled});

        // Whatever key came with it, the stored key equals this device's textKey of the text, and
        // the older local repeat is then found and deleted.
        EXPECT_EQ(rowOf(QStringLiteral("clipboard_items"), QStringLiteral("pulled"))
                      .text(QStringLiteral("duplicate_key")),
                  textKey(QStringLiteral("hello")));
        EXPECT_EQ(stored(QStringLiteral("local")).isDeleted, 1)
            << "the repeat across devices is found";
    }
}

// --- What a merge keeps of the local row ---

TEST_F(SQLitePersistenceRemoteItemsTest, PulledTextReplacesEveryColumnButIdAndCreationTime) {
    // The local row has rich text, a thumbnail, an uploaded blob status and a size, none of which
    // the pulled text carries.
    ClipboardItem local =
        localText(QStringLiteral("item"), QStringLiteral("old text"), 1000, 0, group);
    local.rtfData = QByteArray("{\\rtf1 old}");
    local.thumbnailData = QByteArray("stray thumbnail");
    local.blobStatus = QStringLiteral("uploaded");
    local.blobSize = 99;
    store->insertItem(local);

    ClipboardItem pulled = pulledText(QStringLiteral("item"), QStringLiteral("new text"), 2000,
                                      QStringLiteral("DEVICE-P"), otherGroup);
    pulled.visibilityType = VisibilityType::private_;
    store->upsertRemoteItems({pulled});

    // The stored row must equal the pulled copy field for field, including otherGroup and private
    // visibility, except createdAt, which keeps the local 100; so the rich text, thumbnail and
    // blob fields are dropped.
    ClipboardItem expected = pulled;
    expected.createdAt = 100;
    EXPECT_EQ(stored(QStringLiteral("item")), expected);
}

// A pulled text is stored as every stored text is, new row or replaced one:
// TEXT holding the Base64 of its sealed UTF-8 bytes.
TEST_F(SQLitePersistenceRemoteItemsTest, PulledTextIsStoredAsTheBase64TextOfItsSealedBytes) {
    // Chinese characters and an emoji make the text span multi-byte UTF-8 and a surrogate pair, so
    // a Latin-1 or UTF-16 encoding would not round-trip.
    const QString text = QStringLiteral("剪贴板 😀 text");
    store->insertItem(localText(QStringLiteral("replaced"), QStringLiteral("old"), 1000, 0));
    store->upsertRemoteItems({pulledText(QStringLiteral("new"), text, 2000),
                              pulledText(QStringLiteral("replaced"), text, 2000)});

    for (const QString& id : {QStringLiteral("new"), QStringLiteral("replaced")}) {
        SCOPED_TRACE(id.toStdString());
        // typeof reports SQLite's storage class, so this checks the column holds TEXT and not a
        // BLOB.
        const std::optional<db::Row> row =
            raw().queryOne(QStringLiteral("SELECT text_content, typeof(text_content) AS type "
                                          "FROM clipboard_items WHERE id = ?"),
                           {id});
        ASSERT_TRUE(row);
        EXPECT_EQ(row->text(QStringLiteral("type")), QStringLiteral("text"));
        // AbortOnBase64DecodingErrors makes invalid Base64 fail instead of skipping stray
        // characters, so only a clean Base64 column can open to the text.
        const QByteArray sealed =
            QByteArray::fromBase64(row->text(QStringLiteral("text_content")).toLatin1(),
                                   QByteArray::AbortOnBase64DecodingErrors);
        EXPECT_EQ(BlobCipher::tryOpen(sealed, EncryptionKeyStore::shared().loadOrCreate()),
                  text.toUtf8());
    }
}

// A text merge does not read the stored text, and still never keeps it.
TEST_F(SQLitePersistenceRemoteItemsTest, APulledTextRowWithoutTextLeavesNoStoredText) {
    // The pulled text copy has no text at all; the merge must store null rather than keep "old
    // text", while the rest of the pulled copy, such as its modification time, still applies.
    store->insertItem(localText(QStringLiteral("item"), QStringLiteral("old text"), 1000, 0));
    ClipboardItem pulled = pulledText(QStringLiteral("item"), QString(), 2000);
    pulled.textContent.reset();
    store->upsertRemoteItems({pulled});
    EXPECT_EQ(stored(QStringLiteral("item")).textContent, std::nullopt);
    EXPECT_EQ(stored(QStringLiteral("item")).lastModifiedAt, 2000);
}

// The local row is dirty at 1000 and the pulled copy at 2000 wins, but the text is the same, so
// the local rich text stays while every other field comes from the pulled copy.
TEST_F(SQLitePersistenceRemoteItemsTest, SameTextComingBackKeepsTheLocalRichText) {
    ClipboardItem local =
        localText(QStringLiteral("item"), QStringLiteral("same text"), 1000, 1, group);
    local.rtfData = QByteArray("{\\rtf1 same text}");
    store->insertItem(local);

    store->upsertRemoteItems(
        {pulledText(QStringLiteral("item"), QStringLiteral("same text"), 2000)});

    const ClipboardItem row = stored(QStringLiteral("item"));
    EXPECT_EQ(row.dirty, 0);
    EXPECT_EQ(row.groupId, temporary()) << "the rest is the pulled copy";
    EXPECT_EQ(row.rtfData, QByteArray("{\\rtf1 same text}"));
}

// Run once with a local blob status of "uploaded" and once with "none".
TEST_F(SQLitePersistenceRemoteItemsTest, PulledImageKeepsWhatTheServerDoesNotCarry) {
    for (const QString& localStatus : {QStringLiteral("uploaded"), QStringLiteral("none")}) {
        SCOPED_TRACE(localStatus.toStdString());
        raw().execute(QStringLiteral("DELETE FROM clipboard_items"));
        store->insertItem(imageItem(QStringLiteral("img"), 100, group));
        setColumns(
            QStringLiteral("img"),
            QStringLiteral(
                "dirty = 0, blob_status = ?, original_image_width = 4, "
                "original_image_height = 3, blob_sha256 = 'local-sha', blob_url = 'local-url', "
                "blob_fail_reason = 'local-reason'"),
            {localStatus});

        // The pulled image brings its own size, URL, blob status "local", visibility and title,
        // but no thumbnail, rich text, image, dimensions, checksum or failure reason.
        ClipboardItem pulled = pulledImage(QStringLiteral("img"), 2000, group);
        pulled.blobSize = 777;
        pulled.blobUrl = QStringLiteral("pulled-url");
        pulled.blobStatus = QStringLiteral("local");
        pulled.visibilityType = VisibilityType::semiPrivate;
        store->upsertRemoteItems({pulled});

        const ClipboardItem row = stored(QStringLiteral("img"));
        // Fields the pulled copy lacks keep their local values; the size, URL, visibility and
        // title come from the pulled copy.
        EXPECT_EQ(row.thumbnailData, QByteArray("thumbnail of img"));
        EXPECT_EQ(row.rtfData, QByteArray("{\\rtf1 img}"));
        EXPECT_EQ(row.imageData, test::LegacySchemas::samplePng()) << "the image file stays";
        EXPECT_EQ(row.originalImageWidth, 4);
        EXPECT_EQ(row.originalImageHeight, 3);
        EXPECT_EQ(row.blobSize, 777);
        EXPECT_EQ(row.blobSha256, QStringLiteral("local-sha"));
        EXPECT_EQ(row.blobUrl, QStringLiteral("pulled-url"));
        EXPECT_EQ(row.blobFailReason, QStringLiteral("local-reason"));
        // The blob status is taken from the pulled copy only when the local one is "none"; an
        // "uploaded" row stays "uploaded".
        EXPECT_EQ(row.blobStatus,
                  localStatus == QStringLiteral("none") ? QStringLiteral("local") : localStatus);
        EXPECT_EQ(row.visibilityType, VisibilityType::semiPrivate);
        EXPECT_EQ(row.sourceFileName, QStringLiteral("pulled title"));
        EXPECT_EQ(row.dirty, 0);
        EXPECT_EQ(row.createdAt, 100);
    }
}

// Sealing the same bytes again would give other stored bytes (a fresh nonce)
// and rewrite the column for nothing; bytes that changed are sealed anew.
TEST_F(SQLitePersistenceRemoteItemsTest, PulledImageKeepsTheSealedFormOfBytesItDoesNotChange) {
    // Raw sealed columns are compared before and after the merge; a column counts as changed only
    // if its stored bytes differ.
    const char* const columns[] = {"thumbnail_data", "rtf_data", "image_data"};
    struct Case {
        const char* name;
        std::optional<QByteArray> thumbnail;
        bool thumbnailChanges;
    };
    // A pulled thumbnail equal to the stored one, or none at all, must leave the sealed column as
    // it is; only a different thumbnail is sealed anew.
    const Case cases[] = {
        {"same thumbnail", QByteArray("thumbnail of img"), false},
        {"no thumbnail", std::nullopt, false},
        {"new thumbnail", QByteArray("another thumbnail"), true},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        raw().execute(QStringLiteral("DELETE FROM clipboard_items"));
        store->insertItem(imageItem(QStringLiteral("img"), 100, group));
        setColumns(QStringLiteral("img"), QStringLiteral("dirty = 0"), {});
        const db::Row before = rowOf(QStringLiteral("clipboard_items"), QStringLiteral("img"));

        ClipboardItem pulled = pulledImage(QStringLiteral("img"), 2000, group);
        pulled.thumbnailData = test.thumbnail;
        store->upsertRemoteItems({pulled});

        const db::Row after = rowOf(QStringLiteral("clipboard_items"), QStringLiteral("img"));
        for (const char* column : columns) {
            const QString name = QString::fromLatin1(column);
            const bool changes = test.thumbnailChanges && name == QStringLiteral("thumbnail_data");
            EXPECT_EQ(after.value(name) != before.value(name), changes) << column;
        }
        const ClipboardItem row = stored(QStringLiteral("img"));
        // Read back through the store, the thumbnail is the pulled one when given, else the local
        // one; the rich text and image always stay.
        EXPECT_EQ(row.thumbnailData, test.thumbnail.value_or(QByteArray("thumbnail of img")));
        EXPECT_EQ(row.rtfData, QByteArray("{\\rtf1 img}"));
        EXPECT_EQ(row.imageData, test::LegacySchemas::samplePng());
        EXPECT_EQ(row.sourceFileName, QStringLiteral("pulled title"));
    }
}

// Sizes resolve in order. The byte count takes the pulled value, then the local count, then the
// inline image's length, then the local blob size. The blob size takes the pulled value, then the
// local size, then the local count, then the inline length. For example, "size: local count before
// inline" ends with a blob size of 30, not the PNG's length.
TEST_F(SQLitePersistenceRemoteItemsTest, ImageSizesFallBackToTheLocalRowAndItsInlineImage) {
    struct Case {
        const char* name;
        std::optional<qint64> pulledByteCount, pulledBlobSize;
        std::optional<qint64> localByteCount, localBlobSize;
        bool localInline;
        // Expected values; -1 is replaced by the sample PNG's length before comparing.
        std::optional<qint64> byteCount, blobSize;  // expected; -1 stands for the inline length
    };
    const qint64 inl = -1;
    const std::vector<Case> cases = {
        {"pulled values first", 10, 20, 30, 40, true, 10, 20},
        {"then the local values", std::nullopt, std::nullopt, 30, 40, true, 30, 40},
        {"then the inline image", std::nullopt, std::nullopt, std::nullopt, std::nullopt, true, inl,
         inl},
        {"count: inline before local blob size", std::nullopt, std::nullopt, std::nullopt, 40, true,
         inl, 40},
        {"size: local count before inline", std::nullopt, std::nullopt, 30, std::nullopt, true, 30,
         30},
        {"count: local blob size last", std::nullopt, std::nullopt, std::nullopt, 40, false, 40,
         40},
        {"nothing known", std::nullopt, std::nullopt, std::nullopt, std::nullopt, false,
         std::nullopt, std::nullopt},
    };
    const QByteArray png = test::LegacySchemas::samplePng();
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        raw().execute(QStringLiteral("DELETE FROM clipboard_items"));
        store->insertItem(imageItem(QStringLiteral("img"), 100, group));
        // The inline image is stored sealed as the store would keep it, or null when the case has
        // no inline image.
        const db::SqlValue inlineImage =
            tc.localInline ? db::SqlValue(*BlobCipher::encrypt(png)) : db::SqlValue();
        setColumns(QStringLiteral("img"),
                   QStringLiteral(
                       "dirty = 0, image_data = ?, original_image_byte_count = ?, blob_size = ?"),
                   {inlineImage, tc.localByteCount, tc.localBlobSize});

        ClipboardItem pulled = pulledImage(QStringLiteral("img"), 2000, group);
        pulled.originalImageByteCount = tc.pulledByteCount;
        pulled.blobSize = tc.pulledBlobSize;
        store->upsertRemoteItems({pulled});

        const auto resolve = [&](std::optional<qint64> v) {
            return v == inl ? std::optional<qint64>(png.size()) : v;
        };
        const db::Row row = rowOf(QStringLiteral("clipboard_items"), QStringLiteral("img"));
        EXPECT_EQ(row.optionalInteger(QStringLiteral("original_image_byte_count")),
                  resolve(tc.byteCount));
        EXPECT_EQ(row.optionalInteger(QStringLiteral("blob_size")), resolve(tc.blobSize));
        const std::optional<QByteArray> keptInline = row.optionalBlob(QStringLiteral("image_data"));
        EXPECT_EQ(keptInline.has_value(), tc.localInline);
        if (keptInline) {
            // Apart from the sizes, the merge leaves the inline image in place, and it still opens
            // to the same PNG.
            EXPECT_EQ(BlobCipher::decrypt(keptInline), png) << "sealed again, same image";
        }
    }
}

// --- The duplicate key of a pulled picture ---

QString pictureKey(const QByteArray& bytes) {
    return ClipboardItem::computeDuplicateKey(ContentType::image, std::nullopt, bytes,
                                              DuplicateKeyHasher());
}

// The server carries no duplicate key, and a picture's key needs the picture.
// A pulled copy of a picture stored here (its own upload coming back, or an
// edit of its title on another device) keeps the key it has, unless the
// pulled copy names another picture.
TEST_F(SQLitePersistenceRemoteItemsTest, PulledPictureKeepsTheKeyOfThePictureStoredHere) {
    // The checksum is 64 'e' characters. The local key is kept when the checksums match, in any
    // letter case, or when either side has none, and also over a dirty row the pulled copy beats,
    // or a thumbnail that does not open. A row with no key stays without one.
    const QString sha(64, QLatin1Char('e'));
    const QString key = pictureKey(test::LegacySchemas::samplePng());
    struct Case {
        const char* name;
        std::optional<QString> localSha, pulledSha;
        QString localKey;
        qint64 localDirty = 0;
        bool thumbnailUnreadable = false;
    };
    const std::vector<Case> cases{
        {"its own upload coming back", sha, sha, key},
        {"checksum in other letter case", sha, sha.toUpper(), key},
        {"pulled copy without a checksum", sha, std::nullopt, key},
        {"upload whose checksum was never recorded here", std::nullopt, sha, key},
        {"dirty row the pulled copy wins over", sha, sha, key, 1},
        {"thumbnail that does not open here", sha, sha, key, 0, true},
        {"no key yet", sha, sha, QString()},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        raw().execute(QStringLiteral("DELETE FROM clipboard_items"));
        ClipboardItem local = imageItem(QStringLiteral("img"), 100, temporary());
        local.duplicateKey = tc.localKey;
        store->insertItem(local);
        setColumns(QStringLiteral("img"),
                   QStringLiteral("dirty = ?, blob_status = 'uploaded', blob_sha256 = ?"),
                   {tc.localDirty, tc.localSha});
        if (tc.thumbnailUnreadable) {
            // A thumbnail sealed under a random key will not open with this device's key.
            setColumns(QStringLiteral("img"), QStringLiteral("thumbnail_data = ?"),
                       {BlobCipher::seal("sealed elsewhere", DataKey::random())});
        }

        ClipboardItem pulled = pulledImage(QStringLiteral("img"), 2000);
        pulled.blobSha256 = tc.pulledSha;
        ASSERT_EQ(pulled.duplicateKey, QString()) << "as the pull maps a picture";
        store->upsertRemoteItems({pulled});

        const db::Row row = rowOf(QStringLiteral("clipboard_items"), QStringLiteral("img"));
        // The key is kept, the row is clean and modified at 2000, and the full image still loads.
        EXPECT_EQ(row.text(QStringLiteral("duplicate_key")), tc.localKey);
        EXPECT_EQ(row.integer(QStringLiteral("dirty")), 0);
        EXPECT_EQ(row.integer(QStringLiteral("last_modified_at")), 2000) << "the pulled copy";
        EXPECT_EQ(store->fetchFullImageData(QStringLiteral("img"), user).imageData,
                  test::LegacySchemas::samplePng());
    }
}

// Another picture under the same id (its checksum differs from the one of the
// picture here): nothing of the old picture stays, neither its image nor its
// thumbnail nor its key, so a copy of the old picture no longer finds the card
// and the new picture is fetched when it is needed, with its own key.
TEST_F(SQLitePersistenceRemoteItemsTest, PulledNewPictureUnderTheSameIdLeavesNothingOfTheOld) {
    // Run with and without a pulled thumbnail. The local row's checksum is all 'a' and the pulled
    // one all 'b', so the pulled copy names another picture.
    const QByteArray oldPicture = test::LegacySchemas::samplePng();
    const QByteArray newPicture = QByteArray("the other device's new picture");
    for (const bool withThumbnail : {true, false}) {
        SCOPED_TRACE(withThumbnail ? "with a thumbnail" : "without a thumbnail");
        raw().execute(QStringLiteral("DELETE FROM clipboard_items"));
        ClipboardItem local = imageItem(QStringLiteral("img"), 100, temporary());
        local.duplicateKey = pictureKey(oldPicture);
        local.originalImageWidth = 4;
        local.originalImageHeight = 3;
        store->insertItem(local);
        setColumns(QStringLiteral("img"),
                   QStringLiteral("dirty = 0, blob_status = 'uploaded', blob_size = ?, "
                                  "blob_sha256 = ?"),
                   {oldPicture.size(), QString(64, QLatin1Char('a'))});
        ASSERT_TRUE(QFileInfo::exists(blobPath(QStringLiteral("img"))));

        ClipboardItem pulled = pulledImage(QStringLiteral("img"), 2000);
        pulled.blobSha256 = QString(64, QLatin1Char('b'));
        pulled.blobSize = newPicture.size();
        pulled.originalImageWidth = 640;
        pulled.originalImageHeight = 480;
        pulled.thumbnailData =
            withThumbnail ? std::optional<QByteArray>("new thumbnail") : std::nullopt;
        store->upsertRemoteItems({pulled});

        const ClipboardItem row = stored(QStringLiteral("img"));
        // The old key, image file and full image are gone; the size, dimensions, checksum and
        // thumbnail, present or absent, are the pulled copy's; the blob status is "none", the
        // creation time stays 100, and the old picture's key no longer finds the row.
        EXPECT_EQ(row.duplicateKey, QString());
        EXPECT_EQ(store->fetchFullImageData(row.id, user).imageData, std::nullopt);
        EXPECT_FALSE(QFileInfo::exists(blobPath(QStringLiteral("img"))));
        EXPECT_EQ(row.thumbnailData, pulled.thumbnailData);
        EXPECT_EQ(row.originalImageWidth, 640);
        EXPECT_EQ(row.originalImageHeight, 480);
        EXPECT_EQ(row.blobSha256, pulled.blobSha256);
        EXPECT_EQ(row.blobSize, newPicture.size());
        EXPECT_EQ(row.blobStatus, QStringLiteral("none")) << "nothing of it waits for upload";
        EXPECT_EQ(row.createdAt, 100);
        EXPECT_EQ(row.dirty, 0);
        EXPECT_EQ(store->findDuplicate(pictureKey(oldPicture), temporary(), user), std::nullopt);

        // Its new picture arrives, and with it its key.
        EXPECT_TRUE(store->storeDownloadedImage(row, newPicture));
        // Storing the downloaded picture gives the row the new picture's key, which findDuplicate
        // then resolves to this row.
        EXPECT_EQ(stored(QStringLiteral("img")).duplicateKey, pictureKey(newPicture));
        EXPECT_EQ(store->findDuplicate(pictureKey(newPicture), temporary(), user)
                      .value_or(ClipboardItem())
                      .id,
                  QStringLiteral("img"));
    }
}

// --- Tombstones ---

TEST_F(SQLitePersistenceRemoteItemsTest, PulledTombstoneClearsADirtyImageRowAndRemovesItsFile) {
    // The local image row is dirty and modified at 5000, later than the tombstone's 1900, which
    // still wins as the outcome table shows.
    ClipboardItem local = imageItem(QStringLiteral("img"), 100, group);
    local.textContent = QStringLiteral("caption");
    local.lastModifiedAt = 5000;
    store->insertItem(local);
    const db::Row before = rowOf(QStringLiteral("clipboard_items"), QStringLiteral("img"));
    ASSERT_TRUE(QFileInfo::exists(blobPath(QStringLiteral("img"))));

    ClipboardItem tombstone = pulledTombstone(QStringLiteral("img"), 1900);
    tombstone.remoteVersion = 12;
    store->upsertRemoteItems({tombstone});

    // The tombstone clears the image, rich text and thumbnail and takes the pulled deletion stamp
    // and version 12, but leaves the text, modification time, device and group as stored.
    const db::Row row = rowOf(QStringLiteral("clipboard_items"), QStringLiteral("img"));
    EXPECT_EQ(row.integer(QStringLiteral("is_deleted")), 1);
    EXPECT_EQ(row.integer(QStringLiteral("dirty")), 0);
    EXPECT_EQ(row.optionalInteger(QStringLiteral("deleted_at")), 1900);
    EXPECT_EQ(row.integer(QStringLiteral("remote_version")), 12);
    for (const char* cleared : {"image_data", "rtf_data", "thumbnail_data"})
        EXPECT_TRUE(row.value(QString::fromLatin1(cleared)).isNull()) << cleared;
    for (const char* kept :
         {"text_content", "last_modified_at", "last_modified_device_id", "group_id"})
        EXPECT_EQ(row.value(QString::fromLatin1(kept)), before.value(QString::fromLatin1(kept)))
            << kept;
    EXPECT_FALSE(QFileInfo::exists(blobPath(QStringLiteral("img"))));
}

// The row and its tombstone use an id containing "..". The user's folder is created so the path
// can resolve, and a file is placed beside it where that id would lead.
TEST_F(SQLitePersistenceRemoteItemsTest, IdThatIsNoPathComponentRemovesNoFile) {
    // "user-1/../victim.blob" would name a file beside the user's folder.
    const QString unsafeId = QStringLiteral("../victim");
    ASSERT_TRUE(QDir().mkpath(QDir(env.blobsRoot).filePath(user)));
    const QString victim = QDir(env.blobsRoot).filePath(QStringLiteral("victim.blob"));
    QFile file(victim);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not ours");
    file.close();
    store->insertItem(imageItem(unsafeId, 100, group));

    store->upsertRemoteItems({pulledTombstone(unsafeId, 1900)});

    // The row is still marked deleted, but the file outside the user's folder is left in place.
    EXPECT_EQ(stored(unsafeId).isDeleted, 1);
    EXPECT_TRUE(QFileInfo::exists(victim));
}

// --- Rows of another user ---

TEST_F(SQLitePersistenceRemoteItemsTest, IdStoredUnderAnotherUserIsSkippedAndTheRestApplied) {
    // The id "shared" is stored under otherUser. A pulled live copy and a pulled tombstone both
    // name it, and a third item is new.
    store->insertItem(imageItem(QStringLiteral("shared"), 100, group, otherUser));
    const ClipboardItem theirs = stored(QStringLiteral("shared"), otherUser);
    SystemLog::Capture log;

    EXPECT_NO_THROW(
        store->upsertRemoteItems({pulledText(QStringLiteral("shared"), QStringLiteral("x"), 2000),
                                  pulledTombstone(QStringLiteral("shared"), 2000),
                                  pulledText(QStringLiteral("fresh"), QStringLiteral("y"), 2000)}));

    // The other user's row and blob file are unchanged, the new item is stored, and each of the
    // two skipped items logs one line, so the count is 2.
    EXPECT_EQ(stored(QStringLiteral("shared"), otherUser), theirs);
    EXPECT_TRUE(QFileInfo::exists(blobPath(QStringLiteral("shared"), otherUser)));
    EXPECT_EQ(stored(QStringLiteral("fresh")).textContent, QStringLiteral("y"));
    EXPECT_EQ(
        log.count(QStringLiteral("SQLitePersistence.upsertRemoteItems: skipped id=shared — ")), 2);
}

// --- Failure ---

TEST_F(SQLitePersistenceRemoteItemsTest, FailingItemAppliesNothingOfTheBatchAndRemovesNoFile) {
    // Both images start clean; img-b gets a content type that cannot be decoded into a record, so
    // merging the pulled image into it throws.
    store->insertItem(imageItem(QStringLiteral("img-a"), 100, group));
    store->insertItem(imageItem(QStringLiteral("img-b"), 100, group));
    setColumns(QStringLiteral("img-a"), QStringLiteral("dirty = 0"), {});
    // A row that makes no record: merging a pulled image into it fails.
    setColumns(QStringLiteral("img-b"), QStringLiteral("dirty = 0, content_type = ?"),
               {QStringLiteral("bogus")});
    const db::Row aBefore = rowOf(QStringLiteral("clipboard_items"), QStringLiteral("img-a"));

    // The failing item comes third, after a new insert and a tombstone for img-a that on their own
    // would succeed.
    EXPECT_THROW(
        store->upsertRemoteItems({pulledText(QStringLiteral("fresh"), QStringLiteral("y"), 2000),
                                  pulledTombstone(QStringLiteral("img-a"), 1900),
                                  pulledImage(QStringLiteral("img-b"), 2000, group)}),
        RecordDecodingError);

    // Nothing of the batch remains: img-a's row is unchanged column for column, its file still
    // exists, and "fresh" was never written. The file survives because files are removed only
    // after a commit, and this batch was never committed.
    const db::Row aAfter = rowOf(QStringLiteral("clipboard_items"), QStringLiteral("img-a"));
    for (const QString& column : ClipboardItem::columnNames())
        EXPECT_EQ(aAfter.value(column), aBefore.value(column)) << column.toStdString();
    EXPECT_TRUE(QFileInfo::exists(blobPath(QStringLiteral("img-a"))));
    EXPECT_FALSE(hasRow(QStringLiteral("fresh")));
}

}  // namespace
}  // namespace corvantile::sqlite_persistence_remote_items_test
