#include "Account/Sync/ItemSyncCoordinator.h"

#include "Account/Network/APIClient.h"
#include "Account/Network/AnyEncodable.h"
#include "Account/Sync/SyncCoordinatorSupport.h"
#include "Account/Sync/SyncError.h"
#include "Models/Sync/PullGroupsResponse.h"
#include "Models/Sync/PullItemsResponse.h"
#include "Models/Sync/PushGroupsRequest.h"
#include "Models/Sync/PushGroupsResponse.h"
#include "Models/Sync/PushItemsRequest.h"
#include "Models/Sync/PushItemsResponse.h"
#include "Models/Sync/SyncAckDTO.h"
#include "Models/Sync/SyncStateRecord.h"
#include "Models/Sync/SyncWireFormat.h"
#include "Platform/SystemLog.h"
#include "Platform/WorkerTask.h"
#include "Stores/ClipboardPersisting.h"

#include <QDateTime>

#include <algorithm>
#include <deque>
#include <utility>

namespace corvantile {

namespace {

const QString itemsResource = QStringLiteral("items");
const QString groupsResource = QStringLiteral("groups");

qint64 weightOf(const ClipboardItem& item) {
    qint64 weight = 0;
    if (item.textContent) weight += item.textContent->toUtf8().size();
    if (item.thumbnailData) weight += item.thumbnailData->size();
    return weight;
}

qint64 weightOf(const std::vector<ClipboardItem>& items) {
    qint64 weight = 0;
    for (const ClipboardItem& item : items) weight += weightOf(item);
    return weight;
}

// What one push learns of the server, for the set-aside rule: a row is set
// aside (marked clean without a version, kept on this device) only on
// evidence about that row. Either its ack refuses the change for good
// (refusesChangeForGood), or, by the size rule, the server itself refused a
// request that carried only that row as too large while it took other
// requests of the same push, and the row weighs more than the most this
// program puts in a request of several rows (chunkWeightLimit) and more than
// any request the server took. Only the server's own word counts: a page of
// something on the way (a proxy's 413) says nothing of what the server takes.
// A refusal of every request with changes says nothing about the rows either:
// every row stays dirty and none is set aside. When the server refuses the
// request without changes too, it takes nothing now and the push fails; when
// it takes that one, it still serves the rest of the cycle, which goes on and
// reports the refusal at its end (one row it keeps refusing must not hold
// back what other devices made). Any other refusal of a row keeps it dirty
// for the next push.
class PushEvidence {
public:
    // The server answered a request carrying changes of this weight.
    void tookChanges(qint64 weight) {
        m_taken = true;
        m_changesTaken = true;
        m_largestTakenWeight = std::max(m_largestTakenWeight, weight);
    }
    // The server answered the request without changes.
    void tookProbe() { m_taken = true; }
    bool taken() const { return m_taken; }
    bool changesTaken() const { return m_changesTaken; }
    qint64 largestTakenWeight() const { return m_largestTakenWeight; }

private:
    bool m_taken = false;
    bool m_changesTaken = false;
    qint64 m_largestTakenWeight = 0;
};

// A row id as the log shows it: the server's text, so only a bounded run of
// printable ASCII.
QString loggableId(const QString& id) {
    QString shown = id.left(64);
    for (QChar& c : shown)
        if (c.unicode() < 0x20 || c.unicode() > 0x7e) c = u'?';
    return shown;
}

// The clearings one push answer asks for, gathered in the answer's order so
// that they reach the store in one write instead of one write per ack. A
// later ack for the same row replaces an earlier one, which leaves the row as
// applying them one by one would. Only rows sent in the request are cleared:
// a row the request did not carry has no pushed stamp to compare, and
// clearing it could drop a change that has not gone out yet.
class AckClearing {
public:
    struct Batch {
        QStringList ids;
        QHash<QString, qint64> versions;
        QHash<QString, qint64> pushedModifiedAt;
        // Only give-ups: a failed write leaves the rows dirty, which is
        // harmless, so it does not fail the push.
        bool givesUpOnly = true;
    };

    AckClearing(QSet<QString> sentIds, QHash<QString, qint64> pushedModifiedAt)
        : m_sentIds(std::move(sentIds)), m_pushedModifiedAt(std::move(pushedModifiedAt)) {}

    // Clean, with the server's version as the row's remote version.
    void accept(const QString& id, qint64 version) {
        if (!add(id)) return;
        m_batch.versions.insert(id, version);
        m_accepted.insert(id);
    }

    // Clean without a version: the server will never take this change.
    // Answers whether the row was one the request carried.
    bool giveUp(const QString& id) {
        if (!add(id)) return false;
        m_batch.versions.remove(id);
        m_accepted.remove(id);
        return true;
    }

    Batch take() {
        Batch batch = std::move(m_batch);
        batch.givesUpOnly = m_accepted.isEmpty();
        for (const QString& id : std::as_const(batch.ids)) {
            const auto stamp = m_pushedModifiedAt.constFind(id);
            if (stamp != m_pushedModifiedAt.cend()) batch.pushedModifiedAt.insert(id, *stamp);
        }
        m_batch = Batch{};
        m_queued.clear();
        m_accepted.clear();
        return batch;
    }

private:
    bool add(const QString& id) {
        if (!m_sentIds.contains(id)) return false;
        if (!m_queued.contains(id)) {
            m_queued.insert(id);
            m_batch.ids.append(id);
        }
        return true;
    }

    QSet<QString> m_sentIds;
    QHash<QString, qint64> m_pushedModifiedAt;
    Batch m_batch;
    QSet<QString> m_queued;
    QSet<QString> m_accepted;
};

// Writes a batch of item clearings; answers how many rows became clean.
QCoro::Task<qint64> clearItems(ClipboardPersisting* store, QString userId,
                               AckClearing::Batch batch) {
    if (batch.ids.isEmpty()) co_return 0;
    auto clear = [store, userId, batch]() -> qint64 {
        try {
            return store->clearDirty(batch.ids, userId, batch.versions, batch.pushedModifiedAt);
        } catch (...) {
            if (batch.givesUpOnly) return 0;
            throw;
        }
    };
    co_return co_await runOnWorker<qint64>(std::move(clear));
}

// Writes a batch of group clearings; answers how many rows became clean.
QCoro::Task<qint64> clearGroups(ClipboardPersisting* store, QString userId,
                                AckClearing::Batch batch) {
    if (batch.ids.isEmpty()) co_return 0;
    auto clear = [store, userId, batch]() -> qint64 {
        try {
            return store->clearGroupDirty(userId, batch.ids, batch.versions,
                                          batch.pushedModifiedAt);
        } catch (...) {
            if (batch.givesUpOnly) return 0;
            throw;
        }
    };
    co_return co_await runOnWorker<qint64>(std::move(clear));
}

}  // namespace

ItemSyncCoordinator::ItemSyncCoordinator(ClipboardPersisting& persistence, APIClient& apiClient,
                                         Clock& clock)
    : m_persistence(persistence),
      m_apiClient(apiClient),
      m_blobUploadManager(apiClient, persistence, clock) {}

QCoro::Task<> ItemSyncCoordinator::stopTasks() {
    // The uploads are stopped through their operations' tokens; the
    // uploader's own wait is the last one.
    BlobUploadManager* uploads = &m_blobUploadManager;
    co_await m_tasks.stopAndWait();
    co_await uploads->stopTasks();
}

// ---------------------------------------------------------------- records

std::vector<std::vector<ClipboardItem>> ItemSyncCoordinator::chunkForPush(
    const std::vector<ClipboardItem>& items) {
    std::vector<std::vector<ClipboardItem>> chunks;
    std::vector<ClipboardItem> current;
    qint64 weight = 0;
    for (const ClipboardItem& item : items) {
        const qint64 itemWeight = weightOf(item);
        if (!current.empty() && (weight + itemWeight > chunkWeightLimit ||
                                 qsizetype(current.size()) >= itemsPerRequest)) {
            chunks.push_back(std::move(current));
            current.clear();
            weight = 0;
        }
        current.push_back(item);
        weight += itemWeight;
    }
    if (!current.empty()) chunks.push_back(std::move(current));
    return chunks;
}

ItemPayloadDTO ItemSyncCoordinator::itemChange(const ClipboardItem& item, const QString& userId,
                                               const QString& deviceId) {
    const bool isImage = item.contentType == ContentType::image;
    std::optional<QString> thumbnail;
    if (isImage && item.thumbnailData && item.thumbnailData->size() <= thumbnailLimit)
        thumbnail = encodeBase64(*item.thumbnailData);
    return ItemPayloadDTO{
        .clientOpId = syncOperationId(userId, itemsResource, item.id, item.lastModifiedAt),
        .itemId = item.id,
        .groupId = item.groupId,
        .contentType = isImage ? QStringLiteral("image") : QStringLiteral("text"),
        .textContent = item.textContent,
        .thumbnailB64 = thumbnail,
        .sourceFileName = item.sourceFileName,
        .sourceAppBundleId = item.sourceAppBundleId,
        .visibilityType = wireVisibility(item.visibilityType),
        .sortOrder = item.sortOrder,
        .createdDeviceOs = item.createdDeviceOS,
        .createdDeviceId = item.createdDeviceId,
        .lastModifiedDeviceOs = item.lastModifiedDeviceOS,
        .lastModifiedDeviceId = item.lastModifiedDeviceId.value_or(deviceId),
        .lastModifiedAt = item.lastModifiedAt,
        .isDeleted = item.isDeleted == 1,
        .deletedAt = item.deletedAt,
    };
}

GroupPayloadDTO ItemSyncCoordinator::groupChange(const ClipboardGroup& group,
                                                 const QString& userId) {
    const qint64 changedAt = group.lastModifiedAt.value_or(group.createdAt);
    const bool deleted = group.isDeleted == 1;
    return GroupPayloadDTO{
        .clientOpId = syncOperationId(userId, groupsResource, group.id, changedAt),
        .groupId = group.id,
        .name = group.name,
        .colorHex = group.color,
        .sortOrder = group.sortOrder,
        .isSystem = group.isSystem,
        .lastModifiedDeviceId = group.lastModifiedDeviceId,
        .lastModifiedAt = changedAt,
        .isDeleted = deleted,
        .deletedAt = deleted ? group.deletedAt : std::nullopt,
    };
}

ClipboardGroup ItemSyncCoordinator::localGroup(const GroupRecordDTO& record,
                                               const QString& userId) {
    ClipboardGroup group;
    group.id = record.groupId;
    group.userId = userId;
    group.name = record.name;
    group.isSystem = record.isSystem;
    group.sortOrder = record.sortOrder;
    group.createdAt = record.lastModifiedAt;
    group.color = record.colorHex;
    group.lastModifiedAt = record.lastModifiedAt;
    group.lastModifiedDeviceId = record.lastModifiedDeviceId;
    group.dirty = 0;
    group.isDeleted = record.isDeleted ? 1 : 0;
    group.deletedAt = record.deletedAt;
    group.remoteVersion = record.version;
    return group;
}

// ---------------------------------------------------------------- push

QCoro::Task<> ItemSyncCoordinator::migrateLocalItems(QString userId, std::stop_token stop) {
    ClipboardPersisting* store = &m_persistence;
    for (;;) {
        checkCancellation(stop);
        auto migrate = [store, userId] {
            return store->migrateLocalItems(userId, migrationBatchSize);
        };
        if (co_await runOnWorker<qint64>(std::move(migrate)) == 0) break;
    }
    auto mark = [store, userId] {
        if (!store->checkMigrationDone(userId)) store->markMigrationDone(userId);
        return true;
    };
    co_await runOnWorker<bool>(std::move(mark));
}

QCoro::Task<ItemSyncCoordinator::PushOutcome> ItemSyncCoordinator::executePush(
    QString userId, QString deviceId, std::stop_token callerStop) {
    const OwnedTasks::Ticket task = m_tasks.enter(callerStop);
    const std::stop_token& stop = task.token();
    ClipboardPersisting* store = &m_persistence;
    co_await migrateLocalItems(userId, stop);
    checkCancellation(stop);

    auto resetNone = [store, userId]() -> std::optional<qint64> {
        if (store->checkBlobNoneResetDone(userId)) return std::nullopt;
        const qint64 count = store->resetNoneImageBlobsForReupload(userId);
        store->markBlobNoneResetDone(userId);
        return count;
    };
    const std::optional<qint64> reset = co_await runOnWorker<std::optional<qint64>>(resetNone);
    checkCancellation(stop);
    if (reset && *reset >= 1)
        SystemLog::log(QStringLiteral("ItemSyncCoordinator reset-none-blobs count=%1").arg(*reset));

    QCoro::Task<PushOutcome> rows = pushRows(userId, deviceId, stop);
    const PushOutcome outcome = co_await std::move(rows);
    checkCancellation(stop);

    // Image phase.
    auto reclaim = [store, userId] { return store->reclaimStaleUploadingBlobs(userId); };
    const qint64 reclaimed = co_await runOnWorker<qint64>(std::move(reclaim));
    checkCancellation(stop);
    if (reclaimed > 0)
        SystemLog::log(QStringLiteral("ItemSyncCoordinator reclaimed-uploading-blobs count=%1")
                           .arg(reclaimed));
    auto waiting = [store, userId] {
        return store->fetchDirtyImageItems(userId, imageItemsPerPush);
    };
    std::vector<ClipboardItem> images =
        co_await runOnWorker<std::vector<ClipboardItem>>(std::move(waiting));
    checkCancellation(stop);
    if (!images.empty()) co_await uploadBlobs(std::move(images), userId, deviceId, stop);
    co_return outcome;
}

QCoro::Task<ItemSyncCoordinator::PushOutcome> ItemSyncCoordinator::pushRows(QString userId,
                                                                            QString deviceId,
                                                                            std::stop_token stop) {
    ClipboardPersisting* store = &m_persistence;
    PushEvidence evidence;
    // Rows refused alone for their size by the server; whether it takes
    // requests larger than they are is known only at the end.
    std::vector<RefusedRow> tooLarge;
    // The server's own refusal of a row alone that keeps it dirty: the push
    // fails with it when the server took no request with changes.
    std::exception_ptr refusedByTheServer;
    // A refusal of a row alone by something on the way: the row stays dirty,
    // the rest of the cycle goes on, and the cycle reports it at its end.
    std::exception_ptr refusedOnTheWay;
    // Each pass reads the next rows after the last one read: every dirty row
    // goes out once per push, and a row that stays dirty (refused for now,
    // acknowledged without a version, or not at all) waits for the next push
    // without holding back the rows after it.
    std::optional<DirtyRowPosition> after;
    for (;;) {
        checkCancellation(stop);
        auto fetch = [store, userId, after] {
            return store->fetchDirtyItems(userId, dirtyItemsPerPass, after);
        };
        const std::vector<ClipboardItem> dirty =
            co_await runOnWorker<std::vector<ClipboardItem>>(std::move(fetch));
        checkCancellation(stop);
        SystemLog::log(QStringLiteral("ItemSyncCoordinator item push dirty=%1").arg(dirty.size()));
        if (dirty.empty()) break;
        after = DirtyRowPosition{dirty.back().lastModifiedAt, dirty.back().id};

        std::deque<std::vector<ClipboardItem>> chunks;
        for (std::vector<ClipboardItem>& chunk : chunkForPush(dirty))
            chunks.push_back(std::move(chunk));
        while (!chunks.empty()) {
            const std::vector<ClipboardItem> chunk = std::move(chunks.front());
            chunks.pop_front();
            checkCancellation(stop);
            std::exception_ptr refusal;
            std::optional<PushItemsResponse> answer =
                co_await sendItems(chunk, userId, deviceId, &refusal, stop);
            checkCancellation(stop);
            if (answer) {
                evidence.tookChanges(weightOf(chunk));
                SystemLog::log(QStringLiteral("ItemSyncCoordinator item push sent=%1 acks=%2")
                                   .arg(chunk.size())
                                   .arg(answer->acks.size()));
                QSet<QString> sentIds;
                QHash<QString, qint64> pushedModifiedAt;
                for (const ClipboardItem& item : chunk) {
                    sentIds.insert(item.id);
                    pushedModifiedAt.insert(item.id, item.lastModifiedAt);
                }
                co_await handlePushAcks(std::move(answer->acks), userId, std::move(sentIds),
                                        std::move(pushedModifiedAt));
                checkCancellation(stop);
                continue;
            }
            const RequestRefusal kind = requestRefusalOf(refusal);
            if (kind == RequestRefusal::notAboutTheChanges) std::rethrow_exception(refusal);
            if (chunk.size() > 1) {
                // Each half goes on its own, down to the single change: the
                // others go out beside one the server does not take.
                SystemLog::log(QStringLiteral("ItemSyncCoordinator item push split count=%1 %2")
                                   .arg(chunk.size())
                                   .arg(requestRefusalLogText(refusal)));
                const auto middle = chunk.begin() + std::ptrdiff_t(chunk.size() / 2);
                chunks.emplace_front(middle, chunk.end());
                chunks.emplace_front(chunk.begin(), middle);
                continue;
            }
            const ClipboardItem& only = chunk.front();
            const qint64 weight = weightOf(only);
            if (kind == RequestRefusal::tooLarge && weight > chunkWeightLimit) {
                tooLarge.push_back(RefusedRow{only.id, only.lastModifiedAt, weight, refusal});
                continue;
            }
            // A change refused whole: the server's state, or the way's,
            // unless the server takes other requests.
            if (!evidence.taken()) {
                co_await probe(stop);
                checkCancellation(stop);
                evidence.tookProbe();
            }
            if (kind == RequestRefusal::tooLargeOnTheWay) {
                SystemLog::log(
                    QStringLiteral("ItemSyncCoordinator item push refused-on-the-way id=%1 %2")
                        .arg(loggableId(only.id), requestRefusalLogText(refusal)));
                refusedOnTheWay = refusal;
                continue;
            }
            SystemLog::log(QStringLiteral("ItemSyncCoordinator item push refused-for-now id=%1 %2")
                               .arg(loggableId(only.id), requestRefusalLogText(refusal)));
            refusedByTheServer = refusal;
        }
    }
    PushOutcome outcome;
    // The server took the request without changes but none with changes: no
    // row is set aside on its word, and every row waits for the next push.
    // The rest of the cycle (the images, groups, settings and the pull) goes
    // on, and the cycle fails with this refusal at its end.
    if (refusedByTheServer && !evidence.changesTaken()) {
        SystemLog::log(QStringLiteral("ItemSyncCoordinator item push every-change-refused %1")
                           .arg(requestRefusalLogText(refusedByTheServer)));
        outcome.failureToReport = refusedByTheServer;
        co_return outcome;
    }
    if (!tooLarge.empty()) {
        if (!evidence.taken()) {
            co_await probe(stop);
            checkCancellation(stop);
            evidence.tookProbe();
        }
        co_await setAsideTooLarge(std::move(tooLarge), evidence.largestTakenWeight(), userId, stop);
    }
    outcome.failureToReport = refusedOnTheWay;
    co_return outcome;
}

QCoro::Task<std::optional<PushItemsResponse>> ItemSyncCoordinator::sendItems(
    std::vector<ClipboardItem> chunk, QString userId, QString deviceId, std::exception_ptr* refusal,
    std::stop_token stop) {
    auto build = [chunk = std::move(chunk), userId, deviceId] {
        PushItemsRequest request{.resource = itemsResource, .changes = {}};
        request.changes.reserve(qsizetype(chunk.size()));
        for (const ClipboardItem& item : chunk)
            request.changes.append(itemChange(item, userId, deviceId));
        return request.toJson();
    };
    const QJsonObject body = co_await runOnWorker<QJsonObject>(std::move(build));
    checkCancellation(stop);
    const APIClient::HeaderList noHeaders;
    try {
        co_return co_await m_apiClient.performRequest<PushItemsResponse>(
            QStringLiteral("sync/push"), QStringLiteral("POST"), APIClient::AuthMode::bearer,
            AnyEncodable(body), noHeaders, true, stop);
    } catch (...) {
        *refusal = std::current_exception();
    }
    co_return std::nullopt;
}

QCoro::Task<> ItemSyncCoordinator::probe(std::stop_token stop) {
    // An item push without changes: answered, it shows that the server takes
    // requests; refused, the push ends with its refusal and every row waits.
    const PushItemsRequest empty{.resource = itemsResource, .changes = {}};
    const APIClient::HeaderList noHeaders;
    const PushItemsResponse answer = co_await m_apiClient.performRequest<PushItemsResponse>(
        QStringLiteral("sync/push"), QStringLiteral("POST"), APIClient::AuthMode::bearer,
        AnyEncodable(empty), noHeaders, true, stop);
    SystemLog::log(
        QStringLiteral("ItemSyncCoordinator item push probe acks=%1").arg(answer.acks.size()));
}

QCoro::Task<> ItemSyncCoordinator::setAsideTooLarge(std::vector<RefusedRow> rows,
                                                    qint64 largestTaken, QString userId,
                                                    std::stop_token stop) {
    ClipboardPersisting* store = &m_persistence;
    for (const RefusedRow& row : rows) {
        // A server that took a request as heavy refused this one for another
        // reason: the row waits for the next push.
        if (row.weight <= largestTaken) {
            SystemLog::log(QStringLiteral("ItemSyncCoordinator item push refused-for-now id=%1 %2")
                               .arg(loggableId(row.id), requestRefusalLogText(row.refusal)));
            continue;
        }
        SystemLog::log(
            QStringLiteral("ItemSyncCoordinator item set-aside id=%1 reason=too-large bytes=%2 "
                           "largest-taken=%3 %4")
                .arg(loggableId(row.id))
                .arg(row.weight)
                .arg(largestTaken)
                .arg(requestRefusalLogText(row.refusal)));
        // Only as it was pushed: an edit made meanwhile keeps it dirty.
        AckClearing clearing({row.id}, {{row.id, row.pushedModifiedAt}});
        clearing.giveUp(row.id);
        co_await clearItems(store, userId, clearing.take());
        checkCancellation(stop);
    }
}

QCoro::Task<> ItemSyncCoordinator::handlePushAcks(QList<SyncAckDTO> acks, QString userId,
                                                  QSet<QString> sentIds,
                                                  QHash<QString, qint64> pushedModifiedAt) {
    ClipboardPersisting* store = &m_persistence;
    // Only a row as it was pushed is marked clean: a later edit keeps it dirty.
    AckClearing clearing(std::move(sentIds), std::move(pushedModifiedAt));
    for (const SyncAckDTO& ack : std::as_const(acks)) {
        if (ack.status == QStringLiteral("accepted") || ack.status == QStringLiteral("conflict")) {
            if (ack.version) clearing.accept(ack.pk, *ack.version);
            if (ack.status != QStringLiteral("conflict") || !ack.serverItem) continue;
            // The server's copy replaces a clean row only: the clearings so
            // far go first.
            co_await clearItems(store, userId, clearing.take());
            const ClipboardItem serverCopy = ack.serverItem->toLocalItem(userId);
            auto upsert = [store, serverCopy] {
                store->upsertRemoteItems({serverCopy});
                return true;
            };
            co_await runOnWorker<bool>(std::move(upsert));
            postRemoteChangesApplied(userId, itemsResource);
            continue;
        }
        if (ack.status != QStringLiteral("error") || !ack.code) continue;
        if (*ack.code == qint64(SyncErrorCode::unauthorized)) {
            // The acks before this one still count.
            co_await clearItems(store, userId, clearing.take());
            throw SyncError::of(SyncError::Kind::unauthorized);
        }
        // The server will never take this change: set it aside, but only as
        // pushed. Every other code keeps the row dirty.
        if (refusesChangeForGood(*ack.code) && clearing.giveUp(ack.pk))
            SystemLog::log(
                QStringLiteral("ItemSyncCoordinator item set-aside id=%1 reason=refused code=%2")
                    .arg(loggableId(ack.pk))
                    .arg(*ack.code));
    }
    co_await clearItems(store, userId, clearing.take());
}

QCoro::Task<> ItemSyncCoordinator::uploadBlobs(std::vector<ClipboardItem> items, QString userId,
                                               QString deviceId, std::stop_token stop) {
    // One upload at a time, in the queue's order (images never tried, then
    // those tried longest ago); the uploader records every outcome itself,
    // the time of each try too, and never throws. An image that ends a phase
    // has just been tried: the next phases try it after all the others.
    for (std::size_t next = 0; next < items.size(); ++next) {
        if (stop.stop_requested()) co_return;
        const BlobUploadManager::Outcome outcome =
            co_await m_blobUploadManager.upload(std::move(items[next]), userId, deviceId, stop);
        if (stop.stop_requested() || outcome == BlobUploadManager::Outcome::stopped) co_return;
        if (outcome != BlobUploadManager::Outcome::storeUnreachable) continue;
        // The next image would fail the same way: the rest of this phase
        // waits for the next push, untouched, and the groups, the settings
        // and the pull go on.
        SystemLog::log(QStringLiteral("ItemSyncCoordinator image phase ended waiting=%1")
                           .arg(items.size() - next - 1));
        co_return;
    }
}

QCoro::Task<> ItemSyncCoordinator::executeGroupPush(QString userId, std::stop_token callerStop) {
    const OwnedTasks::Ticket task = m_tasks.enter(callerStop);
    const std::stop_token& stop = task.token();
    ClipboardPersisting* store = &m_persistence;
    auto backfill = [store, userId]() -> std::optional<qint64> {
        if (store->checkGroupsBackfillDone(userId)) return std::nullopt;
        const qint64 marked = store->markAllGroupsDirtyForResync(userId);
        store->markGroupsBackfillDone(userId);
        return marked;
    };
    const std::optional<qint64> marked = co_await runOnWorker<std::optional<qint64>>(backfill);
    checkCancellation(stop);
    if (marked)
        SystemLog::log(QStringLiteral("ItemSyncCoordinator group-backfill marked=%1").arg(*marked));

    // As the item push: each pass reads on after the last group read, so a
    // group that stays dirty waits for the next push behind none of the rest.
    std::optional<DirtyRowPosition> after;
    for (;;) {
        checkCancellation(stop);
        auto fetch = [store, userId, after] {
            return store->fetchDirtyGroups(userId, dirtyGroupsPerPass, after);
        };
        const std::vector<ClipboardGroup> dirty =
            co_await runOnWorker<std::vector<ClipboardGroup>>(std::move(fetch));
        checkCancellation(stop);
        SystemLog::log(QStringLiteral("ItemSyncCoordinator group push dirty=%1").arg(dirty.size()));
        if (dirty.empty()) co_return;
        after = DirtyRowPosition{dirty.back().lastModifiedAt.value_or(dirty.back().createdAt),
                                 dirty.back().id};

        QSet<QString> sentIds;
        QHash<QString, qint64> pushedModifiedAt;
        PushGroupsRequest request{.resource = groupsResource, .changes = {}};
        for (const ClipboardGroup& group : dirty) {
            request.changes.append(groupChange(group, userId));
            sentIds.insert(group.id);
            // The time the change carries: a group never changed since it was
            // made is compared by its creation time, so an edit made while its
            // first push is in flight keeps it dirty too.
            pushedModifiedAt.insert(group.id, group.lastModifiedAt.value_or(group.createdAt));
        }
        const APIClient::HeaderList noHeaders;
        const PushGroupsResponse answer = co_await m_apiClient.performRequest<PushGroupsResponse>(
            QStringLiteral("sync/push"), QStringLiteral("POST"), APIClient::AuthMode::bearer,
            AnyEncodable(request), noHeaders, true, stop);
        checkCancellation(stop);
        SystemLog::log(QStringLiteral("ItemSyncCoordinator group push sent=%1 acks=%2")
                           .arg(request.changes.size())
                           .arg(answer.acks.size()));

        AckClearing clearing(std::move(sentIds), std::move(pushedModifiedAt));
        for (const SyncAckDTO& ack : answer.acks) {
            if (ack.status == QStringLiteral("accepted") ||
                ack.status == QStringLiteral("conflict")) {
                if (ack.version) clearing.accept(ack.pk, *ack.version);
            } else if (ack.status == QStringLiteral("error") && ack.code &&
                       refusesChangeForGood(*ack.code) && !userId.isEmpty() &&
                       clearing.giveUp(ack.pk)) {
                SystemLog::log(
                    QStringLiteral(
                        "ItemSyncCoordinator group set-aside id=%1 reason=refused code=%2")
                        .arg(loggableId(ack.pk))
                        .arg(*ack.code));
            }
        }
        co_await clearGroups(store, userId, clearing.take());
        checkCancellation(stop);
    }
}

// ---------------------------------------------------------------- pull

namespace {

// The local items of a pulled page. Each record goes as soon as its item is
// made, and the items are handed on whole: an item shares its record's text,
// so a text of tens of megabytes is then held by the item alone, which the
// store lets go of as soon as it has sealed it.
std::vector<ClipboardItem> takeLocalItems(QList<ItemRecordDTO> records, const QString& userId) {
    std::vector<ClipboardItem> items;
    items.reserve(std::size_t(records.size()));
    for (ItemRecordDTO& record : records) {
        items.push_back(record.toLocalItem(userId));
        record = ItemRecordDTO();
    }
    return items;
}

}  // namespace

QCoro::Task<> ItemSyncCoordinator::executePull(QString userId, std::stop_token callerStop) {
    const OwnedTasks::Ticket task = m_tasks.enter(callerStop);
    const std::stop_token& stop = task.token();
    ClipboardPersisting* store = &m_persistence;
    co_await migrateLocalItems(userId, stop);
    checkCancellation(stop);

    auto readCursor = [store, userId] { return store->fetchSyncCursor(userId, itemsResource); };
    const std::optional<SyncStateRecord> cursor =
        co_await runOnWorker<std::optional<SyncStateRecord>>(std::move(readCursor));
    const qint64 startCursor = cursor ? cursor->lastCursor : 0;
    qint64 since = startCursor;
    bool applied = false;
    // Smaller after a page too large for the client, and back up page by page.
    int limit = pageSize;

    checkCancellation(stop);
    PullItemsResponse page = co_await pullItemsPage(since, &limit, stop);
    for (;;) {
        const bool hasItems = !page.items.isEmpty();
        const bool looksEmptied =
            !hasItems && since >= 1 && page.nextCursor == 0 && !page.hasMore && startCursor > 0;
        SyncStateRecord written{userId, itemsResource, QDateTime::currentMSecsSinceEpoch(),
                                page.nextCursor};
        // Converting, storing and writing the cursor: one worker step per page.
        // The records go to the worker whole, so that they are freed there
        // too: a page of thumbnails is megabytes of memory.
        auto apply = [store, userId, records = std::move(page.items), looksEmptied,
                      written]() mutable -> std::optional<qint64> {
            std::optional<qint64> backfilled;
            if (!records.isEmpty()) {
                store->upsertRemoteItems(takeLocalItems(std::move(records), userId));
            } else if (looksEmptied && !store->checkItemsBackfillDone(userId)) {
                // The server answers as if it held none of this user's
                // items: send them all again, once.
                backfilled = store->markAllItemsDirtyForResync(userId);
                store->markItemsBackfillDone(userId);
            }
            store->updateSyncCursor(written);
            return backfilled;
        };
        QCoro::Task<std::optional<qint64>> applying =
            runOnWorker<std::optional<qint64>>(std::move(apply));

        // While this page is stored, the next one is asked for: its cursor
        // is already known. Whatever happens to that request, this page is
        // stored (rows and cursor) before the pull goes on or ends.
        const bool more = page.hasMore;
        const bool stuck = more && page.nextCursor == since;
        std::optional<PullItemsResponse> next;
        std::exception_ptr failure;
        if (more && !stuck) {
            since = page.nextCursor;
            try {
                checkCancellation(stop);
                next = co_await pullItemsPage(since, &limit, stop);
            } catch (...) {
                failure = std::current_exception();
            }
        }
        const std::optional<qint64> backfilled = co_await std::move(applying);
        checkCancellation(stop);
        if (hasItems) applied = true;
        if (backfilled)
            SystemLog::log(QStringLiteral("ItemSyncCoordinator pull empty-dataset marked=%1")
                               .arg(*backfilled));

        if (failure) std::rethrow_exception(failure);
        if (!more) break;
        if (stuck) throw stuckPullCursorError();
        page = std::move(*next);
    }
    if (applied) postRemoteChangesApplied(userId, itemsResource);
}

QCoro::Task<PullItemsResponse> ItemSyncCoordinator::pullItemsPage(qint64 since, int* limit,
                                                                  std::stop_token stop) {
    return pullPageWithin<PullItemsResponse>(m_apiClient, itemsResource, since, limit, pageSize,
                                             QStringLiteral("ItemSyncCoordinator"), stop);
}

QCoro::Task<> ItemSyncCoordinator::executeGroupPull(QString userId, std::stop_token callerStop) {
    const OwnedTasks::Ticket task = m_tasks.enter(callerStop);
    const std::stop_token& stop = task.token();
    ClipboardPersisting* store = &m_persistence;
    auto readCursor = [store, userId] { return store->fetchSyncCursor(userId, groupsResource); };
    const std::optional<SyncStateRecord> cursor =
        co_await runOnWorker<std::optional<SyncStateRecord>>(std::move(readCursor));
    checkCancellation(stop);
    qint64 since = cursor ? cursor->lastCursor : 0;
    bool applied = false;
    int limit = pageSize;

    for (;;) {
        checkCancellation(stop);
        const QString logName = QStringLiteral("ItemSyncCoordinator");
        const PullGroupsResponse page = co_await pullPageWithin<PullGroupsResponse>(
            m_apiClient, groupsResource, since, &limit, pageSize, logName, stop);
        checkCancellation(stop);

        SyncStateRecord written{userId, groupsResource, QDateTime::currentMSecsSinceEpoch(),
                                page.nextCursor};
        auto apply = [store, userId, records = page.groups, written] {
            if (!records.isEmpty()) {
                std::vector<ClipboardGroup> groups;
                groups.reserve(std::size_t(records.size()));
                for (const GroupRecordDTO& record : records)
                    groups.push_back(localGroup(record, userId));
                store->upsertRemoteGroups(groups, userId);
            }
            store->updateSyncCursor(written);
            return true;
        };
        co_await runOnWorker<bool>(std::move(apply));
        checkCancellation(stop);
        if (!page.groups.isEmpty()) applied = true;

        if (!page.hasMore) break;
        if (page.nextCursor == since) throw stuckPullCursorError();
        since = page.nextCursor;
    }
    if (applied) postRemoteChangesApplied(userId, groupsResource);
}

}  // namespace corvantile
