// The store's write-ahead log stays within its bound through a long pull.
#include "Models/ClipboardGroup.h"
#include "Platform/Database/DatabasePool.h"
#include "Stores/PersistenceTestFixture.h"

#include <QFileInfo>

#include <gtest/gtest.h>

#include <vector>

namespace corvantile::sqlite_persistence_write_ahead_log_test {
namespace {

// Adds nothing to test::PersistenceTest; it exists only to give the TEST_F below its own suite
// name.
class SQLitePersistenceWriteAheadLogTest : public test::PersistenceTest {};

TEST_F(SQLitePersistenceWriteAheadLogTest, TwoHundredPulledPagesInARowKeepTheLogWithinItsBound) {
    // The bound is the pool configuration's default WAL size limit, so this test follows whatever
    // limit that configuration sets.
    const qint64 bound = db::PoolConfiguration().walSizeLimitBytes;
    constexpr int pages = 200;
    constexpr int pageSize = 500;
    // SQLite keeps its write-ahead log beside the database in a file named after it with a "-wal"
    // suffix.
    const QString walPath = env.databasePath + QStringLiteral("-wal");
    qint64 largest = 0;
    for (int page = 0; page < pages; ++page) {
        std::vector<ClipboardItem> items;
        items.reserve(pageSize);
        for (int i = 0; i < pageSize; ++i) {
            // The serial is unique across the whole run: page 3, item 7 gives 3 × 500 + 7 = 1507.
            const int serial = page * pageSize + i;
            ClipboardItem item =
                textItem(QStringLiteral("pulled-%1").arg(serial),
                         QStringLiteral("pulled text number %1 from another device ")
                             .arg(serial)
                             .repeated(8),
                         serial, ClipboardGroup::systemTemporaryId());
            // Every tenth page also brings deletions of what came before.
            if (page % 10 == 9 && i % 5 == 0) {
                // On pages 9, 19, … 199, every fifth slot (100 of 500) deletes the item in the
                // same slot of the page before it. For example, page 9, slot 0 has serial 4500 and
                // deletes pulled-4000.
                item = textItem(QStringLiteral("pulled-%1").arg(serial - pageSize), QString(),
                                serial - pageSize, ClipboardGroup::systemTemporaryId());
                item.isDeleted = 1;
                item.deletedAt = serial;
            }
            // Items arrive as already synced from another device, each with a rising version.
            item.dirty = 0;
            item.lastModifiedAt = serial + 1;
            item.lastModifiedDeviceId = QStringLiteral("OTHER-DEVICE");
            item.remoteVersion = serial + 1;
            items.push_back(item);
        }
        store->upsertRemoteItems(items);
        // The log size is read after every page, so a single oversized checkpoint gap fails the
        // test and names its page.
        const qint64 size = QFileInfo(walPath).size();
        largest = std::max(largest, size);
        ASSERT_LE(size, bound) << "after page " << page;
    }
    // Expected live count: 200 × 500 − 2 × 20 × 100 = 96000. Each deletion both removes one
    // earlier item and takes the slot of a new one.
    const qint64 live =
        raw()
            .queryValue(QStringLiteral("SELECT COUNT(*) FROM clipboard_items WHERE is_deleted = 0"))
            ->toInt64();
    // Each tenth page brings a fifth of its size in deletions instead of new items.
    EXPECT_EQ(live, pages * pageSize - 2 * (pages / 10) * (pageSize / 5));
    // The store's own count must agree with the raw SQL count.
    EXPECT_EQ(store->countItems(ClipboardGroup::systemTemporaryId(), user), live);
    // Records the peak log size in the test report even when the test passes.
    RecordProperty("largest_log_bytes", QString::number(largest).toStdString());
}

}  // namespace
}  // namespace corvantile::sqlite_persistence_write_ahead_log_test
