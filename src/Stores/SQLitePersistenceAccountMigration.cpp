// Placeholder definitions, replaced one by one by the real operations.
#include "Stores/SQLitePersistence.h"

#include "Models/ClipboardGroup.h"
#include "Models/ClipboardItem.h"
#include "Models/Sync/SettingRow.h"
#include "Models/Sync/SyncStateRecord.h"
#include "Models/UserRecord.h"

#include <stdexcept>

namespace corvantile {

namespace {
[[noreturn]] void notImplemented() {
    throw std::logic_error("not implemented");
}
}  // namespace

qint64 SQLitePersistence::migrateLocalItems(const QString&, qint64) {
    notImplemented();
}

bool SQLitePersistence::checkMigrationDone(const QString&) {
    notImplemented();
}

void SQLitePersistence::markMigrationDone(const QString&) {
    notImplemented();
}

bool SQLitePersistence::checkGroupsBackfillDone(const QString&) {
    notImplemented();
}

void SQLitePersistence::markGroupsBackfillDone(const QString&) {
    notImplemented();
}

bool SQLitePersistence::checkItemsBackfillDone(const QString&) {
    notImplemented();
}

void SQLitePersistence::markItemsBackfillDone(const QString&) {
    notImplemented();
}

qint64 SQLitePersistence::resetNoneImageBlobsForReupload(const QString&) {
    notImplemented();
}

bool SQLitePersistence::checkBlobNoneResetDone(const QString&) {
    notImplemented();
}

void SQLitePersistence::markBlobNoneResetDone(const QString&) {
    notImplemented();
}

std::optional<SyncStateRecord> SQLitePersistence::fetchSyncCursor(const QString&, const QString&) {
    notImplemented();
}

void SQLitePersistence::updateSyncCursor(const SyncStateRecord&) {
    notImplemented();
}

}  // namespace corvantile
