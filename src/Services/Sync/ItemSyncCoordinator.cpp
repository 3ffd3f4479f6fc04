/*
 * Synchronises a user's clipboard items and groups with the server over sync/push and sync/pull. A
 * push first migrates local items and runs one-time resets, then repeats passes that fetch dirty
 * rows, send them, and clear each acknowledged row only if it is unchanged since it was sent;
 * dirty images then go one by one to the blob upload manager. A pull pages forward from the stored
 * cursor, upserting records and saving the cursor in one worker step per page, and posts a
 * notification once anything arrived. Every store call runs through runOnWorker, and the stop
 * token is checked around each await.
 */
#include "Services/Sync/ItemSyncCoordinator.h"

#include "Models/Sync/PullGroupsResponse.h"
#include "Models/Sync/PullItemsResponse.h"
#include "Models/Sync/PushGroupsRequest.h"
#include "Models/Sync/PushGroupsResponse.h"
#include "Models/Sync/PushItemsRequest.h"
#include "Models/Sync/PushItemsResponse.h"
#include "Models/Sync/SyncAckDTO.h"
#include "Models/Sync/SyncStateRecord.h"
#include "Models/Sync/SyncWireFormat.h"
#include "Platform/NotificationCenter.h"
#include "Platform/NotificationNames.h"
#include "Platform/SystemLog.h"
#include "Services/Network/APIClient.h"
#include "Services/Network/APITransportError.h"
#include "Services/Network/AnyEncodable.h"
#include "Services/Network/CancellationError.h"
#include "Services/Sync/SyncError.h"
#include "Stores/ClipboardPersisting.h"
#include "Stores/WorkerTask.h"

#include <QDateTime>

namespace corvantile {

namespace {

// Resource names used in request bodies, pull queries, cursor records, operation ids and the
// applied-changes notification.
const QString itemsResource = QStringLiteral("items");
const QString groupsResource = QStringLiteral("groups");

// Throws rather than returns, so a stop requested anywhere unwinds the whole coroutine chain, not
// just the current loop.
void checkCancellation(const std::stop_token& stop) {
    if (stop.stop_requested()) throw CancellationError();
}

// Weight counts only the UTF-8 bytes of the text and the thumbnail bytes; full image data is not
// counted. Example: text "café" weighs 5, because "é" takes two bytes.
qint64 weightOf(const ClipboardItem& item) {
    qint64 weight = 0;
    if (item.textContent) weight += item.textContent->toUtf8().size();
    if (item.thumbnailData) weight += item.thumbnailData->size();
    return weight;
}

// Listeners receive the user id and the resource, items or groups, whose rows changed.
void postApplied(const QString& userId, const QString& resource) {
    NotificationCenter::defaultCenter().post(
        NotificationName::syncDidApplyRemoteChanges,
        SyncDidApplyRemoteChanges{userId, resource}.userInfo());
}

// A server that asks for more pages without moving its cursor would be asked
// the same page for ever.
SyncError stuckCursorError() {
    // Reported as an invalidResponse transport error, so callers treat it like any malformed
    // server answer.
    return SyncError::transport(
        std::make_exception_ptr(APITransportError::of(APITransportError::Kind::invalidResponse)));
}

// Example: pullPath("items", 42) gives "sync/pull?resource=items&since=42&limit=" followed by
// pageSize; since is the cursor of the last stored page.
QString pullPath(const QString& resource, qint64 since) {
    return QStringLiteral("sync/pull?resource=%1&since=%2&limit=%3")
        .arg(resource)
        .arg(since)
        .arg(ItemSyncCoordinator::pageSize);
}

}  // namespace

// The blob upload manager shares this API client and store; the persistence and the API client are
// held by reference and must outlive the coordinator.
ItemSyncCoordinator::ItemSyncCoordinator(ClipboardPersisting& persistence, APIClient& apiClient,
                                         Clock& clock)
    : m_persistence(persistence),
      m_apiClient(apiClient),
      m_blobUploadManager(apiClient, persistence, clock) {}

// ---------------------------------------------------------------- records

std::vector<std::vector<ClipboardItem>> ItemSyncCoordinator::chunkForPush(
    const std::vector<ClipboardItem>& items) {
    // Greedy split that keeps the order of items; an empty input gives no chunks.
    std::vector<std::vector<ClipboardItem>> chunks;
    std::vector<ClipboardItem> current;
    qint64 weight = 0;
    for (const ClipboardItem& item : items) {
        const qint64 itemWeight = weightOf(item);
        // A chunk is closed only when it already holds something, so a single item heavier than
        // chunkWeightLimit still goes out alone. Example: a limit of 100 and weights 60, 50, 30
        // give [60] and [50, 30].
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

// The thumbnail is sent only for an image item and only when it fits within thumbnailLimit;
// otherwise the field stays empty. The operation id is derived from the user, the resource, the
// item id and lastModifiedAt. A missing lastModifiedDeviceId falls back to this device's id.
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

// A group never modified uses its createdAt as the change time, both in the operation id and in
// lastModifiedAt; deletedAt is sent only for a deleted group.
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

// A server record carries no creation time, so createdAt takes its lastModifiedAt. The row is
// stored clean, with the server's version as remoteVersion, because it mirrors the server.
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
    // The store is captured as a pointer and userId by value, so worker lambdas never touch the
    // coroutine frame. Batches of migrationBatchSize run until one migrates nothing; the done flag
    // is then set only if it is not already set.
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

QCoro::Task<> ItemSyncCoordinator::executePush(QString userId, QString deviceId,
                                               std::stop_token stop) {
    ClipboardPersisting* store = &m_persistence;
    co_await migrateLocalItems(userId, stop);

    // Runs once per user: the done flag is written after the reset, so a reset that throws leaves
    // the flag unset and runs again on the next push.
    auto resetNone = [store, userId]() -> std::optional<qint64> {
        if (store->checkBlobNoneResetDone(userId)) return std::nullopt;
        const qint64 count = store->resetNoneImageBlobsForReupload(userId);
        store->markBlobNoneResetDone(userId);
        return count;
    };
    const std::optional<qint64> reset = co_await runOnWorker<std::optional<qint64>>(resetNone);
    // Logged only when at least one row was reset.
    if (reset && *reset >= 1)
        SystemLog::log(QStringLiteral("ItemSyncCoordinator reset-none-blobs count=%1").arg(*reset));

    // Row passes. A pass that marked no row clean ends them: rows the server
    // keeps acknowledging without a version (or refusing) wait for the next
    // push instead of being sent again and again.
    for (;;) {
        checkCancellation(stop);
        auto fetch = [store, userId] { return store->fetchDirtyItems(userId, dirtyItemsPerPass); };
        const std::vector<ClipboardItem> dirty =
            co_await runOnWorker<std::vector<ClipboardItem>>(std::move(fetch));
        SystemLog::log(QStringLiteral("ItemSyncCoordinator item push dirty=%1").arg(dirty.size()));
        if (dirty.empty()) break;

        // Rows marked clean in this pass, summed over every chunk and ack.
        qint64 cleared = 0;
        for (const std::vector<ClipboardItem>& chunk : chunkForPush(dirty)) {
            checkCancellation(stop);
            // Each item's lastModifiedAt as sent, handed to the ack handler so a row edited after
            // this snapshot stays dirty.
            QHash<QString, qint64> pushedModifiedAt;
            for (const ClipboardItem& item : chunk)
                pushedModifiedAt.insert(item.id, item.lastModifiedAt);
            // The chunk is copied into the lambda, so building and encoding the JSON body happen
            // on a worker.
            auto build = [chunk, userId, deviceId] {
                PushItemsRequest request{.resource = itemsResource, .changes = {}};
                request.changes.reserve(qsizetype(chunk.size()));
                for (const ClipboardItem& item : chunk)
                    request.changes.append(itemChange(item, userId, deviceId));
                return request.toJson();
            };
            const QJsonObject body = co_await runOnWorker<QJsonObject>(std::move(build));
            // POST with bearer auth; the stop token lets cancellation abort the request in flight.
            const PushItemsResponse answer = co_await m_apiClient.performRequest<PushItemsResponse>(
                QStringLiteral("sync/push"), QStringLiteral("POST"), APIClient::AuthMode::bearer,
                AnyEncodable(body), {}, true, stop);
            checkCancellation(stop);
            SystemLog::log(QStringLiteral("ItemSyncCoordinator item push sent=%1 acks=%2")
                               .arg(chunk.size())
                               .arg(answer.acks.size()));
            // Acks are handled one after another; an unauthorized error ack throws out of the
            // whole push.
            for (const SyncAckDTO& ack : answer.acks)
                cleared += co_await handlePushAck(ack, userId, pushedModifiedAt);
        }
        // Otherwise the pass repeats, because fetchDirtyItems returns at most dirtyItemsPerPass
        // rows.
        if (cleared == 0) break;
    }

    // Image phase.
    auto reclaim = [store, userId] { return store->reclaimStaleUploadingBlobs(userId); };
    // Its count is only logged; it runs before fetchDirtyImageItems, so that fetch sees whatever
    // it changed.
    const qint64 reclaimed = co_await runOnWorker<qint64>(std::move(reclaim));
    if (reclaimed > 0)
        SystemLog::log(QStringLiteral("ItemSyncCoordinator reclaimed-uploading-blobs count=%1")
                           .arg(reclaimed));
    auto waiting = [store, userId] {
        // At most imageItemsPerPush images per push; the rest wait for a later push.
        return store->fetchDirtyImageItems(userId, imageItemsPerPush);
    };
    std::vector<ClipboardItem> images =
        co_await runOnWorker<std::vector<ClipboardItem>>(std::move(waiting));
    if (images.empty()) co_return;
    co_await uploadBlobs(std::move(images), userId, deviceId, stop);
}

// Parameters are taken by value so they live in the coroutine frame across awaits. Returns how
// many rows this ack marked clean.
QCoro::Task<qint64> ItemSyncCoordinator::handlePushAck(SyncAckDTO ack, QString userId,
                                                       QHash<QString, qint64> pushedModifiedAt) {
    ClipboardPersisting* store = &m_persistence;
    // Only the row as it was pushed is marked clean: a later edit keeps it dirty.
    QHash<QString, qint64> stamp;
    // The stamp holds only this ack's pushed time; a pk that was not in the chunk gets an empty
    // stamp.
    if (const auto pushed = pushedModifiedAt.constFind(ack.pk); pushed != pushedModifiedAt.cend())
        stamp.insert(ack.pk, *pushed);
    const QString pk = ack.pk;

    // An accepted or conflicting ack clears the row only when it carries a version.
    if (ack.status == QStringLiteral("accepted") || ack.status == QStringLiteral("conflict")) {
        qint64 cleared = 0;
        if (ack.version) {
            const qint64 version = *ack.version;
            auto clear = [store, pk, userId, version, stamp] {
                return store->clearDirty({pk}, userId, {{pk, version}}, stamp);
            };
            cleared = co_await runOnWorker<qint64>(std::move(clear));
        }
        // On conflict the server's copy replaces the local row and listeners are told, even when
        // nothing was cleared.
        if (ack.status == QStringLiteral("conflict") && ack.serverItem) {
            const ClipboardItem serverCopy = ack.serverItem->toLocalItem(userId);
            auto upsert = [store, serverCopy] {
                store->upsertRemoteItems({serverCopy});
                return true;
            };
            co_await runOnWorker<bool>(std::move(upsert));
            postApplied(userId, itemsResource);
        }
        co_return cleared;
    }
    // Statuses other than accepted, conflict or error, and errors without a code, leave the row
    // dirty.
    if (ack.status != QStringLiteral("error") || !ack.code) co_return 0;
    if (*ack.code == qint64(SyncErrorCode::unauthorized))
        throw SyncError::of(SyncError::Kind::unauthorized);
    // Only code 40000 is given up; every other code leaves the row for the next push.
    if (*ack.code != 40000) co_return 0;
    // The server will never take this change: give it up, but only as pushed.
    auto giveUp = [store, pk, userId, stamp]() -> qint64 {
        try {
            return store->clearDirty({pk}, userId, {}, stamp);
        } catch (...) {
            return 0;
        }
    };
    co_return co_await runOnWorker<qint64>(std::move(giveUp));
}

// Items are moved into the uploader one by one.
QCoro::Task<> ItemSyncCoordinator::uploadBlobs(std::vector<ClipboardItem> items, QString userId,
                                               QString deviceId, std::stop_token stop) {
    // One upload at a time, in list order; the uploader records every outcome
    // itself and never throws.
    for (ClipboardItem& item : items) {
        // A stop ends the uploads quietly here instead of throwing CancellationError.
        if (stop.stop_requested()) co_return;
        co_await m_blobUploadManager.upload(std::move(item), userId, deviceId, stop);
    }
}

// Groups are not chunked: each pass sends the whole dirty page in one request. Unlike items, a
// conflict ack stores no server copy, and an unauthorized error ack does not throw; the group just
// stays dirty.
QCoro::Task<> ItemSyncCoordinator::executeGroupPush(QString userId, std::stop_token stop) {
    ClipboardPersisting* store = &m_persistence;
    // Marks every group dirty once per user, with the done flag written after the marking.
    auto backfill = [store, userId]() -> std::optional<qint64> {
        if (store->checkGroupsBackfillDone(userId)) return std::nullopt;
        const qint64 marked = store->markAllGroupsDirtyForResync(userId);
        store->markGroupsBackfillDone(userId);
        return marked;
    };
    const std::optional<qint64> marked = co_await runOnWorker<std::optional<qint64>>(backfill);
    if (marked)
        SystemLog::log(QStringLiteral("ItemSyncCoordinator group-backfill marked=%1").arg(*marked));

    for (;;) {
        checkCancellation(stop);
        auto fetch = [store, userId] {
            return store->fetchDirtyGroups(userId, dirtyGroupsPerPass);
        };
        const std::vector<ClipboardGroup> dirty =
            co_await runOnWorker<std::vector<ClipboardGroup>>(std::move(fetch));
        SystemLog::log(QStringLiteral("ItemSyncCoordinator group push dirty=%1").arg(dirty.size()));
        // Nothing dirty remains, so the push is complete.
        if (dirty.empty()) co_return;

        QHash<QString, qint64> pushedModifiedAt;
        PushGroupsRequest request{.resource = groupsResource, .changes = {}};
        for (const ClipboardGroup& group : dirty) {
            request.changes.append(groupChange(group, userId));
            // A group without a change time has no stamp to compare.
            if (group.lastModifiedAt) pushedModifiedAt.insert(group.id, *group.lastModifiedAt);
        }
        const PushGroupsResponse answer = co_await m_apiClient.performRequest<PushGroupsResponse>(
            QStringLiteral("sync/push"), QStringLiteral("POST"), APIClient::AuthMode::bearer,
            AnyEncodable(request), {}, true, stop);
        checkCancellation(stop);
        SystemLog::log(QStringLiteral("ItemSyncCoordinator group push sent=%1 acks=%2")
                           .arg(request.changes.size())
                           .arg(answer.acks.size()));

        qint64 cleared = 0;
        for (const SyncAckDTO& ack : answer.acks) {
            QHash<QString, qint64> stamp;
            if (const auto pushed = pushedModifiedAt.constFind(ack.pk);
                pushed != pushedModifiedAt.cend())
                stamp.insert(ack.pk, *pushed);
            const QString pk = ack.pk;
            if (ack.status == QStringLiteral("accepted") ||
                ack.status == QStringLiteral("conflict")) {
                // An ack without a version leaves the group dirty and adds nothing to cleared.
                if (!ack.version) continue;
                const qint64 version = *ack.version;
                auto clear = [store, pk, userId, version, stamp] {
                    return store->clearGroupDirty(userId, {pk}, {{pk, version}}, stamp);
                };
                cleared += co_await runOnWorker<qint64>(std::move(clear));
            } else if (ack.status == QStringLiteral("error") && ack.code == 40000 &&
                       !userId.isEmpty()) {
                auto giveUp = [store, pk, userId, stamp]() -> qint64 {
                    try {
                        return store->clearGroupDirty(userId, {pk}, {}, stamp);
                    } catch (...) {
                        return 0;
                    }
                };
                cleared += co_await runOnWorker<qint64>(std::move(giveUp));
            }
        }
        // A pass that cleared nothing ends the loop, so groups the server keeps refusing wait for
        // the next push.
        if (cleared == 0) co_return;
    }
}

// ---------------------------------------------------------------- pull

QCoro::Task<> ItemSyncCoordinator::executePull(QString userId, std::stop_token stop) {
    // Local items are migrated before pulling, as in executePush; without a stored cursor the pull
    // starts at 0.
    ClipboardPersisting* store = &m_persistence;
    co_await migrateLocalItems(userId, stop);

    auto readCursor = [store, userId] { return store->fetchSyncCursor(userId, itemsResource); };
    const std::optional<SyncStateRecord> cursor =
        co_await runOnWorker<std::optional<SyncStateRecord>>(std::move(readCursor));
    const qint64 startCursor = cursor ? cursor->lastCursor : 0;
    qint64 since = startCursor;
    bool applied = false;

    for (;;) {
        checkCancellation(stop);
        const PullItemsResponse page = co_await m_apiClient.performRequest<PullItemsResponse>(
            pullPath(itemsResource, since), QStringLiteral("GET"), APIClient::AuthMode::bearer,
            std::nullopt, {}, true, stop);
        checkCancellation(stop);

        // Example: a stored cursor of 500, and the request since=500 answers no items, nextCursor
        // 0 and hasMore false; this looks like a server that lost the user's data, so the backfill
        // below runs once.
        const bool looksEmptied = page.items.isEmpty() && since >= 1 && page.nextCursor == 0 &&
                                  !page.hasMore && startCursor > 0;
        // Saved with the wall-clock time and nextCursor; in the case above the cursor becomes 0,
        // so the next pull starts from the beginning.
        SyncStateRecord written{userId, itemsResource, QDateTime::currentMSecsSinceEpoch(),
                                page.nextCursor};
        // Converting, storing and writing the cursor: one worker step per page.
        auto apply = [store, userId, records = page.items, looksEmptied,
                      written]() -> std::optional<qint64> {
            std::optional<qint64> backfilled;
            if (!records.isEmpty()) {
                std::vector<ClipboardItem> items;
                items.reserve(std::size_t(records.size()));
                for (const ItemRecordDTO& record : records)
                    items.push_back(record.toLocalItem(userId));
                store->upsertRemoteItems(items);
            } else if (looksEmptied && !store->checkItemsBackfillDone(userId)) {
                // The server answers as if it held none of this user's
                // items: send them all again, once.
                backfilled = store->markAllItemsDirtyForResync(userId);
                store->markItemsBackfillDone(userId);
            }
            store->updateSyncCursor(written);
            return backfilled;
        };
        const std::optional<qint64> backfilled =
            co_await runOnWorker<std::optional<qint64>>(std::move(apply));
        // Only pages with items set applied; a backfill alone posts no notification.
        if (!page.items.isEmpty()) applied = true;
        if (backfilled)
            SystemLog::log(QStringLiteral("ItemSyncCoordinator pull empty-dataset marked=%1")
                               .arg(*backfilled));

        if (!page.hasMore) break;
        // The cursor check is reached only when more pages are promised.
        if (page.nextCursor == since) throw stuckCursorError();
        since = page.nextCursor;
    }
    if (applied) postApplied(userId, itemsResource);
}

// The same paging as executePull, but without migration or the empty-dataset backfill.
QCoro::Task<> ItemSyncCoordinator::executeGroupPull(QString userId, std::stop_token stop) {
    ClipboardPersisting* store = &m_persistence;
    auto readCursor = [store, userId] { return store->fetchSyncCursor(userId, groupsResource); };
    const std::optional<SyncStateRecord> cursor =
        co_await runOnWorker<std::optional<SyncStateRecord>>(std::move(readCursor));
    qint64 since = cursor ? cursor->lastCursor : 0;
    bool applied = false;

    for (;;) {
        checkCancellation(stop);
        const PullGroupsResponse page = co_await m_apiClient.performRequest<PullGroupsResponse>(
            pullPath(groupsResource, since), QStringLiteral("GET"), APIClient::AuthMode::bearer,
            std::nullopt, {}, true, stop);
        checkCancellation(stop);

        SyncStateRecord written{userId, groupsResource, QDateTime::currentMSecsSinceEpoch(),
                                page.nextCursor};
        // upsertRemoteGroups also receives the user id; the cursor is written after the groups, in
        // the same worker step.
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
        if (!page.groups.isEmpty()) applied = true;

        if (!page.hasMore) break;
        // A promised next page whose cursor has not moved would loop for ever, so it fails
        // instead.
        if (page.nextCursor == since) throw stuckCursorError();
        since = page.nextCursor;
    }
    // Posted once after the last page, and only when a page carried groups.
    if (applied) postApplied(userId, groupsResource);
}

}  // namespace corvantile
