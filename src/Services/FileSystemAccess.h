#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <optional>
#include <vector>

namespace corvantile {

// File-system access of the folder export and import that never follows a
// symbolic link below the folder the user chose, and never open anything but
// a regular file: a link placed in a folder cannot lead the import outside it,
// and a named pipe cannot hang it.
class FileSystemAccess {
public:
    FileSystemAccess() = delete;

    enum class Kind {
        regularFile,
        directory,
        other,  // symbolic links, pipes, sockets, devices, and entries that vanished
    };
    struct Entry {
        QString name;
        Kind kind = Kind::other;
    };
    struct Listing {
        std::vector<Entry> entries;  // by name; "." and ".." left out
        int systemError = 0;         // errno when the folder could not be read
        bool ok() const { return systemError == 0; }
    };

    // The entries of `path`. With `followFolderLink` false a `path` that is
    // itself a symbolic link is not read (the error is ELOOP or ENOTDIR).
    static Listing listFolder(const QString& path, bool followFolderLink);

    // The regular file at a path, opened for reading, never through a
    // symbolic link, with its size; a pipe that slipped in cannot make the
    // open wait. Anything else leaves it closed.
    class RegularFile {
    public:
        explicit RegularFile(const QString& path);
        bool isOpen() const { return m_open; }
        qint64 size() const { return m_size; }
        QFile& file() { return m_file; }

        // The whole content when it holds at most `maxBytes` (the file may
        // have grown since it was measured: no more than that is ever read).
        // A read allocates all it may take before it reads, and a picture
        // keeps that buffer: the measured size plus one byte, to see a
        // growth, is asked first, and only a grown file is read on.
        std::optional<QByteArray> readAtMost(qint64 maxBytes);

    private:
        QFile m_file;
        qint64 m_size = 0;
        bool m_open = false;
    };

    // Who may read what is created: everyone the umask allows (folders the
    // user fills), or the owner alone (what holds the history).
    enum class Access { shared, ownerOnly };

    // Creates the folder `name` directly inside `parent` (mode 0777, or 0700
    // for the owner alone, less the umask); an existing real folder of that
    // name is accepted, a link to one is not. A `name` that is not one
    // component naming a child (empty, ".", "..", holding "/") is refused
    // with EINVAL. Returns 0 or the errno of the failure.
    static int makeChildFolder(const QString& parent, const QString& name,
                               Access access = Access::shared);

    // Writes `content` to a new file at `path`, readable and writable by the
    // owner alone (0600); never replaces or follows anything that is already
    // there (EEXIST). A file that could not be written completely is removed
    // again. Returns 0 or the errno of the failure.
    static int createNewFile(const QString& path, const QByteArray& content);
};

}  // namespace corvantile
