#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QSslCertificate>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <utility>

namespace corvantile::test {

// The built `corvantile-devserver` on a state folder of the test's: its
// commands run to their end, and `serve` runs as a process of the test's
// that can be ended with SIGTERM or SIGKILL. Every wait is bounded.
class DevServerProcess {
public:
    struct Outcome {
        int exitCode = -1;
        QString out;  // standard output, trimmed
        QString err;
    };

    explicit DevServerProcess(QString stateFolder);
    ~DevServerProcess();
    DevServerProcess(const DevServerProcess&) = delete;
    DevServerProcess& operator=(const DevServerProcess&) = delete;

    // The built program, or the one CORVANTILE_TEST_DEVSERVER names (to
    // measure an earlier build against the same tests).
    static QString program();
    const QString& stateFolder() const { return m_state; }

    // Runs "corvantile-devserver <arguments> --state <folder>".
    Outcome run(const QStringList& arguments) const;
    // "add-account": the printed password, empty on failure.
    QString addAccount(const QString& email) const;

    // Starts "serve" with `options` (limits, see the program's usage) and
    // waits until it listens; false when it did not.
    bool start(const QStringList& options = {});
    // SIGTERM, then waits for the end.
    bool stop();
    // SIGKILL, then waits for the end.
    void kill();
    bool isRunning() const { return m_serve.state() != QProcess::NotRunning; }
    QUrl origin() const { return m_origin; }
    // The running server's process id (0 when none).
    qint64 processId() const { return m_serve.processId(); }
    // The authority that clients trust, as the folder holds it.
    QByteArray authorityPem() const;

    // The running server's resident memory now and at its highest (VmRSS,
    // VmHWM), in bytes; -1 when unknown.
    struct Memory {
        qint64 resident = -1;
        qint64 peak = -1;
    };
    Memory memory() const;
    // Starts a new peak at what the server holds now (see PeakMemory.h);
    // false where the system cannot.
    bool startNewPeak() const;
    // The files the server has open (its connections among them); -1 when
    // unknown.
    int openFiles() const;

private:
    QString m_state;
    QProcess m_serve;
    QUrl m_origin;
};

// An HTTPS client that trusts only the given authority, for requests to the
// local server as the program would send them.
class DevServerClient {
public:
    struct Answer {
        int status = 0;  // 0 when no HTTP answer came
        QJsonObject json;
        QByteArray body;
        QString transportError;
        qint64 code() const { return json.value(QStringLiteral("code")).toInteger(-1); }
        QJsonObject data() const { return json.value(QStringLiteral("data")).toObject(); }
    };
    struct Session {
        QString userId;
        QString accessToken;
        QString refreshToken;
        QString deviceId;
    };

    explicit DevServerClient(QList<QSslCertificate> authorities);

    // `path` below the origin, e.g. "/api/v1/auth/login" (sent as it stands).
    Answer send(const QUrl& origin, const QByteArray& method, const QString& path,
                const QByteArray& body = {},
                const QList<std::pair<QByteArray, QByteArray>>& headers = {});
    // Sends without waiting for the answer; the reply belongs to the caller.
    QNetworkReply* start(const QUrl& origin, const QByteArray& method, const QString& path,
                         const QByteArray& body = {},
                         const QList<std::pair<QByteArray, QByteArray>>& headers = {});
    // As send(), with the session's bearer token and device id.
    Answer send(const QUrl& origin, const Session& session, const QByteArray& method,
                const QString& path, const QByteArray& body = {},
                const QList<std::pair<QByteArray, QByteArray>>& headers = {});
    // POST auth/login; a session with empty tokens when it was refused.
    Session signIn(const QUrl& origin, const QString& email, const QString& password,
                   const QString& deviceId, Answer* answer = nullptr);

private:
    QNetworkAccessManager m_network;
    QList<QSslCertificate> m_authorities;
};

}  // namespace corvantile::test
