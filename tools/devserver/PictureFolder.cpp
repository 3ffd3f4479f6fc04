/*
 * Keeps pictures as files under one private folder, each named with 128 random bits in hex plus
 * ".picture". The constructor creates the folder and checks it. write stores bytes under a new
 * random name and syncs both the file and the folder before returning. open, read and remove
 * accept only names that pass isName, so no other path is ever built from them. keepOnly deletes
 * everything in the folder that a caller's set does not name.
 */
#include "devserver/PictureFolder.h"

#include "devserver/StateFolder.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>

#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvantile::server {

namespace {

const QString kSuffix = QStringLiteral(".picture");

// Makes what was written under `path` durable: the file's bytes, and its
// name in the folder.
bool syncToDisk(const QString& file, const QString& folder) {
    // The file's sync makes its bytes durable; the folder's sync makes its new name durable.
    for (const QString& path : {file, folder}) {
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return false;
        const bool synced = ::fsync(fd) == 0;
        ::close(fd);
        if (!synced) return false;
    }
    return true;
}

// Removes the file at `path`; false with the reason when it is still there.
bool removeFile(const QString& path, QString* error) {
    QFile file(path);
    // A file that is already gone counts as removed.
    if (file.remove() || !file.exists()) return true;
    if (error) *error = file.errorString();
    return false;
}

}  // namespace

PictureFolder::PictureFolder(QString path) : m_path(QDir::cleanPath(std::move(path))) {
    if (!QDir().mkpath(m_path))
        throw StateFolderError("cannot create the picture folder " + m_path.toStdString());
    struct stat info {};
    const QByteArray native = QFile::encodeName(m_path);
    // lstat does not follow a symlink, so a link in the folder's place fails S_ISDIR and is
    // refused, as is a folder another user owns.
    if (::lstat(native.constData(), &info) != 0 || !S_ISDIR(info.st_mode) ||
        info.st_uid != ::getuid())
        throw StateFolderError("the picture folder is not the user's own: " + m_path.toStdString());
    // chmod runs only when the mode differs, for example 0755 becomes 0700.
    if ((info.st_mode & 0777) != 0700 && ::chmod(native.constData(), 0700) != 0)
        throw StateFolderError("cannot make the picture folder private: " + m_path.toStdString());
}

bool PictureFolder::isName(const QString& name) {
    // A name is 32 lowercase hex digits plus the suffix, which is what toHex makes of 16 bytes.
    if (!name.endsWith(kSuffix) || name.size() != 32 + kSuffix.size()) return false;
    for (qsizetype i = 0; i < 32; ++i) {
        const QChar c = name[i];
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'))) return false;
    }
    return true;
}

QString PictureFolder::write(const QByteArray& bytes) const {
    quint32 words[4];
    // The four words are 16 bytes from the system's random source.
    QRandomGenerator::system()->fillRange(words);
    const QString name =
        QString::fromLatin1(
            QByteArray(reinterpret_cast<const char*>(words), sizeof words).toHex()) +
        kSuffix;
    const QString path = m_path + u'/' + name;
    QFile file(path);
    // A new file of the user's alone, never one that is there already.
    const bool written = file.open(QIODevice::WriteOnly | QIODevice::NewOnly,
                                   QFile::ReadOwner | QFile::WriteOwner) &&
                         file.write(bytes) == bytes.size() && file.flush();
    file.close();
    if (!written || !syncToDisk(path, m_path)) {
        QFile::remove(path);
        throw std::runtime_error("cannot write a picture to " + m_path.toStdString());
    }
    return name;
}

std::unique_ptr<QFile> PictureFolder::open(const QString& name) const {
    // A name with a slash or "..", or of any other shape, fails isName and yields none before any
    // path is built.
    if (!isName(name)) return nullptr;
    auto file = std::make_unique<QFile>(m_path + u'/' + name);
    if (!file->open(QIODevice::ReadOnly)) return nullptr;
    return file;
}

std::optional<QByteArray> PictureFolder::read(const QString& name) const {
    const std::unique_ptr<QFile> file = open(name);
    if (!file) return std::nullopt;
    return file->readAll();
}

bool PictureFolder::remove(const QString& name, QString* error) const {
    // Only a name this folder gave can be one of its files.
    if (!isName(name)) return true;
    return removeFile(m_path + u'/' + name, error);
}

QStringList PictureFolder::keepOnly(const QSet<QString>& names) const {
    QStringList failed;
    // Hidden and system entries are listed too, so any file not in `names` goes, even one whose
    // name fails isName.
    const QStringList files = QDir(m_path).entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& file : files) {
        QString error;
        // A failed removal is noted and the loop goes on, so one stuck file does not keep the
        // others.
        if (!names.contains(file) && !removeFile(m_path + u'/' + file, &error))
            failed.append(file + QStringLiteral(" (") + error + u')');
    }
    return failed;
}

}  // namespace corvantile::server
