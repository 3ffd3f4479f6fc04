#include "Account/Blob/BlobUploadManager.h"

#include "Account/Network/APIClient.h"
#include "Account/Network/AuthAPIError.h"
#include "Account/Network/ClockDelay.h"
#include "Models/Sync/BlobUploadResponseDTO.h"
#include "Platform/WorkerTask.h"
#include "Security/SecurePathComponent.h"
#include "Stores/ClipboardPersisting.h"

#include <QCryptographicHash>

namespace corvantile {

namespace {

// What the worker read: the image bytes and their hash, or why there are none.
struct PreparedImage {
    enum class Outcome { ready, unreadable, missing };
    Outcome outcome = Outcome::missing;
    QByteArray bytes;
    QString sha256Hex;
};

bool isTooLarge(const AuthAPIError& error) {
    return error.httpStatus() == 413 || error.rawCode() == 10012;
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

QCoro::Task<> BlobUploadManager::upload(ClipboardItem item, QString userId, QString deviceId,
                                        std::stop_token callerStop) {
    Q_UNUSED(deviceId);
    // After every await below, the stop is checked before the manager is
    // touched again (docs/coroutines.md).
    const OwnedTasks::Ticket task = m_tasks.enter(callerStop);
    const std::stop_token& stop = task.token();
    if (item.userId != userId) co_return;
    if (!SecurePathComponent::isValid(item.id)) co_return;
    const QString itemId = item.id;

    co_await writeStatus(itemId, userId, QStringLiteral("uploading"), std::nullopt, std::nullopt,
                         std::nullopt);
    if (stop.stop_requested()) co_return;

    ClipboardPersisting* persistence = &m_persistence;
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
    if (stop.stop_requested()) co_return;
    if (image.outcome == PreparedImage::Outcome::unreadable) {
        co_await writeStatus(itemId, userId, QStringLiteral("failed"), std::nullopt, std::nullopt,
                             unreadableImageReason());
        co_return;
    }
    if (image.outcome == PreparedImage::Outcome::missing) {
        co_await writeStatus(itemId, userId, QStringLiteral("none"), std::nullopt, std::nullopt,
                             missingImageReason());
        co_return;
    }

    // One operation id for every attempt, so the server can tell a repeat.
    const QString operationId =
        userId + QStringLiteral(":blob:") + itemId + QLatin1Char(':') + image.sha256Hex.left(32);
    const APIClient::HeaderList headers{{QStringLiteral("X-Blob-SHA256"), image.sha256Hex},
                                        {QStringLiteral("X-Client-Op-Id"), operationId}};

    std::optional<QString> serverMessage;
    for (int attempt = 0; attempt < maxAttempts; ++attempt) {
        std::optional<BlobUploadResponseDTO> answer;
        std::optional<AuthAPIError> refusal;
        try {
            const QString path = QStringLiteral("sync/blob/") + itemId;
            answer = co_await m_apiClient.upload<BlobUploadResponseDTO>(
                path, APIClient::AuthMode::bearer, image.bytes,
                QStringLiteral("application/octet-stream"), headers, stop);
        } catch (const AuthAPIError& error) {
            refusal.emplace(error);
        } catch (...) {
            // Any other failure counts as an ordinary failed attempt.
        }
        if (stop.stop_requested()) co_return;
        if (answer) {
            co_await writeStatus(itemId, userId, QStringLiteral("uploaded"), answer->size,
                                 image.sha256Hex, std::nullopt);
            co_return;
        }
        if (refusal && isTooLarge(*refusal)) {
            co_await writeStatus(itemId, userId, QStringLiteral("none"), std::nullopt, std::nullopt,
                                 tooLargeReason());
            co_return;
        }
        if (refusal && !refusal->message().isEmpty()) serverMessage = refusal->message();
        if (attempt + 1 < maxAttempts) {
            co_await ClockDelay::wait(m_clock, retryDelaysMs[std::size_t(attempt)], stop);
            if (stop.stop_requested()) co_return;
        }
    }
    // Named first (docs/coroutines.md).
    QString reason = genericFailureReason();
    if (serverMessage) reason = *serverMessage + retrySuffix();
    co_await writeStatus(itemId, userId, QStringLiteral("failed"), std::nullopt, std::nullopt,
                         reason);
}

}  // namespace corvantile
