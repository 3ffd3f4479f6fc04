// Settings sync against the fake server on loopback: a pull of 2,000
// settings (4 pages of 500), then a push of 1,000 dirty settings (10 requests
// of 100). Prints wall time, requests and the longest stretch of work the GUI
// thread did in one go (one event, wall time), which is what would freeze
// the panel.
//
//   build/bench/SettingsSyncBench

#include "support/BenchStore.h"
#include "support/LongestEventApplication.h"

#include "Account/Auth/KeychainStore.h"
#include "Account/Network/APIClient.h"
#include "Account/Sync/SettingsSyncCoordinator.h"
#include "Models/Sync/SettingRow.h"
#include "Platform/Clock.h"
#include "Platform/Database/Connection.h"
#include "Platform/SecretStore.h"
#include "Stores/SQLitePersistence.h"

#include "support/FakeServer.h"
#include "support/FakeServerThread.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QStringList>

#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>

#include <cstdio>
#include <memory>

using namespace corvantile;
using corvantile::test::FakeServer;
using corvantile::test::FakeServerThread;

namespace {

// The server is seeded with this many settings from another device before the client exists, so
// the first pull has all of them to fetch; the expected "4 pages" printed below assumes a page
// size of 500.
constexpr int kPulledSettings = 2'000;
constexpr int kPushedSettings = 1'000;

// The count is read inside withServer, on the server's side, and covers every request to the route
// since the server started; pull and push use different routes, so each figure covers only its own
// phase.
int requestsOf(FakeServerThread& serverThread, const QString& route) {
    int count = 0;
    serverThread.withServer(
        [&](FakeServer& server) { count = int(server.requests(route).size()); });
    return count;
}

// Dirty rows written straight into the file, as many edits would leave them.
void putDirtySettings(const QString& databasePath, const QString& userId) {
    // A second connection to the same database file, separate from the store's own, so the dirty
    // rows appear without going through the store's write path.
    db::Connection connection(databasePath, false, 5000);
    // One transaction around all 1,000 inserts means a single commit instead of one per row.
    connection.execute(QStringLiteral("BEGIN"));
    for (int i = 0; i < kPushedSettings; ++i)
        connection.execute(
            QStringLiteral("INSERT INTO app_settings (user_id, key, value, dirty, "
                           "last_modified_at, last_modified_device_id) VALUES (?, ?, ?, 1, ?, ?)"),
            {userId, QStringLiteral("pushed-%1").arg(i), QStringLiteral("value %1").arg(i),
             qint64(3'000'000'000'000) + i, QStringLiteral("BENCH-DEVICE")});
    connection.execute(QStringLiteral("COMMIT"));
}

QCoro::Task<> benchmark(bench::LongestEventApplication& app, SQLitePersistence& store,
                        const QString& databasePath, APIClient& client,
                        FakeServerThread& serverThread, const QString& userId, int& exitCode) {
    SettingsSyncCoordinator coordinator(store, client, Clock::system());
    QElapsedTimer wall;

    // Clearing the longest stretch here makes it cover only the pull, not the setup done in main.
    app.resetLongest();
    wall.start();
    co_await coordinator.executeSettingsPull(userId);
    const double pullMs = double(wall.nsecsElapsed()) / 1e6;
    const double pullLongest = app.longestWallMs();
    std::printf("pull of %d settings\n", kPulledSettings);
    std::printf("  requests:                   %d  (4 pages of %d)\n",
                requestsOf(serverThread, QStringLiteral("sync/pull")),
                SettingsSyncCoordinator::pageSize);
    std::printf("  total:                      %.1f ms\n", pullMs);
    std::printf("  longest GUI-thread stretch: %.2f ms  (goal < 16 ms; %.2f ms of CPU)\n",
                pullLongest, app.longestCpuMs());

    putDirtySettings(databasePath, userId);
    // The setup above is the benchmark's own work: let its event end first.
    co_await QCoro::sleepFor(std::chrono::milliseconds(1));
    // Cleared again so the insert of dirty rows above is not counted against the push.
    app.resetLongest();
    wall.restart();
    co_await coordinator.executeSettingsPush(userId, QStringLiteral("BENCH-DEVICE"));
    const double pushMs = double(wall.nsecsElapsed()) / 1e6;
    const double pushLongest = app.longestWallMs();
    // Fetched with a limit of 100, so "left" is at most 100; only 0 shows that the push cleared
    // every dirty row.
    const qint64 left = qint64(store.fetchDirtySettings(userId, 100).size());
    std::printf("push of %d dirty settings\n", kPushedSettings);
    std::printf("  requests:                   %d  (10 of %lld)\n",
                requestsOf(serverThread, QStringLiteral("sync/push")),
                SettingsSyncCoordinator::rowsPerRequest);
    std::printf("  total:                      %.1f ms  (%lld rows still dirty)\n", pushMs, left);
    std::printf("  longest GUI-thread stretch: %.2f ms  (goal < 16 ms; %.2f ms of CPU)\n",
                pushLongest, app.longestCpuMs());

    // Wall times are printed but not judged; the goals are both GUI-thread stretches under 16 ms
    // and no row still dirty.
    const bool met = pullLongest < 16 && pushLongest < 16 && left == 0;
    std::printf("goals %s\n", met ? "met" : "NOT met");
    exitCode = met ? 0 : 1;
    // Ends app.exec() in main, which then returns exitCode; if the coroutine never gets here,
    // exitCode stays 1.
    QCoreApplication::quit();
}

}  // namespace

int main(int argc, char** argv) {
    bench::LongestEventApplication app(argc, argv);
    bench::installTestKey();

    FakeServerThread serverThread;
    AuthCredentials credentials;
    QString userId;
    // All seeding happens through withServer before the client is made, so the server holds every
    // row when the pull begins.
    serverThread.withServer([&](FakeServer& server) {
        userId = server.contract().addAccount("bench@example.com", "pw");
        credentials = server.signedInCredentials(userId, "BENCH-DEVICE");
        for (int i = 0; i < kPulledSettings; ++i)
            server.contract().store().putRow(
                userId, "settings",
                QJsonObject{{"key", QStringLiteral("pulled-%1").arg(i)},
                            {"value", QStringLiteral("value %1").arg(i)},
                            {"last_modified_device_id", "OTHER-DEVICE"},
                            {"last_modified_at", qint64(2'000'000'000'000) + i},
                            {"is_deleted", false}});
    });

    const QString folder = QDir(bench::workDir().path()).filePath("settings-sync");
    QDir().mkpath(folder);
    const QString databasePath = folder + "/corvantile.db";
    SQLitePersistence store(databasePath, folder + "/blobs");

    InMemorySecretStore secrets;
    KeychainStore keychain("com.corvantile.auth", secrets);
    keychain.saveCredentials(credentials);
    // The server builds the client, which ties it to the server's own address; the keychain must
    // already hold the credentials saved just above.
    std::unique_ptr<APIClient> client = serverThread.server().makeClient(keychain, Clock::system());

    int exitCode = 1;
    // The task is held in a variable so the coroutine object outlives app.exec(), which drives its
    // awaits.
    QCoro::Task<> task =
        benchmark(app, store, databasePath, *client, serverThread, userId, exitCode);
    app.exec();
    // Destroys the client before the task object and while the server thread, keychain and store
    // still exist.
    client.reset();
    return exitCode;
}
