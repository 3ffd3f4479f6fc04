#pragma once

#include "Account/Tasks/OwnedTasks.h"
#include "Security/LocalBlobStore.h"
#include "Services/BlobFetching.h"

#include <QHash>
#include <QString>

#include <memory>
#include <optional>

namespace corvantile {

class APIClient;
class EncryptionKeyStore;

// Fetches the full-size image of an item stored on the server, verifies it
// against the expected size and SHA-256, and keeps a sealed copy per user in
// an on-disk cache (<root>/<user>/<item>.blob, bounded to 500 MiB per user)
// that it revalidates with ETags. Answers bytes or nothing; never throws and
// logs nothing.
//
// Lives on the GUI thread; every file, hashing and sealing step runs on a
// worker. While one fetch waits for the network others proceed, also for the
// same item: cache files are replaced atomically, so no reader sees half a file.
// Its owner awaits stopTasks() before it destroys it; a fetch that is stopped
// answers nothing.
class BlobDownloadManager : public BlobFetching {
public:
    static constexpr qint64 cacheLimitBytes = 524288000;  // 500 MiB per user

    // `cacheRoot` none selects defaultCacheRoot(). `keys` seals the cache
    // files (the device's data key).
    BlobDownloadManager(APIClient& apiClient, std::optional<QString> cacheRoot,
                        EncryptionKeyStore& keys);

    // "blob_cache" in the application data folder.
    static QString defaultCacheRoot();

    QCoro::Task<std::optional<QByteArray>> fetchBlob(BlobExpectation expectation) override;

    // Stops every fetch and returns once none runs.
    QCoro::Task<> stopTasks() { return m_tasks.stopAndWait(); }

    const QString& cacheRoot() const { return m_cache.root(); }

    // Byte count and SHA-256 (compared without regard to case).
    static bool validate(const QByteArray& data, const BlobExpectation& expectation);

private:
    // The file work, shared with the workers; immutable after construction.
    struct Files {
        LocalBlobStore cache;
        EncryptionKeyStore* keys;

        std::optional<QByteArray> loadCached(const BlobExpectation& e, const QString& url) const;
        bool storeEncrypted(const QByteArray& data, const BlobExpectation& e,
                            const QString& url) const;
        // Validates then stores; on failure removes the file.
        bool acceptDownloaded(const QByteArray& data, const BlobExpectation& e,
                              const QString& url) const;
        void purgeCacheIfNeeded(const QString& userId) const;
        static void touch(const QString& url);
        static void removeCacheFile(const QString& url);
    };

    std::optional<QString> cacheURL(const BlobExpectation& e) const;
    QCoro::Task<std::optional<QByteArray>> loadCachedOnWorker(BlobExpectation e, QString url);

    APIClient& m_apiClient;
    LocalBlobStore m_cache;
    std::shared_ptr<const Files> m_files;
    QHash<QString, QString> m_etagCache;  // "<user>:<item>" -> ETag of the stored copy
    OwnedTasks m_tasks;
};

}  // namespace corvantile
