/*
 * Runs the store's purge of expired tombstones for the local user on a worker thread and logs the
 * outcome. A thrown error ends up as a log line and an empty result; it does not reach the caller.
 */
#include "AppModel/LaunchTombstonePurge.h"

#include "AppModel/ErrorDescription.h"
#include "AppModel/LocalSettings.h"
#include "Platform/SystemLog.h"
#include "Platform/WorkerTask.h"
#include "Stores/ClipboardPersisting.h"

namespace corvantile {

QCoro::Task<std::optional<qint64>> LaunchTombstonePurge::run(
    std::shared_ptr<ClipboardPersisting> persistence, qint64 cutOffMs) {
    // The lambda holds its own copy of the shared pointer, so the store stays alive while the
    // worker runs even if the caller drops its reference.
    auto purge = [persistence, cutOffMs] {
        return persistence->purgeExpiredTombstones(LocalSettings::userId, cutOffMs);
    };
    qint64 count = 0;
    try {
        auto purging = runOnWorker<qint64>(std::move(purge));
        count = co_await std::move(purging);
    } catch (const std::exception& error) {
        SystemLog::log(QStringLiteral("CorvantileAppModel: tombstone purge failed — ") +
                       ErrorDescription::of(error));
        co_return std::nullopt;
    }
    // A purge that removed nothing is not logged, but the count 0 is still returned.
    if (count > 0) {
        SystemLog::log(QStringLiteral("CorvantileAppModel: purged ") + QString::number(count) +
                       QStringLiteral(" expired tombstones on launch"));
    }
    co_return count;
}

}  // namespace corvantile
