// corvantile-devserver: the local account server that `scripts/run` starts
// when no server address is configured. It keeps its state in a folder of its
// own and serves HTTPS on 127.0.0.1 only.
//
//   corvantile-devserver serve [--state DIR] [--port N] [LIMITS] [--other-user-ports A-B]
//                              [--clock-ahead-ms N] [--no-socket-diagnostics]
//   corvantile-devserver add-account EMAIL [--state DIR]
//   corvantile-devserver status [--state DIR]
//   corvantile-devserver stop [--state DIR]
//
// LIMITS change what each connection is granted (ConnectionLimits), each
// "--NAME N" with N a positive whole number: --max-connections,
// --max-connections-per-peer, --handshake-timeout-ms, --idle-timeout-ms,
// --head-timeout-ms, --progress-window-ms, --min-progress-bytes,
// --realtime-silence-ms, --password-checks, --large-bodies-bytes,
// --queued-answers-bytes, --room-wait-ms. The defaults suit clients; tests
// make them small. --other-user-ports makes connections from those source
// ports count as another local user's (for tests that cannot connect as one;
// it can only take from what such connections are granted). --clock-ahead-ms
// runs the server's clock that far ahead of the system's (for tests that need
// a later time: token lifetimes and remembered answers age with it).
// --no-socket-diagnostics looks up whose each connection is in the kernel's
// connection table (/proc/net), as where its socket diagnostics are not to
// be had (for tests of that way).

#include "Platform/Clock.h"
#include "Platform/Database/DatabaseError.h"
#include "devserver/ConnectionLimits.h"
#include "devserver/LocalServer.h"
#include "devserver/PeerIdentity.h"
#include "devserver/ServerContract.h"
#include "devserver/ShiftedClock.h"
#include "devserver/SqliteStateJournal.h"
#include "devserver/StateFolder.h"

#include <QCoreApplication>
#include <QFile>
#include <QLockFile>
#include <QRandomGenerator>
#include <QSocketNotifier>
#include <QThread>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <functional>
#include <limits>
#include <optional>
#include <vector>

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvantile::server {
namespace {

constexpr int kUsage = 2;

struct Arguments {
    QString command;
    QStringList positional;
    QString state = StateFolder::defaultPath();
    quint16 port = 0;
    ConnectionLimits limits;
    bool limitsGiven = false;
    std::optional<PeerIdentity::PortRange> otherUserPorts;
    qint64 clockAheadMs = 0;
    bool socketDiagnostics = true;
};

// The options that set a limit, each with the field it sets.
struct LimitOption {
    const char* name;
    std::function<void(ConnectionLimits&, qint64)> set;
};

const std::vector<LimitOption>& limitOptions() {
    static const std::vector<LimitOption> options = {
        {"--max-connections", [](ConnectionLimits& l, qint64 v) { l.maxConnections = int(v); }},
        {"--max-connections-per-peer",
         [](ConnectionLimits& l, qint64 v) { l.maxConnectionsPerPeer = int(v); }},
        {"--handshake-timeout-ms", [](ConnectionLimits& l, qint64 v) { l.handshakeTimeoutMs = v; }},
        {"--idle-timeout-ms", [](ConnectionLimits& l, qint64 v) { l.idleTimeoutMs = v; }},
        {"--head-timeout-ms", [](ConnectionLimits& l, qint64 v) { l.headTimeoutMs = v; }},
        {"--progress-window-ms", [](ConnectionLimits& l, qint64 v) { l.progressWindowMs = v; }},
        {"--min-progress-bytes", [](ConnectionLimits& l, qint64 v) { l.minProgressBytes = v; }},
        {"--realtime-silence-ms", [](ConnectionLimits& l, qint64 v) { l.realtimeSilenceMs = v; }},
        {"--password-checks",
         [](ConnectionLimits& l, qint64 v) { l.passwordChecksInParallel = int(v); }},
        {"--large-bodies-bytes", [](ConnectionLimits& l, qint64 v) { l.largeBodiesBytes = v; }},
        {"--queued-answers-bytes", [](ConnectionLimits& l, qint64 v) { l.queuedAnswersBytes = v; }},
        {"--room-wait-ms", [](ConnectionLimits& l, qint64 v) { l.roomWaitMs = v; }},
    };
    return options;
}

void say(FILE* stream, const QString& line) {
    std::fputs((line + u'\n').toLocal8Bit().constData(), stream);
    std::fflush(stream);
}

int usage() {
    say(stderr, QStringLiteral("usage: corvantile-devserver serve [--state DIR] [--port N] "
                               "[--LIMIT N ...] [--other-user-ports A-B] [--clock-ahead-ms N]\n"
                               "                                  [--no-socket-diagnostics]\n"
                               "       corvantile-devserver add-account EMAIL [--state DIR]\n"
                               "       corvantile-devserver status [--state DIR]\n"
                               "       corvantile-devserver stop [--state DIR]"));
    return kUsage;
}

std::optional<Arguments> parse(const QStringList& words) {
    Arguments arguments;
    for (int i = 1; i < words.size(); ++i) {
        const QString& word = words[i];
        if (word == QStringLiteral("--state") || word == QStringLiteral("--port")) {
            if (i + 1 >= words.size()) return std::nullopt;
            const QString value = words[++i];
            if (word == QStringLiteral("--state")) {
                if (value.isEmpty()) return std::nullopt;
                arguments.state = value;
            } else {
                bool ok = false;
                const uint port = value.toUInt(&ok);
                if (!ok || port > 65535) return std::nullopt;
                arguments.port = quint16(port);
            }
        } else if (word == QStringLiteral("--other-user-ports")) {
            if (i + 1 >= words.size()) return std::nullopt;
            const QStringList ends = words[++i].split(u'-');
            bool lowOk = false, highOk = false;
            const uint low = ends.value(0).toUInt(&lowOk);
            const uint high = ends.value(1).toUInt(&highOk);
            if (ends.size() != 2 || !lowOk || !highOk || low > high || high > 65535)
                return std::nullopt;
            arguments.otherUserPorts = PeerIdentity::PortRange(quint16(low), quint16(high));
            arguments.limitsGiven = true;
        } else if (word == QStringLiteral("--clock-ahead-ms")) {
            if (i + 1 >= words.size()) return std::nullopt;
            bool ok = false;
            const qint64 ahead = words[++i].toLongLong(&ok);
            // Ten years at most: nothing a test needs lies further.
            if (!ok || ahead < 0 || ahead > qint64(3650) * 86'400'000) return std::nullopt;
            arguments.clockAheadMs = ahead;
            arguments.limitsGiven = true;
        } else if (word == QStringLiteral("--no-socket-diagnostics")) {
            arguments.socketDiagnostics = false;
            arguments.limitsGiven = true;
        } else if (word.startsWith(QStringLiteral("--"))) {
            const auto& options = limitOptions();
            const auto option = std::find_if(options.begin(), options.end(), [&](const auto& o) {
                return word == QLatin1String(o.name);
            });
            if (option == options.end() || i + 1 >= words.size()) return std::nullopt;
            bool ok = false;
            const qint64 value = words[++i].toLongLong(&ok);
            if (!ok || value <= 0 || value > std::numeric_limits<int>::max()) return std::nullopt;
            option->set(arguments.limits, value);
            arguments.limitsGiven = true;
        } else if (arguments.command.isEmpty()) {
            arguments.command = word;
        } else {
            arguments.positional << word;
        }
    }
    return arguments;
}

// The server's lock in the state folder. Only the process's life decides
// whether it is held: a long-running server's lock never goes stale by age.
std::unique_ptr<QLockFile> lockOf(const StateFolder& folder) {
    auto lock = std::make_unique<QLockFile>(folder.lockPath());
    lock->setStaleLockTime(0);
    return lock;
}

QString runningAddress(const StateFolder& folder) {
    QFile file(folder.addressPath());
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll()).trimmed();
}

// ---------------------------------------------------------------- serve

int quitPipe[2] = {-1, -1};

void onQuitSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(quitPipe[1], &byte, 1);
}

// Connections beyond the process's open files would make every accept fail
// (and pause accepting): the limit is raised as far as the system lets a
// user, and the connections kept below it, with room for the server's own
// files.
ConnectionLimits withinOpenFileLimit(ConnectionLimits limits) {
    constexpr rlim_t kOwnFiles = 64;
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) != 0) return limits;
    if (files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &files) != 0) ::getrlimit(RLIMIT_NOFILE, &files);
    }
    if (files.rlim_cur != RLIM_INFINITY && files.rlim_cur > kOwnFiles)
        limits.maxConnections =
            int(std::min<rlim_t>(rlim_t(limits.maxConnections), files.rlim_cur - kOwnFiles));
    return limits;
}

int serve(const Arguments& arguments) {
    if (!arguments.positional.isEmpty()) return usage();
    const StateFolder folder(arguments.state);
    const auto lock = lockOf(folder);
    // "status" and "stop" hold the lock for a moment to test it: a start
    // waits that moment out instead of taking them for a running server.
    if (!lock->tryLock(2000)) {
        say(stderr,
            QStringLiteral("corvantile-devserver: already running at ") + runningAddress(folder));
        return 3;
    }

    SqliteStateJournal journal(folder.databasePath(), folder.picturesPath());
    ShiftedClock clock(Clock::system(), arguments.clockAheadMs);
    ServerContract contract(clock);
    contract.restore(journal.load(), &journal);
    const ServerCertificate certificate = folder.certificates();
    LocalServer server(contract, certificate);
    server.setLimits(withinOpenFileLimit(arguments.limits));
    if (arguments.otherUserPorts) server.countAsOtherUser(*arguments.otherUserPorts);
    if (!arguments.socketDiagnostics) server.lookUpPeersInTableOnly();
    if (server.start(QHostAddress(QHostAddress::LocalHost), arguments.port) == 0) {
        say(stderr, QStringLiteral("corvantile-devserver: cannot listen on 127.0.0.1"));
        return 1;
    }
    const QString address = server.origin().toString();
    folder.write(QStringLiteral("address"), address.toUtf8() + '\n');

    // SIGTERM and SIGINT end the event loop, so the address file goes.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, quitPipe) != 0) return 1;
    QSocketNotifier quitNotifier(quitPipe[0], QSocketNotifier::Read);
    QObject::connect(&quitNotifier, &QSocketNotifier::activated, qApp, &QCoreApplication::quit);
    std::signal(SIGTERM, onQuitSignal);
    std::signal(SIGINT, onQuitSignal);

    say(stdout, QStringLiteral("corvantile-devserver: listening on ") + address);
    const int status = QCoreApplication::exec();
    QFile::remove(folder.addressPath());
    return status;
}

// ---------------------------------------------------------------- add-account

bool isPlausibleEmail(const QString& email) {
    if (email.size() > 254 || email.count(u'@') != 1) return false;
    const qsizetype at = email.indexOf(u'@');
    if (at == 0 || at == email.size() - 1) return false;
    return std::none_of(email.cbegin(), email.cend(), [](QChar c) {
        return c.isSpace() || c.category() == QChar::Other_Control;
    });
}

QString randomPassword() {
    QByteArray bytes(18, Qt::Uninitialized);
    QRandomGenerator::system()->generate(bytes.begin(), bytes.end());
    return QString::fromLatin1(
        bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

int addAccount(const Arguments& arguments) {
    if (arguments.positional.size() != 1 || arguments.limitsGiven) return usage();
    const QString email = arguments.positional.front();
    if (!isPlausibleEmail(email)) {
        say(stderr, QStringLiteral("corvantile-devserver: not an e-mail address: ") + email);
        return 1;
    }
    const StateFolder folder(arguments.state);
    SqliteStateJournal journal(folder.databasePath(), folder.picturesPath());
    if (journal.findAccount(email.toLower())) {
        say(stderr, QStringLiteral("corvantile-devserver: an account for %1 exists").arg(email));
        return 1;
    }
    ServerContract contract(Clock::system());
    contract.restore({}, &journal);
    const QString password = randomPassword();
    try {
        contract.addAccount(email, password);
    } catch (const db::DatabaseError&) {
        // Another process added the same address a moment ago.
        say(stderr, QStringLiteral("corvantile-devserver: an account for %1 exists").arg(email));
        return 1;
    }
    // The only time the password is shown: only its hash is kept.
    say(stdout, password);
    return 0;
}

// ---------------------------------------------------------------- status and stop

int status(const Arguments& arguments) {
    if (!arguments.positional.isEmpty() || arguments.limitsGiven) return usage();
    if (!QFile::exists(arguments.state)) return 1;
    const StateFolder folder(arguments.state);
    const auto lock = lockOf(folder);
    if (lock->tryLock(0)) return 1;  // nobody holds it: not running
    const QString address = runningAddress(folder);
    if (address.isEmpty()) return 1;  // still starting
    say(stdout, address);
    return 0;
}

int stop(const Arguments& arguments) {
    if (!arguments.positional.isEmpty() || arguments.limitsGiven) return usage();
    if (!QFile::exists(arguments.state)) return 0;
    const StateFolder folder(arguments.state);
    const auto lock = lockOf(folder);
    if (lock->tryLock(0)) return 0;
    qint64 pid = 0;
    QString host, application;
    if (!lock->getLockInfo(&pid, &host, &application) || pid <= 0) return 1;
    if (application != QCoreApplication::applicationName()) return 1;
    if (::kill(pid_t(pid), SIGTERM) != 0) return 1;
    for (int i = 0; i < 200; ++i) {
        if (lock->tryLock(0)) return 0;
        QThread::msleep(50);
    }
    say(stderr, QStringLiteral("corvantile-devserver: the server did not stop"));
    return 1;
}

}  // namespace
}  // namespace corvantile::server

int main(int argc, char** argv) {
    using namespace corvantile::server;
    // Everything this program creates is the user's alone.
    ::umask(077);
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("corvantile-devserver"));
    const std::optional<Arguments> arguments = parse(QCoreApplication::arguments());
    if (!arguments) return usage();
    try {
        if (arguments->command == QStringLiteral("serve")) return serve(*arguments);
        if (arguments->command == QStringLiteral("add-account")) return addAccount(*arguments);
        if (arguments->command == QStringLiteral("status")) return status(*arguments);
        if (arguments->command == QStringLiteral("stop")) return stop(*arguments);
    } catch (const std::exception& error) {
        say(stderr,
            QStringLiteral("corvantile-devserver: ") + QString::fromLocal8Bit(error.what()));
        return 1;
    }
    return usage();
}
