// Start-up of the whole program over a history of 100,000 items: the time
// from the process's start to the moment the global hot key is registered and
// the panel is pre-warmed (goal: less than 500 ms), and the resident memory
// then (goal: less than 150 MB).
//
// Each measured run is a process of its own (this program started again with
// "--launch <folder>"), which builds the program the way the executable does
// (the app model over the standard store, the delegate with the program's own
// services) for a signed-in user, and prints its figures. The history is
// seeded once, beforehand; its data key is handed to the runs in a file, so
// no keyring is needed. Needs an X server (DISPLAY) for the hot key.

#include "support/AppModelHarness.h"

#include "Account/Auth/AuthCredentials.h"
#include "Account/Auth/KeychainStore.h"
#include "App/AppDelegate.h"
#include "App/Program.h"
#include "App/StandardEnvironment.h"
#include "AppModel/CorvantileAppModel.h"
#include "Platform/AppDataFolder.h"
#include "Platform/SecretStore.h"
#include "Security/EncryptionKeyStore.h"
#include "Services/OwnApplication.h"
#include "Views/Style/FusionAppearance.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTimer>

#include <unistd.h>
#include <algorithm>
#include <cstdio>
#include <ctime>

using namespace corvantile;

namespace {

constexpr int kItems = 100'000;
constexpr int kRuns = 5;

QString dataFolder(const QString& work) {
    return QDir(work).filePath(QStringLiteral("data"));
}
QString keyFile(const QString& work) {
    return QDir(work).filePath(QStringLiteral("data-key"));
}

// Milliseconds since this process started, on the clock /proc counts it in.
double millisecondsSinceProcessStart() {
    QFile stat(QStringLiteral("/proc/self/stat"));
    if (!stat.open(QIODevice::ReadOnly)) return -1;
    const QByteArray line = stat.readAll();
    // The fields after the command name, which is in parentheses.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    // Field 22 of the file: the start time in clock ticks after boot.
    const double startTicks = fields.value(19).toDouble();
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    const double nowMs = double(now.tv_sec) * 1000 + double(now.tv_nsec) / 1e6;
    return nowMs - startTicks * 1000 / double(sysconf(_SC_CLK_TCK));
}

double residentMegabytes() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').front().toDouble() / 1024;
    }
    return -1;
}

// One measured start: prints "<ms> <MB>".
int launch(int argc, char** argv, const QString& work) {
    QApplication app(argc, argv);
    const double applicationMs = millisecondsSinceProcessStart();
    QApplication::setApplicationName(OwnApplication::applicationName());
    QApplication::setOrganizationName(QStringLiteral("Corvantile"));

    // The keyring of this run: the history's data key and a live session.
    auto secrets = std::make_shared<InMemorySecretStore>();
    QFile key(keyFile(work));
    if (!key.open(QIODevice::ReadOnly)) return 2;
    secrets->write(EncryptionKeyStore::defaultService(), EncryptionKeyStore::defaultAccount(),
                   QByteArray::fromHex(key.readAll()));
    SecretStore::setShared(secrets);
    AppDataFolder::setOverride(dataFolder(work));
    AuthCredentials session;
    session.userId = bench::benchUser();
    session.email = QStringLiteral("bench@corvantile.test");
    session.accessToken = QStringLiteral("access");
    session.refreshToken = QStringLiteral("refresh");
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    session.accessExpiresAt = now + 3'600'000;
    session.refreshExpiresAt = now + 30LL * 86'400'000;
    session.deviceId = QStringLiteral("BENCH-DEVICE");
    KeychainStore::shared().saveCredentials(session);

    auto appearance = std::make_shared<FusionAppearance>();
    std::unique_ptr<CorvantileAppModel> model = makeProgramModel(appearance);
    if (!model) return 1;
    const double modelMs = millisecondsSinceProcessStart();
    StandardServices services;
    AppDelegate delegate(*model, standardEnvironment(services));
    bool hotKeyRegistered = false;
    double launchedMs = 0;
    QObject::connect(&delegate, &AppDelegate::panelPrewarmed, &app, [&] {
        const double ms = millisecondsSinceProcessStart();
        std::printf("%.1f %.1f %d %.1f %.1f %.1f\n", ms, residentMegabytes(),
                    hotKeyRegistered ? 1 : 0, applicationMs, modelMs, launchedMs);
        std::fflush(stdout);
        QCoreApplication::exit(0);
    });
    delegate.applicationDidFinishLaunching();
    launchedMs = millisecondsSinceProcessStart();
    hotKeyRegistered = delegate.hotKeyManager() && delegate.hotKeyManager()->hasHotKeyRef();
    QTimer::singleShot(30'000, &app, [] { QCoreApplication::exit(3); });
    const int status = QApplication::exec();
    delegate.applicationWillTerminate();
    return status;
}

// Seeds the history once and keeps its data key for the runs.
bool seed(const QString& work) {
    bench::installTestKey();
    AppDataFolder::setOverride(dataFolder(work));
    AppDataFolder::ensurePrivateDirectory(dataFolder(work));
    bench::seededStore(dataFolder(work), kItems);
    const std::optional<QByteArray> dataKey = SecretStore::shared().read(
        EncryptionKeyStore::defaultService(), EncryptionKeyStore::defaultAccount());
    if (!dataKey) return false;
    QFile key(keyFile(work));
    if (!key.open(QIODevice::WriteOnly)) return false;
    key.write(dataKey->toHex());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && QByteArray(argv[1]) == "--launch")
        return launch(argc, argv, QString::fromLocal8Bit(argv[2]));

    QCoreApplication app(argc, argv);
    const QString work = bench::workDir().path();
    std::printf("seeding %d items…\n", kItems);
    std::fflush(stdout);
    if (!seed(work)) {
        std::fprintf(stderr, "could not seed the history\n");
        return 1;
    }

    QList<double> starts;
    QList<double> memory;
    for (int run = 0; run < kRuns; ++run) {
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), QDir(work).filePath("config"));
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), QDir(work).filePath("cache"));
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--launch"), work});
        if (!child.waitForFinished(60'000) || child.exitCode() != 0) {
            std::fprintf(stderr, "run %d failed (status %d)\n", run, child.exitCode());
            return 1;
        }
        const QList<QByteArray> figures = child.readAllStandardOutput().trimmed().split(' ');
        const double ms = figures.value(0).toDouble();
        const double mb = figures.value(1).toDouble();
        const bool registered = figures.value(2) == "1";
        std::printf(
            "run %d: start to hot key and pre-warmed panel %.1f ms, RSS %.1f MB%s "
            "(application made at %.1f ms, model at %.1f ms, delegate at %.1f ms)\n",
            run + 1, ms, mb, registered ? "" : " (hot key not registered: no X server?)",
            figures.value(3).toDouble(), figures.value(4).toDouble(), figures.value(5).toDouble());
        starts.append(ms);
        memory.append(mb);
    }
    std::sort(starts.begin(), starts.end());
    std::sort(memory.begin(), memory.end());
    std::printf(
        "median over %d runs at %d items: %.1f ms (goal < 500 ms), RSS %.1f MB "
        "(goal < 150 MB)\n",
        kRuns, kItems, starts[kRuns / 2], memory[kRuns / 2]);
    return 0;
}
