#include "Services/History/CaptureAdd.h"

#include "Models/DeviceInfo.h"
#include "Platform/NotificationCenter.h"
#include "Platform/NotificationNames.h"
#include "Services/History/HistoryStoreFailure.h"

#include <QDateTime>

namespace corvantile {

namespace {
bool hasTitle(const ClipboardItem& item) {
    return item.sourceFileName && !item.sourceFileName->isEmpty();
}
}  // namespace

CaptureAdd::Outcome CaptureAdd::perform(const Request& request) {
    const ClipboardItem& item = request.item;
    // A failed look-up counts as no duplicate.
    std::optional<ClipboardItem> duplicate;
    if (request.ignoresDuplicateEntries) {
        try {
            duplicate = request.persistence->findDuplicate(request.duplicateKey, item.groupId,
                                                           request.userId);
        } catch (const std::exception&) {
            duplicate.reset();
        }
    }
    // A duplicate whose content does not open is none either: promoted, it
    // would keep this copy from being saved and put a card first that shows
    // nothing of it.
    if (duplicate && duplicate->contentUnreadable) duplicate.reset();
    // Decide; the first matching case wins.
    if (!duplicate) {
        return storeNewItem(request, std::nullopt);
    }
    if (request.editingItemId && duplicate->id == *request.editingItemId) {
        return storeNewItem(request, std::nullopt);
    }
    if (item.groupId == request.temporaryGroupId) {
        return promoteDuplicate(request, *duplicate);
    }
    if (!hasTitle(*duplicate) && duplicate->visibilityType == VisibilityType::public_) {
        try {
            request.persistence->softDeleteItem(duplicate->id, duplicate->userId);
        } catch (const std::exception&) {
            // The new item is stored all the same; the old one stays beside it.
        }
        return storeNewItem(request, duplicate->id);
    }
    // A titled or protected duplicate keeps its place; the new copy is dropped.
    return {};
}

CaptureAdd::Outcome CaptureAdd::storeNewItem(const Request& request,
                                             std::optional<QString> removedExistingId) {
    // Store under the signed-in user.
    ClipboardItem stored = request.item;
    stored.userId = request.userId;
    try {
        request.persistence->insertItem(stored);
    } catch (const std::exception& error) {
        HistoryStoreFailure::log(QStringLiteral("insertItem"), error);
        return {std::nullopt, std::nullopt, HistoryProblem::of(error)};
    }
    // Whatever group the item went to.
    applyTemporaryGroupLimits(request);
    return {std::move(stored), std::move(removedExistingId), std::nullopt};
}

void CaptureAdd::applyTemporaryGroupLimits(const Request& request) {
    const auto now = QDateTime::fromMSecsSinceEpoch(request.nowMs);
    if (const auto threshold = request.temporaryRetentionLevel.thresholdMillis(now)) {
        try {
            request.persistence->deleteItemsOlderThan(request.temporaryGroupId, request.userId,
                                                      *threshold);
        } catch (const std::exception&) {
            // Applied again at the next add or at launch.
        }
    }
    try {
        request.persistence->enforceLimit(request.temporaryGroupId, request.userId,
                                          request.maximumHistoryCount);
    } catch (const std::exception&) {
        // Applied again at the next add or at launch.
    }
}

CaptureAdd::Outcome CaptureAdd::promoteDuplicate(const Request& request,
                                                 const ClipboardItem& duplicate) {
    // The existing card becomes the first of the temporary group and is
    // pushed by the next sync.
    const qint64 now = request.nowMs;
    const QString deviceOS = DeviceInfo::deviceOS();
    const QString deviceId = DeviceInfo::deviceId();
    try {
        request.persistence->promoteItemAsLatest(duplicate.id, request.userId,
                                                 request.item.createdAt, now, deviceOS, deviceId);
    } catch (const std::exception& error) {
        HistoryStoreFailure::log(QStringLiteral("promoteItemAsLatest"), error);
        return {std::nullopt, std::nullopt, HistoryProblem::of(error)};
    }
    // The store posts nothing for a promotion; the scheduler must still hear of it.
    NotificationCenter::defaultCenter().post(LocalClipboardDidChange{});
    ClipboardItem promoted = duplicate;
    promoted.createdAt = request.item.createdAt;
    promoted.lastModifiedAt = now;
    promoted.lastModifiedDeviceOS = deviceOS;
    promoted.lastModifiedDeviceId = deviceId;
    promoted.dirty = 1;
    promoted.sortOrder = 0;
    return {std::move(promoted), duplicate.id, std::nullopt};
}

}  // namespace corvantile
