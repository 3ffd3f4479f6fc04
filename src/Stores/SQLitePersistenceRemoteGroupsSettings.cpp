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

void SQLitePersistence::upsertRemoteGroups(const std::vector<ClipboardGroup>&, const QString&) {
    notImplemented();
}

void SQLitePersistence::upsertRemoteSettings(const std::vector<SettingRow>&) {
    notImplemented();
}

}  // namespace corvantile
