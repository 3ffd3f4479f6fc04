#include "Account/Blob/BlobUploadManager.h"

#include "Account/Network/APIClient.h"
#include "Account/Network/AuthAPIError.h"
#include "Account/Network/ClockDelay.h"
#include "Account/Network/SecurityLogSanitizer.h"
#include "Models/Sync/BlobUploadResponseDTO.h"
#include "Platform/SystemLog.h"
#include "Platform/WorkerTask.h"
#include "Security/SecurePathComponent.h"
#include "Stores/ClipboardPersisting.h"

#include <QCryptographicHash>

#include <exception>

namespace corvantile {

namespace {

// What the worker read: the image bytes and their hash, or why there are none.
struct PreparedImage {
    enum class Outcome { ready, unreadable, missing };
    Outcome outcome = Outcome::missing;
    QByteArray bytes;
    QString sha256Hex;
};

// What a failed attempt says.
enum class AttemptFailure {
    // The image is over the server's limit: it is never sent again.
    tooLarge,
    // The server refused this request for what it carries: another attempt
    // may pass.
    aboutThisImage,
    // Any image would meet it: the store is out of reach for now.
    notAboutTheImage,
};

// The refusals with an envelope whose status speaks of the session (401,
// 403), the route (404, 405) or the timing (408, 429), not of the request's
// content.
bool namesTheRequest(qint64 httpStatus) {
    if (httpStatus < 400 || httpStatus >= 500) return false;
    for (const qint64 storeWide : {401, 403, 404, 405, 408, 429})
        if (httpStatus == storeWide) return false;
    return true;
}

AttemptFailure failureOf(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const AuthAPIError& refusal) {
        if (refusal.httpStatus() == 413 || refusal.rawCode() == 10012)
            return AttemptFailure::tooLarge;
        if (namesTheRequest(refusal.httpStatus())) return AttemptFailure::aboutThisImage;
    } catch (...) {
    }
    // No answer, a time-out, a cut connection, a 5xx, a page that is no
    // envelope (a proxy's page for 413 too: a proxy that refuses every body
    // would otherwise give up every image, so only the store's own refusal
    // sets an image aside), a refused session, a failure on this device.
    return AttemptFailure::notAboutTheImage;
}

}  // namespace

BlobUploadManager::BlobUploadManager(APIClient& apiClient, ClipboardPersisting& persistence,
                                     Clock& clock)
    : m_apiClient(apiClient), m_persistence(persistence), m_clock(clock) {}

QCoro::Task<> BlobUploadManager::writeStatus(QString itemId, QString userId, QString status,
                                             std::optional<qint64> blobSize,
                                             std::optional<QString> blobSha256,
                                             std::optional<QString> failReason) {
    // Runs to its end even when the upload was stopped: it touches the owner
    // only before its await.
    ClipboardPersisting* persistence = &m_persistence;
    // Best effort: a failed write changes nothing about the upload.
    auto write = [=] {
        try {
            persistence->updateBlobStatus(itemId, userId, status, blobSize, blobSha256,
                                          std::nullopt, failReason);
        } catch (...) {
        }
        return true;
    };
    co_await runOnWorker<bool>(std::move(write));
}

QCoro::Task<BlobUploadManager::Outcome> BlobUploadManager::upload(ClipboardItem item,
                                                                  QString userId, QString deviceId,
                                                                  std::stop_token callerStop) {
    Q_UNUSED(deviceId);
    // After every await below, the stop is checked before the manager is
    // touched again (docs/coroutines.md).
    const OwnedTasks::Ticket task = m_tasks.enter(callerStop);
    const std::stop_token& stop = task.token();
    if (item.userId != userId) co_return Outcome::settled;
    if (!SecurePathComponent::isValid(item.id)) co_return Outcome::settled;
    const QString itemId = item.id;

    ClipboardPersisting* persistence = &m_persistence;
    // "uploading", with the time of this try: the upload queue gives the
    // images tried longest ago first. Best effort, as every status write.
    const qint64 triedAtMs = m_clock.nowMs();
    auto start = [persistence, itemId, userId, triedAtMs] {
        try {
            persistence->startBlobUpload(itemId, userId, triedAtMs);
        } catch (...) {
        }
        return true;
    };
    co_await runOnWorker<bool>(std::move(start));
    if (stop.stop_requested()) co_return Outcome::stopped;

    auto read = [persistence, itemId, userId] {
        PreparedImage prepared;
        try {
            std::optional<QByteArray> bytes =
                persistence->fetchFullImageData(itemId, userId).imageData;
            if (!bytes) return prepared;
            prepared.sha256Hex = QString::fromLatin1(
                QCryptographicHash::hash(*bytes, QCryptographicHash::Sha256).toHex());
            prepared.bytes = std::move(*bytes);
            prepared.outcome = PreparedImage::Outcome::ready;
        } catch (...) {
            prepared.outcome = PreparedImage::Outcome::unreadable;
        }
        return prepared;
    };
    const PreparedImage image = co_await runOnWorker<PreparedImage>(std::move(read));
    if (stop.stop_requested()) co_return Outcome::stopped;
    if (image.outcome == PreparedImage::Outcome::unreadable) {
        co_await writeStatus(itemId, userId, QStringLiteral("failed"), std::nullopt, std::nullopt,
                             unreadableImageReason());
        co_return Outcome::settled;
    }
    if (image.outcome == PreparedImage::Outcome::missing) {
        co_await writeStatus(itemId, userId, QStringLiteral("none"), std::nullopt, std::nullopt,
                             missingImageReason());
        co_return Outcome::settled;
    }

    // One operation id for every attempt, so the server can tell a repeat.
    const QString operationId =
        userId + QStringLiteral(":blob:") + itemId + QLatin1Char(':') + image.sha256Hex.left(32);
    const APIClient::HeaderList headers{{QStringLiteral("X-Blob-SHA256"), image.sha256Hex},
                                        {QStringLiteral("X-Client-Op-Id"), operationId}};

    std::optional<QString> serverMessage;
    bool storeUnreachable = false;
    for (int attempt = 0; attempt < maxAttempts; ++attempt) {
        std::optional<BlobUploadResponseDTO> answer;
        std::exception_ptr failure;
        try {
            const QString path = QStringLiteral("sync/blob/") + itemId;
            answer = co_await m_apiClient.upload<BlobUploadResponseDTO>(
                path, APIClient::AuthMode::bearer, image.bytes,
                QStringLiteral("application/octet-stream"), headers, stop);
        } catch (...) {
            failure = std::current_exception();
        }
        if (stop.stop_requested()) co_return Outcome::stopped;
        if (answer) {
            co_await writeStatus(itemId, userId, QStringLiteral("uploaded"), answer->size,
                                 image.sha256Hex, std::nullopt);
            co_return Outcome::settled;
        }
        const AttemptFailure kind = failureOf(failure);
        if (kind == AttemptFailure::tooLarge) {
            co_await writeStatus(itemId, userId, QStringLiteral("none"), std::nullopt, std::nullopt,
                                 tooLargeReason());
            co_return Outcome::settled;
        }
        try {
            std::rethrow_exception(failure);
        } catch (const AuthAPIError& refusal) {
            if (!refusal.message().isEmpty()) serverMessage = refusal.message();
        } catch (...) {
        }
        if (kind == AttemptFailure::notAboutTheImage) {
            // Another attempt now would meet the same: the image waits for the
            // next push, and so do the images after it.
            SystemLog::log(QStringLiteral("BlobUploadManager store unreachable id=%1 code=%2")
                               .arg(itemId, SecurityLogSanitizer::errorCode(failure)));
            storeUnreachable = true;
            break;
        }
        if (attempt + 1 < maxAttempts) {
            co_await ClockDelay::wait(m_clock, retryDelaysMs[std::size_t(attempt)], stop);
            if (stop.stop_requested()) co_return Outcome::stopped;
        }
    }
    // Named first (docs/coroutines.md).
    QString reason = genericFailureReason();
    if (serverMessage) reason = *serverMessage + retrySuffix();
    co_await writeStatus(itemId, userId, QStringLiteral("failed"), std::nullopt, std::nullopt,
                         reason);
    co_return storeUnreachable ? Outcome::storeUnreachable : Outcome::settled;
}

}  // namespace corvantile
