#pragma once

#include "devserver/ServerCertificate.h"

#include <QString>

#include <stdexcept>

namespace corvantile::server {

// Why the state folder or a file in it cannot be used.
class StateFolderError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The local server's own folder: its database and pictures, its certificate
// authority and server certificate, its address while it runs. The folder is 0700 and owned
// by the user; keys and the database are 0600. Every file has a fixed name
// here: nothing a client sends becomes a path.
class StateFolder {
public:
    // Creates the folder when missing (with its parents) and makes it 0700;
    // refuses a folder of another user or a symbolic link. Throws
    // StateFolderError.
    explicit StateFolder(QString path);

    // "$XDG_STATE_HOME/corvantile-devserver", or "~/.local/state/corvantile-devserver".
    static QString defaultPath();

    const QString& path() const { return m_path; }
    QString file(const QString& name) const { return m_path + u'/' + name; }
    QString databasePath() const { return file(QStringLiteral("server.db")); }
    QString picturesPath() const { return file(QStringLiteral("pictures")); }
    QString authorityPath() const { return file(QStringLiteral("ca.pem")); }
    QString lockPath() const { return file(QStringLiteral("server.lock")); }
    QString addressPath() const { return file(QStringLiteral("address")); }

    // The certificates made at the first start and reused afterwards; a
    // server certificate that expires within a day is issued again by the
    // same authority. Throws StateFolderError or std::runtime_error.
    ServerCertificate certificates() const;

    // Writes `bytes` to the file `name` in one piece (a reader never sees
    // half of it) with the given mode.
    void write(const QString& name, const QByteArray& bytes, int mode = 0600) const;

private:
    QString m_path;
};

}  // namespace corvantile::server
