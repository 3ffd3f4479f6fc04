// The full-size image and rich text of one item, for the pasteboard and the
// hover preview. An image captured on another device is downloaded the first
// time it is asked for, awaited for at most 8 seconds on the main thread
// (which keeps running meanwhile), and kept locally so later calls find it in
// the store.
#include "Services/History/ClipboardHistoryStore.h"

#include "Models/ThumbnailBounds.h"
#include "Platform/Clock.h"
#include "Platform/WorkerTask.h"
#include "Services/BlobFetching.h"

#include <QFuture>
#include <QPointer>
#include <QPromise>

#include <QCoro/QCoroFuture>

#include <atomic>
#include <exception>

namespace corvantile {

namespace {

constexpr qint64 remoteImageWaitMs = 8000;
constexpr double downloadedThumbnailMaxSize = ThumbnailBounds::maxEdge;

// The wait for a remote image: the first of the fetch and the time limit to
// settle it decides the result; whatever comes later is dropped.
class RemoteImageWait {
public:
    RemoteImageWait() { m_promise.start(); }

    QFuture<std::optional<QByteArray>> future() { return m_promise.future(); }

    void settle(std::optional<QByteArray> bytes) {
        if (m_settled.exchange(true)) return;
        m_promise.addResult(std::move(bytes));
        m_promise.finish();
    }

private:
    std::atomic_bool m_settled{false};
    QPromise<std::optional<QByteArray>> m_promise;
};

// Runs the fetch to its end, whoever is still waiting for it. The downloader
// promises not to throw; should it, the fetch simply delivered nothing.
QCoro::Task<> deliverFetch(std::shared_ptr<BlobFetching> downloader, BlobExpectation expectation,
                           std::shared_ptr<RemoteImageWait> wait) {
    std::optional<QByteArray> bytes;
    try {
        auto fetch = downloader->fetchBlob(std::move(expectation));
        bytes = co_await std::move(fetch);
    } catch (...) {
        bytes.reset();
    }
    wait->settle(std::move(bytes));
}

// Only an image of this user whose full-size image exists on the server
// (size and checksum known) can be fetched.
bool isFetchableRemoteImage(const ClipboardItem& item, const QString& userId) {
    return item.contentType == ContentType::image && item.userId == userId && item.blobSize &&
           item.blobSha256;
}

BlobExpectation expectationFor(const ClipboardItem& item) {
    return BlobExpectation{item.id, item.userId, *item.blobSize, *item.blobSha256};
}

// Worker: a thumbnail of the downloaded image for an item that has none. An
// item that got one meanwhile keeps it (the persistence checks in its write).
bool storeThumbnailOf(const std::shared_ptr<ClipboardPersisting>& persistence, const QString& id,
                      const QString& userId, const QByteArray& image) {
    const std::optional<QByteArray> thumbnail =
        ClipboardItem::generateThumbnail(image, downloadedThumbnailMaxSize);
    if (!thumbnail) return false;
    return persistence->storeMissingThumbnail(id, userId, *thumbnail);
}

// Worker: keeps the downloaded image, which seals it, writes its file and
// fingerprints the picture for its duplicate key (a whole decode). A failure
// means the next call fetches it again.
bool keepDownloadedImage(const std::shared_ptr<ClipboardPersisting>& persistence,
                         const ClipboardItem& asRead, const QByteArray& image) {
    try {
        return persistence->storeDownloadedImage(asRead, image);
    } catch (...) {
        return false;
    }
}

// Started and not awaited: it holds only the persistence and its values,
// and a failure just leaves the item without a thumbnail for now.
QCoro::Task<> addMissingThumbnail(std::shared_ptr<ClipboardPersisting> persistence, QString id,
                                  QString userId, QByteArray image) {
    auto work = [persistence, id, userId, image] {
        return storeThumbnailOf(persistence, id, userId, image);
    };
    auto task = runOnWorker<bool>(std::move(work));
    try {
        co_await std::move(task);
    } catch (...) {
    }
}

}  // namespace

QCoro::Task<FullImageData> ClipboardHistoryStore::loadFullImageData(QString id) {
    QPointer<ClipboardHistoryStore> self(this);
    const QString userId = m_userId;
    const std::shared_ptr<ClipboardPersisting> persistence = m_persistence;
    // The image and rich text as stored.
    FullImageData stored;
    try {
        stored = persistence->fetchFullImageData(id, userId);
    } catch (const std::exception& error) {
        logFailure(QStringLiteral("loadFullImageData"), error);
        co_return FullImageData{};
    }
    // The usual case: the image is here.
    if (stored.imageData) co_return stored;
    const FullImageData noImage{std::nullopt, stored.rtfData};
    // The item, to see whether its image can be fetched.
    std::optional<ClipboardItem> item;
    try {
        item = persistence->fetchItem(id, userId);
    } catch (const std::exception& error) {
        logFailure(QStringLiteral("loadFullImageData"), error);
        co_return FullImageData{};
    }
    if (!item || !isFetchableRemoteImage(*item, userId)) co_return noImage;
    // The remote image, awaited at most 8 seconds.
    auto wait = awaitBlobFromRemote(expectationFor(*item));
    const std::optional<QByteArray> downloaded = co_await std::move(wait);
    if (!self || !downloaded) co_return noImage;
    // Kept without a change stamp, only while the row is as read; off the
    // main thread, which goes on meanwhile.
    auto keep = [persistence, asRead = *item, image = *downloaded] {
        return keepDownloadedImage(persistence, asRead, image);
    };
    auto kept = runOnWorker<bool>(std::move(keep));
    co_await std::move(kept);
    // A first thumbnail, made off the main thread and not waited for.
    if (!item->thumbnailData) {
        auto thumbnail = addMissingThumbnail(persistence, item->id, item->userId, *downloaded);
        Q_UNUSED(thumbnail);
    }
    co_return FullImageData{downloaded, stored.rtfData};
}

QCoro::Task<std::optional<QByteArray>> ClipboardHistoryStore::awaitBlobFromRemote(
    BlobExpectation expectation) {
    QPointer<ClipboardHistoryStore> self(this);
    // The fetch runs on its own task; it does not need this one to resume.
    const std::shared_ptr<BlobFetching> downloader = blobDownloadManager();
    if (!downloader) co_return std::nullopt;
    auto wait = std::make_shared<RemoteImageWait>();
    auto fetch = deliverFetch(downloader, std::move(expectation), wait);
    Q_UNUSED(fetch);
    // The limit ends the wait even when the store is gone meanwhile (the
    // timer holds nothing of it), so no caller waits for a fetch that hangs.
    Clock& timers = clock();
    const Clock::TimerId limit =
        timers.singleShot(remoteImageWaitMs, nullptr, [wait] { wait->settle(std::nullopt); });
    auto settled = wait->future();
    std::optional<QByteArray> bytes = co_await settled;
    if (!self) co_return std::nullopt;
    timers.cancel(limit);
    // A result that arrives after the limit is not used here.
    co_return bytes;
}

}  // namespace corvantile
