#pragma once

#include "Account/Blob/BlobUploadManager.h"
#include "Account/Tasks/OwnedTasks.h"
#include "Models/ClipboardGroup.h"
#include "Models/ClipboardItem.h"
#include "Models/Sync/GroupPayloadDTO.h"
#include "Models/Sync/GroupRecordDTO.h"
#include "Models/Sync/ItemPayloadDTO.h"
#include "Models/Sync/PullItemsResponse.h"
#include "Models/Sync/PushItemsResponse.h"
#include "Models/Sync/SyncAckDTO.h"
#include "Models/ThumbnailBounds.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <exception>
#include <optional>
#include <stop_token>
#include <vector>

namespace corvantile {

class APIClient;
class Clock;
class ClipboardPersisting;

// Moves the signed-in user's items and groups between the local store and
// the server: the push sends dirty rows (then the waiting full-size images,
// then groups) and records the acknowledgements; the pull reads the server's
// changes page by page from the stored cursors. The first image whose upload
// finds the image store out of reach ends the image phase of that push; the
// images after it wait for the next push, and the push goes on.
//
// Runs its network waits on the GUI thread; every store call, and building or
// reading large JSON, runs on a worker. A stop request ends the operation at
// the next check with CancellationError, aborts a running request and ends a
// wait at once. Its owner awaits stopTasks() before it destroys it; each
// operation checks its stop after every await before it touches the
// coordinator again (docs/coroutines.md).
class ItemSyncCoordinator {
public:
    static constexpr qint64 migrationBatchSize = 500;
    static constexpr qint64 dirtyItemsPerPass = 100;
    static constexpr qsizetype itemsPerRequest = 100;
    static constexpr qint64 chunkWeightLimit = 524288;
    static constexpr qsizetype thumbnailLimit = ThumbnailBounds::maxBytes;
    static constexpr qint64 imageItemsPerPush = 50;
    static constexpr qint64 dirtyGroupsPerPass = 100;
    static constexpr int pageSize = 500;

    // What an item push that ran to its end leaves for the cycle to report
    // once the rest of the cycle ran: a refusal that kept rows here without
    // holding back anything else (a proxy's refusal of a row's size on the
    // way to the server; the server's refusal of every change while it took
    // the request without changes), or none.
    struct PushOutcome {
        std::exception_ptr failureToReport;
    };

    ItemSyncCoordinator(ClipboardPersisting& persistence, APIClient& apiClient, Clock& clock);

    // Pushes the dirty item rows, then the waiting images; throws every
    // failure that ends the push.
    QCoro::Task<PushOutcome> executePush(QString userId, QString deviceId,
                                         std::stop_token stop = {});
    QCoro::Task<> executeGroupPush(QString userId, std::stop_token stop = {});
    QCoro::Task<> executePull(QString userId, std::stop_token stop = {});
    QCoro::Task<> executeGroupPull(QString userId, std::stop_token stop = {});

    // Stops every operation (and image upload) and returns once none runs.
    QCoro::Task<> stopTasks();

    // Splits one pass's items into requests of at most 100 items and, apart
    // from a single heavier item, at most 524288 bytes of text and thumbnail.
    static std::vector<std::vector<ClipboardItem>> chunkForPush(
        const std::vector<ClipboardItem>& items);
    static ItemPayloadDTO itemChange(const ClipboardItem& item, const QString& userId,
                                     const QString& deviceId);
    static GroupPayloadDTO groupChange(const ClipboardGroup& group, const QString& userId);
    static ClipboardGroup localGroup(const GroupRecordDTO& record, const QString& userId);

private:
    QCoro::Task<> migrateLocalItems(QString userId, std::stop_token stop);
    // One page of items after `since`, of at most `*limit` rows (fewer when
    // an answer was too large for the client), leaving in `*limit` the count
    // for the next page (see pullPageWithin); throws CancellationError once
    // stopped.
    QCoro::Task<PullItemsResponse> pullItemsPage(qint64 since, int* limit, std::stop_token stop);
    // A row whose request, carrying only it, was refused as too large.
    struct RefusedRow {
        QString id;
        qint64 pushedModifiedAt = 0;
        qint64 weight = 0;
        std::exception_ptr refusal;
    };

    // The row passes of the item push; see the set-aside rule in the source.
    // Answers what executePush answers.
    QCoro::Task<PushOutcome> pushRows(QString userId, QString deviceId, std::stop_token stop);
    // Sends one chunk; answers the acks, or nothing with the request's
    // failure in `*refusal`.
    QCoro::Task<std::optional<PushItemsResponse>> sendItems(std::vector<ClipboardItem> chunk,
                                                            QString userId, QString deviceId,
                                                            std::exception_ptr* refusal,
                                                            std::stop_token stop);
    // Asks whether the server takes requests at all; throws the refusal.
    QCoro::Task<> probe(std::stop_token stop);
    QCoro::Task<> setAsideTooLarge(std::vector<RefusedRow> rows, qint64 largestTaken,
                                   QString userId, std::stop_token stop);
    // Applies the acks of one request, in order. The clearings go to the
    // store in one write.
    QCoro::Task<> handlePushAcks(QList<SyncAckDTO> acks, QString userId, QSet<QString> sentIds,
                                 QHash<QString, qint64> pushedModifiedAt);
    QCoro::Task<> uploadBlobs(std::vector<ClipboardItem> items, QString userId, QString deviceId,
                              std::stop_token stop);

    ClipboardPersisting& m_persistence;
    APIClient& m_apiClient;
    BlobUploadManager m_blobUploadManager;
    // Declared last, so that it is destroyed first: the operations' stop is
    // requested while the members they use still stand.
    OwnedTasks m_tasks;
};

}  // namespace corvantile
