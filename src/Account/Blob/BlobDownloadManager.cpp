/*
 * Serves item images through a per-user, sealed disk cache that is checked against each item's
 * expected size and SHA-256. fetchBlob runs on the manager's thread. It offers a remembered ETag
 * only while the cached copy still opens, then asks the server for the blob. It either falls back
 * to the cached copy or hands a 200 body to the worker-side Files for validation, sealing and
 * storage. Workers receive only the shared Files, which holds the store and the key source, so
 * they never touch m_etagCache or m_tasks.
 */
#include "Account/Blob/BlobDownloadManager.h"

#include "Account/Network/APIClient.h"
#include "Platform/AppDataFolder.h"
#include "Platform/WorkerTask.h"
#include "Security/BlobCipher.h"
#include "Security/EncryptionKeyStore.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <vector>

namespace corvantile {

// m_files copies m_cache, which is declared before it and so is already built; the manager's
// cacheURL and the workers therefore name the same files.
BlobDownloadManager::BlobDownloadManager(APIClient& apiClient, std::optional<QString> cacheRoot,
                                         EncryptionKeyStore& keys)
    : m_apiClient(apiClient),
      m_cache(cacheRoot ? *cacheRoot : defaultCacheRoot()),
      m_files(std::make_shared<const Files>(Files{m_cache, &keys})) {}

QString BlobDownloadManager::defaultCacheRoot() {
    return QDir(AppDataFolder::path()).filePath(QStringLiteral("blob_cache"));
}

// The size is checked first, so a body of the wrong length is refused without hashing. toHex gives
// lowercase, and the comparison ignores case, so an expectation written "AB12…" still matches
// "ab12…".
bool BlobDownloadManager::validate(const QByteArray& data, const BlobExpectation& expectation) {
    if (data.size() != expectation.byteCount) return false;
    const QByteArray digest =
        QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex();  // lowercase
    return QString::fromLatin1(digest).compare(expectation.sha256Hex, Qt::CaseInsensitive) == 0;
}

// Nothing here makes fetchBlob answer nothing without sending any request.
std::optional<QString> BlobDownloadManager::cacheURL(const BlobExpectation& e) const {
    return m_cache.url(e.userId, e.itemId);
}

QCoro::Task<std::optional<QByteArray>> BlobDownloadManager::loadCachedOnWorker(BlobExpectation e,
                                                                               QString url) {
    // The lambda captures the shared Files and copies of its arguments, never this, so the worker
    // needs nothing from the manager while it runs.
    auto load = [files = m_files, e = std::move(e), url = std::move(url)] {
        return files->loadCached(e, url);
    };
    co_return co_await runOnWorker<std::optional<QByteArray>>(std::move(load));
}

QCoro::Task<std::optional<QByteArray>> BlobDownloadManager::fetchBlob(BlobExpectation e) {
    // After every await below, the stop is checked before the manager is
    // touched again (docs/coroutines.md).
    const OwnedTasks::Ticket task = m_tasks.enter();
    // The ticket keeps this fetch counted in m_tasks until the coroutine ends; its token is the
    // one that stopTasks() triggers.
    const std::stop_token& stop = task.token();
    if (!e.isValid()) co_return std::nullopt;
    const std::optional<QString> url = cacheURL(e);
    if (!url) co_return std::nullopt;
    // Key of m_etagCache: user "u1" and item "i9" give "u1:i9".
    const QString key = e.userId + QLatin1Char(':') + e.itemId;

    // A remembered ETag is offered only while its copy is still readable, so
    // a 304 never answers a copy that is gone.
    APIClient::HeaderList headers;
    if (const auto etag = m_etagCache.constFind(key); etag != m_etagCache.constEnd()) {
        const QString offered = *etag;
        // Loading can also re-seal an unsealed copy or delete a wrong one, so this check may
        // change the cache before the request.
        const std::optional<QByteArray> cached = co_await loadCachedOnWorker(e, *url);
        if (stop.stop_requested()) co_return std::nullopt;
        if (cached) headers.append({QStringLiteral("If-None-Match"), offered});
    }

    std::optional<HTTPResponse> answer;
    try {
        const QString path = QStringLiteral("sync/blob/") + e.itemId;
        answer = co_await m_apiClient.download(path, APIClient::AuthMode::bearer, headers, stop,
                                               e.byteCount);
    } catch (...) {
        answer.reset();  // no answer: the cached copy, if any, stands
    }
    if (stop.stop_requested()) co_return std::nullopt;
    // Only a 200 carries the image: a 304, or any other answer (an error
    // page larger than the image too), leaves the cached copy standing.
    if (!answer || answer->statusCode != 200) co_return co_await loadCachedOnWorker(e, *url);
    HTTPResponse& response = *answer;

    // A 200 whose body outgrew the expected size is refused like a wrong one.
    bool accepted = false;
    if (!response.bodyLimitExceeded) {
        // The body is captured by value, so the worker holds its own handle to the bytes while the
        // response stays on this coroutine's frame.
        auto accept = [files = m_files, body = response.body, e, url = *url] {
            return files->acceptDownloaded(body, e, url);
        };
        accepted = co_await runOnWorker<bool>(std::move(accept));
    } else {
        // An oversized 200 also deletes the cached file, so no later fetch serves the older copy;
        // accepted stays false, so the ETag is dropped below.
        auto remove = [url = *url] {
            Files::removeCacheFile(url);
            return true;
        };
        co_await runOnWorker<bool>(std::move(remove));
    }
    if (stop.stop_requested()) co_return std::nullopt;
    // The ETag is forgotten whenever the 200 was not stored, so it is never offered again for a
    // copy that was removed.
    if (!accepted) {
        m_etagCache.remove(key);
        co_return std::nullopt;
    }
    // The ETag is remembered only after its bytes were stored, which pairs it with the copy that a
    // later 304 falls back to.
    if (const std::optional<QByteArray> etag = response.header("ETag"))
        m_etagCache.insert(key, QString::fromUtf8(*etag));
    co_return std::move(response.body);
}

// ---------------------------------------------------------------- worker side

bool BlobDownloadManager::Files::acceptDownloaded(const QByteArray& data, const BlobExpectation& e,
                                                  const QString& url) const {
    // Removing on failure leaves no stale or partial file for the next loadCached to find.
    if (validate(data, e) && storeEncrypted(data, e, url)) return true;
    removeCacheFile(url);
    return false;
}

std::optional<QByteArray> BlobDownloadManager::Files::loadCached(const BlobExpectation& e,
                                                                 const QString& url) const {
    QFile file(url);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    const QByteArray raw = file.readAll();
    file.close();

    std::optional<QByteArray> plain;
    try {
        // No result means that the bytes did not open as a sealed file under the device key.
        plain = BlobCipher::tryOpen(raw, keys->loadOrCreate());
    } catch (...) {
        plain.reset();  // no key: the bytes may still be an unsealed copy
    }
    if (plain) {
        if (validate(*plain, e)) {
            // A fresh modification time marks the copy as recently used; purgeCacheIfNeeded
            // deletes the oldest copies first.
            touch(url);
            return plain;
        }
        // A copy that opens but fails validation is deleted, so the caller falls back to nothing
        // rather than to a wrong image.
        removeCacheFile(url);
        return std::nullopt;
    }
    // A copy written before the cache was sealed: kept only when it is the
    // right image, and sealed from now on.
    if (validate(raw, e) && storeEncrypted(raw, e, url)) return raw;
    removeCacheFile(url);
    return std::nullopt;
}

bool BlobDownloadManager::Files::storeEncrypted(const QByteArray& data, const BlobExpectation& e,
                                                const QString& url) const {
    try {
        const QByteArray sealed = BlobCipher::seal(data, keys->loadOrCreate());
        // Checks both ids, creates the user's folder (0700) and replaces the
        // file atomically (0600).
        cache.store(e.userId, e.itemId, sealed);
    } catch (...) {
        // A missing key and a failed write both report false; both callers then remove the file.
        return false;
    }
    touch(url);
    // The purge runs after each store; the file just touched is the newest, so it is deleted last.
    purgeCacheIfNeeded(e.userId);
    return true;
}

void BlobDownloadManager::Files::purgeCacheIfNeeded(const QString& userId) const {
    // An id that is not a valid path component names no folder here, so nothing is listed or
    // deleted.
    if (!SecurePathComponent::isValid(userId)) return;
    const QDir folder(QDir(cache.root()).filePath(userId));
    if (!folder.exists()) return;
    struct Entry {
        QString path;
        qint64 size;
        QDateTime modified;
    };
    std::vector<Entry> entries;
    qint64 total = 0;
    const QFileInfoList listing =
        folder.entryInfoList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& info : listing) {
        if (!info.exists()) continue;  // attributes unreadable: never deleted
        QDateTime modified = info.lastModified();
        // A file with no readable time counts as the oldest and goes first.
        if (!modified.isValid()) modified = QDateTime::fromMSecsSinceEpoch(0, Qt::UTC);
        entries.push_back({info.filePath(), info.size(), modified});
        total += info.size();
    }
    // Example: with 520 MiB in the folder and a 500 MiB limit, removing a 30 MiB oldest file
    // leaves 490 MiB, and the loop stops there.
    if (total <= cacheLimitBytes) return;
    // A stable sort keeps the listing's name order among files with equal times.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.modified < b.modified; });
    for (const Entry& entry : entries) {
        QFile::remove(entry.path);
        total -= entry.size;
        if (total <= cacheLimitBytes) break;
    }
}

void BlobDownloadManager::Files::touch(const QString& url) {
    QFile file(url);
    // ExistingOnly keeps touch from creating an empty file for a copy that is gone.
    if (!file.open(QIODevice::ReadWrite | QIODevice::ExistingOnly)) return;
    file.setFileTime(QDateTime::currentDateTimeUtc(), QFileDevice::FileModificationTime);
}

void BlobDownloadManager::Files::removeCacheFile(const QString& url) {
    // The result of removal is ignored; a file that is already missing is the same as one removed.
    QFile::remove(url);
}

}  // namespace corvantile
