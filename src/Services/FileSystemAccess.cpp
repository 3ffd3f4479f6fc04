/*
 * Reaches the file system through POSIX descriptor calls so that links and non-regular files are
 * recognised and refused: entries are classified without following links, a file is kept only once
 * fstat on its own descriptor shows it regular, and creation never follows what is already there.
 * Failures come back as errno values rather than exceptions.
 */
#include "Services/FileSystemAccess.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvantile {

namespace {

FileSystemAccess::Kind kindOf(const struct stat& status) {
    if (S_ISREG(status.st_mode)) return FileSystemAccess::Kind::regularFile;
    if (S_ISDIR(status.st_mode)) return FileSystemAccess::Kind::directory;
    return FileSystemAccess::Kind::other;
}

// Closes a descriptor on every way out.
class Descriptor {
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor() {
        if (m_fd >= 0) ::close(m_fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return m_fd; }
    // Gives up ownership, leaving -1, once closedir or QFile will close the descriptor instead.
    int release() { return std::exchange(m_fd, -1); }

private:
    int m_fd;
};

}  // namespace

FileSystemAccess::Listing FileSystemAccess::listFolder(const QString& path, bool followFolderLink) {
    Listing listing;
    const QByteArray encoded = QFile::encodeName(path);
    Descriptor folder(::open(encoded.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC |
                                                      (followFolderLink ? 0 : O_NOFOLLOW)));
    if (folder.get() < 0) {
        listing.systemError = errno;
        return listing;
    }
    DIR* dir = ::fdopendir(folder.get());
    // On failure the Descriptor still owns the fd and closes it on return.
    if (!dir) {
        listing.systemError = errno;
        return listing;
    }
    folder.release();  // closedir closes it
    // readdir returns null both at the end and on error; only errno, cleared before each call,
    // separates them.
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const char* name = entry->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
        struct stat status {};
        // Examined through the open folder without following the entry, so a link reads as other,
        // as does an entry removed since readdir listed it.
        const Kind kind = ::fstatat(::dirfd(dir), name, &status, AT_SYMLINK_NOFOLLOW) == 0
                              ? kindOf(status)
                              : Kind::other;
        listing.entries.push_back({QFile::decodeName(name), kind});
        errno = 0;
    }
    if (errno != 0) listing.systemError = errno;
    ::closedir(dir);
    // A listing cut short by an error yields no entries, never part of a folder.
    if (!listing.ok()) {
        listing.entries.clear();
        return listing;
    }
    std::sort(listing.entries.begin(), listing.entries.end(),
              [](const Entry& a, const Entry& b) { return a.name < b.name; });
    return listing;
}

FileSystemAccess::RegularFile::RegularFile(const QString& path) {
    const QByteArray encoded = QFile::encodeName(path);
    // O_NOFOLLOW refuses a final link and O_NONBLOCK keeps a FIFO from blocking the open; fstat
    // then checks this same descriptor, so the checked file is the one read.
    Descriptor fd(::open(encoded.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) return;
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
        !m_file.open(fd.get(), QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
        return;
    fd.release();
    m_size = qint64(status.st_size);
    m_open = true;
}

std::optional<QByteArray> FileSystemAccess::RegularFile::readAtMost(qint64 maxBytes) {
    if (!m_open || m_size > maxBytes) return std::nullopt;
    // One byte beyond the measured size reveals growth: with m_size 10 and maxBytes 20, up to 11
    // are read; if 11 came, up to 20+1-11 = 10 more follow, and 21 in total gives nullopt.
    QByteArray bytes = m_file.read(m_size + 1);
    if (bytes.size() > m_size && m_file.error() == QFileDevice::NoError)
        bytes += m_file.read(maxBytes + 1 - bytes.size());
    if (m_file.error() != QFileDevice::NoError || bytes.size() > maxBytes) return std::nullopt;
    return bytes;
}

int FileSystemAccess::makeChildFolder(const QString& parent, const QString& name, Access access) {
    // One path component naming an entry of `parent` itself, never `parent`
    // or a folder above or below it.
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") ||
        name.contains(QLatin1Char('/')) || name.contains(QChar(0)))
        return EINVAL;
    const QByteArray encodedParent = QFile::encodeName(parent);
    Descriptor folder(::open(encodedParent.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0) return errno;
    const QByteArray encodedName = QFile::encodeName(name);
    const mode_t mode = access == Access::ownerOnly ? 0700 : 0777;
    if (::mkdirat(folder.get(), encodedName.constData(), mode) == 0) return 0;
    const int error = errno;
    if (error != EEXIST) return error;
    struct stat status {};
    // The name exists: accepted only when it is itself a folder, checked without following, so a
    // link or a file gives EEXIST.
    if (::fstatat(folder.get(), encodedName.constData(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISDIR(status.st_mode))
        return 0;
    return EEXIST;
}

int FileSystemAccess::createNewFile(const QString& path, const QByteArray& content) {
    const QByteArray encoded = QFile::encodeName(path);
    // O_CREAT with O_EXCL fails on any existing entry, links included, rather than following or
    // truncating it.
    Descriptor file(::open(encoded.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (file.get() < 0) return errno;
    const char* data = content.constData();
    qsizetype left = content.size();
    int error = 0;
    // write may store fewer bytes than asked, so it loops; EINTR retries the same write.
    while (left > 0 && error == 0) {
        const ssize_t count = ::write(file.get(), data, size_t(left));
        if (count < 0) {
            if (errno != EINTR) error = errno;
            continue;
        }
        data += count;
        left -= qsizetype(count);
    }
    // An error from close counts as a failed write; after any failure the partial file is removed.
    if (error == 0 && ::close(file.release()) != 0) error = errno;
    if (error != 0) ::unlink(encoded.constData());
    return error;
}

}  // namespace corvantile
