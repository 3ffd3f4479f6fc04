/*
 * Runs a development server program as a child process for tests and talks to it over HTTPS.
 * DevServerProcess runs one-off commands against its state folder, starts a long-lived "serve"
 * process and learns its origin from its output, and reads the server's memory and open-file
 * figures from Linux /proc. DevServerClient sends requests to that origin trusting only the given
 * authorities, waiting on a nested event loop with a time bound. signIn turns a login answer into
 * a Session, whose token and device id the session overload of send adds as headers; a server must
 * be started before its origin is known.
 */
#include "support/DevServerProcess.h"

#include "support/TestPaths.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QTest>
#include <QTimer>

namespace corvantile::test {

DevServerProcess::DevServerProcess(QString stateFolder) : m_state(std::move(stateFolder)) {}

DevServerProcess::~DevServerProcess() {
    // Only a running serve process is killed, so no server outlives this object.
    if (isRunning()) kill();
}

QString DevServerProcess::program() {
    // An unset or empty environment variable falls back to the default program path.
    const QString other = qEnvironmentVariable("CORVANTILE_TEST_DEVSERVER");
    return other.isEmpty() ? paths::devServerProgram() : other;
}

DevServerProcess::Outcome DevServerProcess::run(const QStringList& arguments) const {
    QProcess process;
    // The state folder goes after the caller's arguments on every one-off command.
    process.start(program(), arguments + QStringList{QStringLiteral("--state"), m_state});
    Outcome outcome;
    // A command still running after 30 s is killed and the Outcome comes back default-constructed.
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished(3000);
        return outcome;
    }
    // A crashed command reports -1, so a caller testing for exit code 0 sees failure.
    outcome.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    outcome.out = QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    outcome.err = QString::fromUtf8(process.readAllStandardError()).trimmed();
    return outcome;
}

QString DevServerProcess::addAccount(const QString& email) const {
    const Outcome outcome = run({QStringLiteral("add-account"), email});
    // Success yields the trimmed standard output; any other exit yields an empty string.
    return outcome.exitCode == 0 ? outcome.out : QString();
}

bool DevServerProcess::start(const QStringList& options) {
    // Cleared first, so any failed start leaves the origin invalid.
    m_origin = QUrl();
    m_serve.setProcessChannelMode(QProcess::SeparateChannels);
    m_serve.start(
        program(),
        QStringList{QStringLiteral("serve"), QStringLiteral("--state"), m_state} + options);
    if (!m_serve.waitForStarted(10000)) return false;
    const QByteArray marker = "listening on ";
    QByteArray out;
    // Output arrives in chunks, so the predicate keeps appending until a newline appears or the
    // process has exited, for up to 20 s.
    const bool listening = QTest::qWaitFor(
        [&] {
            out += m_serve.readAllStandardOutput();
            return out.contains('\n') || m_serve.state() == QProcess::NotRunning;
        },
        20000);
    const qsizetype at = out.indexOf(marker);
    if (!listening || at < 0) return false;
    m_origin = QUrl(QString::fromUtf8(out.mid(at + marker.size())).trimmed());
    return m_origin.isValid();
}

bool DevServerProcess::stop() {
    if (!isRunning()) return true;
    // terminate only asks the process to exit; the result says whether it ended within 10 s.
    m_serve.terminate();
    return m_serve.waitForFinished(10000);
}

void DevServerProcess::kill() {
    m_serve.kill();
    m_serve.waitForFinished(10000);
}

QByteArray DevServerProcess::authorityPem() const {
    QFile file(m_state + QStringLiteral("/ca.pem"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

DevServerProcess::Memory DevServerProcess::memory() const {
    Memory figures;
    // Without a process or a readable status file, the figures stay at their defaults.
    QFile status(QStringLiteral("/proc/%1/status").arg(processId()));
    if (processId() <= 0 || !status.open(QIODevice::ReadOnly)) return figures;
    for (const QByteArray& line : status.readAll().split('\n')) {
        const QList<QByteArray> parts = line.simplified().split(' ');
        if (parts.size() < 2) continue;
        // /proc reports these in kB, so "VmRSS: 2048 kB" becomes 2097152 bytes.
        if (parts[0] == "VmRSS:") figures.resident = parts[1].toLongLong() * 1024;
        if (parts[0] == "VmHWM:") figures.peak = parts[1].toLongLong() * 1024;
    }
    return figures;
}

bool DevServerProcess::startNewPeak() const {
    QFile clear(QStringLiteral("/proc/%1/clear_refs").arg(processId()));
    // Writing "5" to clear_refs resets the kernel's peak resident size, so a later VmHWM measures
    // only what follows.
    return processId() > 0 && clear.open(QIODevice::WriteOnly | QIODevice::Unbuffered) &&
           clear.write("5") == 1;
}

int DevServerProcess::openFiles() const {
    if (processId() <= 0) return -1;
    const QDir descriptors(QStringLiteral("/proc/%1/fd").arg(processId()));
    // Each entry under /proc/<pid>/fd is one open descriptor; -1 means no process or no such
    // folder.
    return descriptors.exists() ? int(descriptors.entryList(QDir::Files | QDir::System).size())
                                : -1;
}

// ---------------------------------------------------------------- client

DevServerClient::DevServerClient(QList<QSslCertificate> authorities)
    : m_authorities(std::move(authorities)) {}

QNetworkReply* DevServerClient::start(const QUrl& origin, const QByteArray& method,
                                      const QString& path, const QByteArray& body,
                                      const QList<std::pair<QByteArray, QByteArray>>& headers) {
    QUrl url = origin;
    // The path goes out as written: "%2F" and the like reach the server.
    const qsizetype query = path.indexOf(u'?');
    url.setPath(path.left(query), QUrl::TolerantMode);
    if (query >= 0) url.setQuery(path.mid(query + 1));
    QNetworkRequest request(url);
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    ssl.setCaCertificates(m_authorities);
    request.setSslConfiguration(ssl);
    // Redirects are not followed, so a test sees the 3xx answer itself.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    for (const auto& [name, value] : headers) request.setRawHeader(name, value);

    return m_network.sendCustomRequest(request, method, body);
}

DevServerClient::Answer DevServerClient::send(
    const QUrl& origin, const QByteArray& method, const QString& path, const QByteArray& body,
    const QList<std::pair<QByteArray, QByteArray>>& headers) {
    QNetworkReply* reply = start(origin, method, path, body, headers);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // The loop is bounded at 30 s and only entered when the reply has not already finished.
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    if (!reply->isFinished()) loop.exec();

    Answer answer;
    if (!reply->isFinished()) {
        reply->abort();
        answer.transportError = QStringLiteral("no answer in time");
    }
    answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    answer.body = reply->readAll();
    // A body that is not a JSON object leaves json empty.
    answer.json = QJsonDocument::fromJson(answer.body).object();
    if (answer.status == 0) answer.transportError = reply->errorString();
    // Freed later from the event loop, after the answer has copied what it needs.
    reply->deleteLater();
    return answer;
}

DevServerClient::Answer DevServerClient::send(
    const QUrl& origin, const Session& session, const QByteArray& method, const QString& path,
    const QByteArray& body, const QList<std::pair<QByteArray, QByteArray>>& headers) {
    QList<std::pair<QByteArray, QByteArray>> all = headers;
    // The session's headers are appended after the caller's own.
    all.append({"Authorization", "Bearer " + session.accessToken.toUtf8()});
    all.append({"X-Device-Id", session.deviceId.toUtf8()});
    return send(origin, method, path, body, all);
}

DevServerClient::Session DevServerClient::signIn(const QUrl& origin, const QString& email,
                                                 const QString& password, const QString& deviceId,
                                                 Answer* answer) {
    const QJsonObject body{{"email", email},
                           {"password", password},
                           {"device_id", deviceId},
                           {"device_os", "Linux"},
                           {"device_name", "test"}};
    const Answer got = send(origin, "POST", QStringLiteral("/api/v1/auth/login"),
                            QJsonDocument(body).toJson(QJsonDocument::Compact),
                            {{"X-Device-Id", deviceId.toUtf8()}});
    if (answer) *answer = got;
    // Fields missing from the answer become empty strings in the Session.
    const QJsonObject data = got.data();
    return Session{data.value(QStringLiteral("user")).toObject().value("user_id").toString(),
                   data.value(QStringLiteral("access_token")).toString(),
                   data.value(QStringLiteral("refresh_token")).toString(), deviceId};
}

}  // namespace corvantile::test
