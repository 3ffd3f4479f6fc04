#include "Security/LocalBlobStore.h"

#include "Platform/AppDataFolder.h"
#include "Security/SecurePathComponent.h"

#include <QDir>
#include <QFile>
#include <QTemporaryFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

#include <unistd.h>

namespace corvantile {

namespace {

[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error("LocalBlobStore: " + what);
}

// Every byte to `fd`; false with errno set when a write fails.
bool writeAll(int fd, const QByteArray& bytes) {
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, size_t(left));
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (written == 0) {
            errno = EIO;  // no progress: never loop on it
            return false;
        }
        data += written;
        left -= written;
    }
    return true;
}

// Writes `bytes` to `target` so that a reader sees the old file or the new
// one, never a part: a private temporary file in the same folder, flushed to
// disk, then renamed over the target.
void writeAtomically(const QString& folder, const QString& target, const QByteArray& bytes) {
    QTemporaryFile temp(QDir(folder).filePath(QStringLiteral(".blob-XXXXXX")));  // created 0600
    if (!temp.open()) fail("cannot create a temporary file: " + temp.errorString().toStdString());
    // Written with the system calls themselves, so that a failure is logged
    // with the system's own reason (a full disk, a read-only folder): through
    // QFile a failed flush or fsync read as "Unknown error".
    if (!writeAll(temp.handle(), bytes) || ::fsync(temp.handle()) != 0)
        fail(std::string("cannot write the temporary file: ") + std::strerror(errno));
    temp.close();
    // rename(2) replaces an existing target atomically; QFile::rename would not.
    if (std::rename(QFile::encodeName(temp.fileName()).constData(),
                    QFile::encodeName(target).constData()) != 0)
        fail(std::string("cannot move the file into place: ") + std::strerror(errno));
    temp.setAutoRemove(false);
    AppDataFolder::restrictFile(target);
}

}  // namespace

LocalBlobStore::LocalBlobStore(QString root) : m_root(std::move(root)) {}

QString LocalBlobStore::defaultRoot() {
    return QDir(AppDataFolder::path()).filePath(QStringLiteral("local_blobs"));
}

std::optional<QString> LocalBlobStore::url(const QString& userId, const QString& itemId) const {
    if (!SecurePathComponent::isValid(userId) || !SecurePathComponent::isValid(itemId))
        return std::nullopt;
    return QDir(m_root).filePath(userId + QLatin1Char('/') + itemId + QStringLiteral(".blob"));
}

void LocalBlobStore::store(const QString& userId, const QString& itemId,
                           const QByteArray& cipherBytes) const {
    // Both ids pass the path rule before anything is touched.
    SecurePathComponent::require(userId);
    SecurePathComponent::require(itemId);
    // The user's folder, private; a symlinked or foreign folder is refused.
    const QString folder = QDir(m_root).filePath(userId);
    AppDataFolder::ensurePrivateDirectory(m_root);
    AppDataFolder::ensurePrivateDirectory(folder);
    // The file, atomically.
    writeAtomically(folder, QDir(folder).filePath(itemId + QStringLiteral(".blob")), cipherBytes);
}

void LocalBlobStore::remove(const QString& userId, const QString& itemId) const {
    const std::optional<QString> path = url(userId, itemId);
    if (!path) return;
    // A missing file, or one that cannot be removed, is not the caller's concern.
    QFile::remove(*path);
}

}  // namespace corvantile
