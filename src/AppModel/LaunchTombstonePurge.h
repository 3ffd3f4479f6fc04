#pragma once

#include <QtGlobal>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

namespace corvantile {

class ClipboardPersisting;

// At launch, removes the rows of user "local" that were deleted more than 30
// days ago and have reached the server. Signed-in users' rows are left to
// their sync. The database work runs on a worker thread.
class LaunchTombstonePurge {
public:
    LaunchTombstonePurge() = delete;

    static constexpr qint64 retentionMs = 2'592'000'000;  // 30 days

    // The cut-off for a launch at `nowMs`.
    static qint64 cutOff(qint64 nowMs) { return nowMs - retentionMs; }

    // Purges and logs "CorvantileAppModel: purged <n> expired tombstones on
    // launch" (nothing for 0), or "CorvantileAppModel: tombstone purge failed
    // — <description>". Returns the count, nothing after a failure.
    static QCoro::Task<std::optional<qint64>> run(std::shared_ptr<ClipboardPersisting> persistence,
                                                  qint64 cutOffMs);
};

}  // namespace corvantile
