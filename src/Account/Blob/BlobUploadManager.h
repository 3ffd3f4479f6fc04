#pragma once

#include "Account/Tasks/OwnedTasks.h"
#include "Models/ClipboardItem.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <array>
#include <optional>
#include <stop_token>

namespace corvantile {

class APIClient;
class Clock;
class ClipboardPersisting;

// Sends the full-size image of one image item to the server and records the
// outcome in the item's blob columns ("uploading", then "uploaded", "failed"
// or "none"); the push reads the outcome from there. Never throws. Reading
// the image and hashing it run on a worker; the waits between attempts run on
// the injected clock. Its owner awaits stopTasks() before it destroys it.
//
// Only a refusal about this image is tried again within one call: an answer
// of the server that names the request (HTTP 4xx other than the session's,
// the route's or the rate's). A failure that every image would meet alike (no
// answer, a time-out, a cut connection, HTTP 5xx, a page that is no envelope,
// a refused session) ends the call at once with the item "failed": the next
// push tries it again, and the caller learns that the store is out of reach.
class BlobUploadManager {
public:
    // What one call tells the image phase.
    enum class Outcome {
        // The attempts said something about this image (or there was nothing
        // to send): the next image may go.
        settled,
        // An attempt failed for the connection's, the server's or the
        // session's reason: the next image would fail the same way.
        storeUnreachable,
        // Stopped before an outcome was recorded.
        stopped,
    };

    static constexpr int maxAttempts = 3;
    // The wait after a failed attempt other than the last, by its index.
    static constexpr std::array<qint64, 2> retryDelaysMs{5000, 15000};

    static QString missingImageReason() { return QStringLiteral("本地原图数据缺失，无法同步备份"); }
    static QString unreadableImageReason() {
        return QStringLiteral("读取本地原图失败，将自动重试");
    }
    static QString tooLargeReason() { return QStringLiteral("原图超过大小限制，无法同步备份"); }
    static QString genericFailureReason() {
        return QStringLiteral("原图上传失败（网络或服务端异常），将自动重试");
    }
    static QString retrySuffix() { return QStringLiteral("，将自动重试"); }

    BlobUploadManager(APIClient& apiClient, ClipboardPersisting& persistence, Clock& clock);

    // Uploads `item`'s image for the signed-in `userId`. `deviceId` is not
    // used. A stop request leaves the status "uploading" (or untouched before
    // that), which the next push reclaims.
    QCoro::Task<Outcome> upload(ClipboardItem item, QString userId, QString deviceId,
                                std::stop_token stop = {});

    // Stops every upload (each leaves its status as a stop request does) and
    // returns once none runs.
    QCoro::Task<> stopTasks() { return m_tasks.stopAndWait(); }

private:
    QCoro::Task<> writeStatus(QString itemId, QString userId, QString status,
                              std::optional<qint64> blobSize, std::optional<QString> blobSha256,
                              std::optional<QString> failReason);

    APIClient& m_apiClient;
    ClipboardPersisting& m_persistence;
    Clock& m_clock;
    OwnedTasks m_tasks;
};

}  // namespace corvantile
