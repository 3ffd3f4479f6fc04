#pragma once

#include <QByteArray>
#include <QSet>
#include <QString>

#include <memory>
#include <optional>

class QFile;

namespace corvantile::server {

// The pictures the server keeps, one file each in a folder of their own
// (0700, every file 0600), so that a picture is read when it is asked for
// and never held in memory for as long as the server runs. The server names
// the files itself (random names): nothing a client sends becomes a path.
class PictureFolder {
public:
    // Creates the folder when missing and makes it 0700. Throws
    // StateFolderError when it cannot.
    explicit PictureFolder(QString path);

    const QString& path() const { return m_path; }

    // Writes `bytes` to a new file and returns its name once the file is on
    // disk (a server killed afterwards keeps it). Throws std::runtime_error.
    QString write(const QByteArray& bytes) const;
    // The file, open for reading; none when there is no such file.
    std::unique_ptr<QFile> open(const QString& name) const;
    // Its bytes; none when there is no such file.
    std::optional<QByteArray> read(const QString& name) const;
    // Removes the file; false, with the reason in `error`, when it is
    // still there (a file already gone counts as removed).
    bool remove(const QString& name, QString* error = nullptr) const;
    // Removes every file of the folder but `names`: those a write left
    // behind whose record never made it to the journal, and those a failed
    // removal left. Answers the files that could not be removed, each with
    // its reason; the others go all the same.
    QStringList keepOnly(const QSet<QString>& names) const;

    // Whether `name` is one this folder gives.
    static bool isName(const QString& name);

private:
    QString m_path;
};

}  // namespace corvantile::server
