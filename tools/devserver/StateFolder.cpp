/*
 * Prepares a private folder for the server and keeps its TLS certificate files in it. The
 * constructor makes the path absolute and clean, creates it, checks that it is a real folder owned
 * by the current user, and sets it to 0700; every later file path is built under it.
 * certificates() reads the four PEM files and reuses them while they are valid. Otherwise it
 * renews the server certificate from the stored authority, or makes a new authority and
 * certificate, and saves each file through write().
 */
#include "devserver/StateFolder.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSaveFile>

#include <sys/stat.h>
#include <unistd.h>

namespace corvantile::server {

namespace {

// The only names and addresses the server certificate covers: localhost over IPv4 and IPv6.
const QStringList kDnsNames = {QStringLiteral("localhost")};
const QList<QHostAddress> kAddresses = {QHostAddress(QHostAddress::LocalHost),
                                        QHostAddress(QHostAddress::LocalHostIPv6)};
// An authority that leaked is good for a year at most; it is made again
// when it runs out, like the server certificate.
constexpr int kValidDays = 365;

// A missing or unreadable file gives empty bytes. That leaves the certificate or key null in
// certificates(), which then makes new ones.
QByteArray readFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
}

}  // namespace

// The path is made absolute and clean here, so every file() built from m_path later names the same
// place even if the working folder changes.
StateFolder::StateFolder(QString path) : m_path(QDir::cleanPath(QDir(path).absolutePath())) {
    if (!QDir().mkpath(m_path))
        throw StateFolderError("cannot create the state folder " + m_path.toStdString());
    struct stat info {};
    const QByteArray native = QFile::encodeName(m_path);
    // lstat does not follow links, so a symbolic link, even one to a folder, fails S_ISDIR and is
    // refused.
    if (::lstat(native.constData(), &info) != 0 || !S_ISDIR(info.st_mode))
        throw StateFolderError("the state folder is not a folder: " + m_path.toStdString());
    if (info.st_uid != ::getuid())
        throw StateFolderError("the state folder belongs to another user: " + m_path.toStdString());
    // Only the permission bits are compared, and a folder already at 0700 is not touched.
    if ((info.st_mode & 0777) != 0700 && ::chmod(native.constData(), 0700) != 0)
        throw StateFolderError("cannot make the state folder private: " + m_path.toStdString());
}

QString StateFolder::defaultPath() {
    // An unset or relative XDG_STATE_HOME is ignored, as the XDG base directory rules require, and
    // the home-based default is used.
    QString base = qEnvironmentVariable("XDG_STATE_HOME");
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.local/state");
    return base + QStringLiteral("/corvantile-devserver");
}

// QSaveFile writes a temporary file and renames it over the target on commit, so a reader sees the
// old file or the new one whole. The mode is applied to the renamed file afterwards.
void StateFolder::write(const QString& name, const QByteArray& bytes, int mode) const {
    QSaveFile file(this->file(name));
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw StateFolderError("cannot write " + this->file(name).toStdString());
    ::chmod(QFile::encodeName(this->file(name)).constData(), mode);
}

ServerCertificate StateFolder::certificates() const {
    ServerCertificate stored;
    stored.authority = QSslCertificate(readFile(authorityPath()), QSsl::Pem);
    stored.authorityKey =
        QSslKey(readFile(file(QStringLiteral("ca-key.pem"))), QSsl::Ec, QSsl::Pem);
    stored.certificate = QSslCertificate(readFile(file(QStringLiteral("server.pem"))), QSsl::Pem);
    stored.privateKey =
        QSslKey(readFile(file(QStringLiteral("server-key.pem"))), QSsl::Ec, QSsl::Pem);

    const bool hasAuthority = !stored.authority.isNull() && !stored.authorityKey.isNull();
    // Anything that expires within a day counts as expired. In the lifetime check below, one day
    // of slack lets a 366-day authority pass.
    const QDateTime tomorrow = QDateTime::currentDateTimeUtc().addDays(1);
    // Clients trust the authority's file, which stays while it can: until it
    // runs out, or when an earlier version made it without constraints or
    // for longer than a year.
    const bool authorityUsable =
        hasAuthority && stored.authority.expiryDate() > tomorrow &&
        stored.authority.effectiveDate().daysTo(stored.authority.expiryDate()) <= kValidDays + 1 &&
        stored.authorityIsConstrained();
    // The server certificate is reused only while the authority is also usable. When the authority
    // is not usable, both are made again.
    if (authorityUsable && !stored.certificate.isNull() && !stored.privateKey.isNull() &&
        stored.certificate.expiryDate() > tomorrow)
        return stored;

    // renewed() keeps the stored authority and its key and issues a new server certificate.
    // generate() makes a new authority as well.
    const ServerCertificate made =
        authorityUsable ? stored.renewed(kDnsNames, kAddresses, kValidDays)
                        : ServerCertificate::generate(kDnsNames, kAddresses, kValidDays);
    // The authority's files are rewritten only when a new authority was made, so clients that
    // trust ca.pem keep trusting it across server certificate renewals. ca.pem is public (0644);
    // the keys are 0600.
    if (!authorityUsable) {
        write(QStringLiteral("ca-key.pem"), made.authorityKey.toPem(), 0600);
        write(QStringLiteral("ca.pem"), made.authority.toPem(), 0644);
    }
    write(QStringLiteral("server-key.pem"), made.privateKey.toPem(), 0600);
    write(QStringLiteral("server.pem"), made.certificate.toPem(), 0644);
    return made;
}

}  // namespace corvantile::server
