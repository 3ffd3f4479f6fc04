#include "Platform/AppDataFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <stdexcept>

namespace corvantile {

namespace {

std::mutex& overrideMutex() {
    static std::mutex mutex;
    return mutex;
}

QString& overridePath() {
    static QString path;
    return path;
}

[[noreturn]] void fail(const QString& dir, const char* what, int error = 0) {
    QString message = QStringLiteral("AppDataFolder: %1: %2").arg(dir, QString::fromUtf8(what));
    if (error) message += QStringLiteral(" (%1)").arg(QString::fromUtf8(std::strerror(error)));
    throw std::runtime_error(message.toStdString());
}

// Without a data location, a folder of our own under the temporary directory:
// named after the user so it is not shared, and checked like any other, so a
// folder or link planted there by someone else is refused rather than used.
QString temporaryFallback() {
    return QDir::tempPath() + QStringLiteral("/corvantile-") + QString::number(geteuid());
}

}  // namespace

QString AppDataFolder::path() {
    QString dir;
    {
        std::lock_guard lock(overrideMutex());
        dir = overridePath();
    }
    if (dir.isEmpty()) {
        const QString dataLocation =
            QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
        dir = dataLocation.isEmpty() ? temporaryFallback()
                                     : dataLocation + QStringLiteral("/Corvantile");
    }
    ensurePrivateDirectory(dir);
    return dir;
}

void AppDataFolder::setOverride(const QString& path) {
    std::lock_guard lock(overrideMutex());
    overridePath() = path;
}

void AppDataFolder::ensurePrivateDirectory(const QString& dir) {
    const QString clean = QDir::cleanPath(dir);
    const QString parent = QFileInfo(clean).path();
    if (!QDir().mkpath(parent)) fail(clean, "cannot create parent folder");

    const QByteArray native = QFile::encodeName(clean);
    // Created 0700 from the start, so it is never open to others even briefly.
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        fail(clean, "cannot create folder", errno);

    // O_NOFOLLOW: a symlink in the last component is refused, not followed.
    const int fd = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        fail(clean,
             errno == ELOOP || errno == ENOTDIR ? "not a folder (or a symlink)"
                                                : "cannot open folder",
             errno);

    struct stat info {};
    const bool statOk = ::fstat(fd, &info) == 0;
    const int statError = errno;
    if (!statOk) {
        ::close(fd);
        fail(clean, "cannot inspect folder", statError);
    }
    if (info.st_uid != geteuid()) {
        ::close(fd);
        fail(clean, "folder belongs to another user");
    }
    const bool chmodOk = (info.st_mode & 07777) == 0700 || ::fchmod(fd, 0700) == 0;
    const int chmodError = errno;
    ::close(fd);
    if (!chmodOk) fail(clean, "cannot make folder private", chmodError);
}

bool AppDataFolder::restrictFile(const QString& file) {
    const QByteArray native = QFile::encodeName(file);
    struct stat info {};
    // Never change the mode of whatever a symlink points to.
    if (::lstat(native.constData(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    return ::chmod(native.constData(), 0600) == 0;
}

}  // namespace corvantile
