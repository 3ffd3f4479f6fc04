#include "Account/Sync/SettingsSyncCoordinator.h"

#include "Account/Network/APIClient.h"
#include "Account/Network/AnyEncodable.h"
#include "Account/Sync/SyncCoordinatorSupport.h"
#include "Models/Sync/PullSettingsResponse.h"
#include "Models/Sync/PushSettingsRequest.h"
#include "Models/Sync/PushSettingsResponse.h"
#include "Models/Sync/SyncStateRecord.h"
#include "Models/Sync/SyncWireFormat.h"
#include "Platform/Clock.h"
#include "Platform/SystemLog.h"
#include "Platform/WorkerTask.h"
#include "Stores/ClipboardPersisting.h"

#include <QStringList>

#include <optional>
#include <utility>
#include <vector>

namespace corvantile {

const QString SettingsSyncCoordinator::resource = QStringLiteral("settings");

SettingsSyncCoordinator::SettingsSyncCoordinator(ClipboardPersisting& persistence,
                                                 APIClient& apiClient, Clock& clock)
    : m_persistence(persistence), m_apiClient(apiClient), m_clock(clock) {}

// ---------------------------------------------------------------- records

PushSettingChangeDTO SettingsSyncCoordinator::settingChange(const SettingRow& row,
                                                            const QString& userId,
                                                            const QString& deviceId, qint64 nowMs) {
    return PushSettingChangeDTO{
        .clientOpId = syncOperationId(userId, resource, row.key, row.lastModifiedAt.value_or(0)),
        .key = row.key,
        .value = row.value.value_or(QString()),
        .lastModifiedDeviceId = row.lastModifiedDeviceId.value_or(deviceId),
        .lastModifiedAt = row.lastModifiedAt.value_or(nowMs),
        .isDeleted = row.isDeleted == 1,
    };
}

SettingRow SettingsSyncCoordinator::localSetting(const SettingPayloadDTO& setting,
                                                 const QString& userId) {
    return SettingRow{
        .userId = userId,
        .key = setting.key,
        .value = setting.value,
        .lastModifiedDeviceId = setting.lastModifiedDeviceId,
        .lastModifiedAt = setting.lastModifiedAt,
        .dirty = 0,
        .isDeleted = setting.isDeleted ? 1 : 0,
        .deletedAt = std::nullopt,
        .remoteVersion = setting.version,
    };
}

QString SettingsSyncCoordinator::loggableKey(const QString& key) {
    QString shown = key.left(loggedKeyLength);
    for (QChar& c : shown)
        if (c.unicode() < 0x20 || c.unicode() > 0x7e) c = u'?';
    return shown;
}

// ---------------------------------------------------------------- pull

QCoro::Task<> SettingsSyncCoordinator::executeSettingsPull(QString userId, std::stop_token stop) {
    ClipboardPersisting* store = &m_persistence;
    auto readCursor = [store, userId] { return store->fetchSyncCursor(userId, resource); };
    const std::optional<SyncStateRecord> cursor =
        co_await runOnWorker<std::optional<SyncStateRecord>>(std::move(readCursor));
    qint64 since = cursor ? cursor->lastCursor : 0;
    bool applied = false;
    // Smaller after a page too large for the client, and back up page by page.
    int limit = pageSize;

    for (;;) {
        checkCancellation(stop);
        const QString logName = QStringLiteral("SettingsSyncCoordinator");
        const PullSettingsResponse page = co_await pullPageWithin<PullSettingsResponse>(
            m_apiClient, resource, since, &limit, pageSize, logName, stop);
        checkCancellation(stop);

        // The page's rows and its cursor: one store write each, on one
        // worker step. The cursor is written after every page, also an
        // empty one and one whose cursor is stuck.
        const SyncStateRecord written{userId, resource, m_clock.nowMs(), page.nextCursor};
        auto apply = [store, userId, records = page.settings, written] {
            if (!records.isEmpty()) {
                std::vector<SettingRow> rows;
                rows.reserve(std::size_t(records.size()));
                for (const SettingPayloadDTO& record : records)
                    rows.push_back(localSetting(record, userId));
                store->upsertRemoteSettings(rows);
            }
            store->updateSyncCursor(written);
            return true;
        };
        co_await runOnWorker<bool>(std::move(apply));
        if (!page.settings.isEmpty()) applied = true;

        if (!page.hasMore) break;
        // A cursor that goes back is followed, as the item pull does; one
        // that stays would ask for the same page for ever.
        if (page.nextCursor == since) throw stuckPullCursorError();
        since = page.nextCursor;
    }
    if (applied) postRemoteChangesApplied(userId, resource);
}

// ---------------------------------------------------------------- push

QCoro::Task<> SettingsSyncCoordinator::executeSettingsPush(QString userId, QString deviceId,
                                                           std::stop_token stop) {
    ClipboardPersisting* store = &m_persistence;
    // Each request carries the next rows after the last one sent: a row the
    // server refuses for now waits for the next push without holding back
    // the rows after it.
    std::optional<DirtyRowPosition> after;
    for (int iteration = 0;;) {
        checkCancellation(stop);
        auto fetch = [store, userId, after] {
            return store->fetchDirtySettings(userId, rowsPerRequest, after);
        };
        const std::vector<SettingRow> rows =
            co_await runOnWorker<std::vector<SettingRow>>(std::move(fetch));
        SystemLog::log(QStringLiteral("SettingsSyncCoordinator settings push rows=%1 iteration=%2")
                           .arg(rows.size())
                           .arg(iteration + 1));
        if (rows.empty()) co_return;
        after = DirtyRowPosition{rows.back().lastModifiedAt.value_or(0), rows.back().key};

        const qint64 now = m_clock.nowMs();
        PushSettingsRequest request{.resource = resource, .changes = {}};
        request.changes.reserve(qsizetype(rows.size()));
        // The change time of each row as it was read: an ack settles the row
        // only while it still has it, so an edit made during the push stays
        // dirty for the next one.
        QHash<QString, std::optional<qint64>> pushedAt;
        for (const SettingRow& row : rows) {
            request.changes.append(settingChange(row, userId, deviceId, now));
            pushedAt.insert(row.key, row.lastModifiedAt);
        }
        const APIClient::HeaderList noHeaders;
        const PushSettingsResponse answer =
            co_await m_apiClient.performRequest<PushSettingsResponse>(
                QStringLiteral("sync/push"), QStringLiteral("POST"), APIClient::AuthMode::bearer,
                AnyEncodable(request), noHeaders, true, stop);
        checkCancellation(stop);
        SystemLog::log(QStringLiteral("SettingsSyncCoordinator settings push sent=%1 acks=%2")
                           .arg(request.changes.size())
                           .arg(answer.acks.size()));

        co_await handleSettingPushAcks(answer.acks, userId, std::move(pushedAt));
        ++iteration;
        checkCancellation(stop);
        if (iteration == maxRequests) {
            SystemLog::log(QStringLiteral("SettingsSyncCoordinator settings push max-iterations"));
            co_return;
        }
    }
}

QCoro::Task<> SettingsSyncCoordinator::handleSettingPushAcks(
    QList<SyncAckDTO> acks, QString userId, QHash<QString, std::optional<qint64>> pushedAt) {
    // Gathered in the answer's order and written at once; a later ack of the
    // same key replaces an earlier one. Only keys this request carried are
    // settled: another key has no pushed change time to compare, and
    // clearing it could drop a change that has not gone out yet.
    QStringList pks;
    QHash<QString, std::optional<qint64>> settled;
    const auto settle = [&](const QString& key, std::optional<qint64> version) {
        if (!pushedAt.contains(key)) return;
        if (!settled.contains(key)) pks.append(key);
        settled.insert(key, version);
    };
    for (const SyncAckDTO& ack : std::as_const(acks)) {
        if (ack.status == QStringLiteral("accepted") || ack.status == QStringLiteral("conflict")) {
            // A conflict keeps the local value and takes the server's version.
            settle(ack.pk, ack.version);
        } else if (ack.status == QStringLiteral("error") && ack.code == unknownSettingKeyCode) {
            SystemLog::log(QStringLiteral("SettingsSyncCoordinator: unknown key=") +
                           loggableKey(ack.pk) + QStringLiteral(", clearing dirty to avoid loop"));
            settle(ack.pk, std::nullopt);
        } else if (ack.status == QStringLiteral("error") && ack.code &&
                   refusesChangeForGood(*ack.code) && pushedAt.contains(ack.pk)) {
            // Refused for good: set aside, clean without a version.
            SystemLog::log(
                QStringLiteral(
                    "SettingsSyncCoordinator setting set-aside key=%1 reason=refused code=%2")
                    .arg(loggableKey(ack.pk))
                    .arg(*ack.code));
            settle(ack.pk, std::nullopt);
        }
    }
    if (pks.isEmpty()) co_return;

    QHash<QString, qint64> versions;
    QHash<QString, qint64> pushedModifiedAt;
    for (const QString& key : std::as_const(pks)) {
        if (const std::optional<qint64> version = settled.value(key))
            versions.insert(key, *version);
        // A row without a change time has none to compare.
        if (const std::optional<qint64> stamp = pushedAt.value(key))
            pushedModifiedAt.insert(key, *stamp);
    }
    ClipboardPersisting* store = &m_persistence;
    auto clear = [store, userId, pks, versions, pushedModifiedAt] {
        store->clearSettingsDirty(userId, pks, versions, pushedModifiedAt);
        return true;
    };
    co_await runOnWorker<bool>(std::move(clear));
}

}  // namespace corvantile
