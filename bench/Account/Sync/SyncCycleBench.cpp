// One whole sync cycle of the engine against the fake server on loopback,
// with a store of 100,000 items of which 1,000 are dirty and 1,000 items of
// another device waiting on the server (two pages): session start, push of
// items, groups and settings, pull of the same, session end. Then a cycle
// with nothing to send or fetch. Prints wall time, the requests the server
// received and the longest stretch of work the GUI thread did in one go (one
// event, wall time), which is what would freeze the panel.
//
//   build/bench/SyncCycleBench

#include "support/BenchStore.h"
#include "support/LongestEventApplication.h"

#include "Account/Auth/KeychainStore.h"
#include "Account/Network/APIClient.h"
#include "Account/Sync/ItemSyncCoordinator.h"
#include "Account/Sync/SyncService.h"
#include "Platform/Clock.h"
#include "Platform/SecretStore.h"
#include "Stores/SQLitePersistence.h"

#include "support/FakeAuthSession.h"
#include "support/FakeServer.h"
#include "support/FakeServerThread.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QMap>

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>

#include <cstdio>
#include <memory>
#include <vector>

using namespace corvantile;
using corvantile::test::FakeAuthSession;
using corvantile::test::FakeServer;
using corvantile::test::FakeServerThread;

namespace {

constexpr int kStoredItems = 100'000;
constexpr int kDirtyItems = 1'000;
constexpr int kRemoteItems = 2 * ItemSyncCoordinator::pageSize;

QJsonObject remoteRecord(int i) {
    return QJsonObject{{"item_id", QStringLiteral("remote-%1").arg(i)},
                       {"group_id", "g"},
                       {"content_type", "text"},
                       {"text_content", QStringLiteral("从另一台电脑复制 %1 ").arg(i).repeated(20)},
                       {"visibility_type", 0},
                       {"sort_order", i},
                       {"last_modified_device_id", "OTHER-DEVICE"},
                       {"last_modified_at", qint64(2'000'000'000'000) + i},
                       {"is_deleted", false}};
}

// The requests the server received, by route, from `from` on.
QMap<QString, int> requestsByRoute(FakeServerThread& serverThread, qsizetype from) {
    QMap<QString, int> counts;
    serverThread.withServer([&](FakeServer& server) {
        const auto requests = server.requests();
        for (qsizetype i = from; i < requests.size(); ++i) ++counts[requests[i].route];
    });
    return counts;
}

qsizetype requestTotal(FakeServerThread& serverThread) {
    qsizetype count = 0;
    serverThread.withServer([&](FakeServer& server) { count = server.requests().size(); });
    return count;
}

struct CycleFigures {
    double wallMs = 0;
    double longestMs = 0;
    double longestCpuMs = 0;
    int requests = 0;
    QString routes;
    bool succeeded = false;
};

// Runs one cycle asked for by the person and waits for the engine's last task.
QCoro::Task<CycleFigures> timeOneCycle(bench::LongestEventApplication& app, SyncService& engine,
                                       FakeServerThread& serverThread) {
    const qsizetype before = requestTotal(serverThread);
    // The setup before is the benchmark's own work: let its event end first.
    co_await QCoro::sleepFor(std::chrono::milliseconds(1));
    CycleFigures figures;
    app.resetLongest();
    QElapsedTimer wall;
    wall.start();
    if (!engine.enqueue(SyncTrigger::manualUserRefresh)) co_return figures;
    co_await qCoro(&engine, &SyncService::tasksEnded);
    figures.wallMs = double(wall.nsecsElapsed()) / 1e6;
    figures.longestMs = app.longestWallMs();
    figures.longestCpuMs = app.longestCpuMs();
    const QMap<QString, int> routes = requestsByRoute(serverThread, before);
    for (auto it = routes.begin(); it != routes.end(); ++it) {
        figures.requests += it.value();
        figures.routes += QStringLiteral("%1 %2; ").arg(it.key()).arg(it.value());
    }
    figures.succeeded = engine.state() == SyncServiceState::idle() && engine.backoffAttempt() == 0;
    co_return figures;
}

void print(const char* title, const CycleFigures& figures, const char* wallGoal) {
    std::printf("%s\n", title);
    std::printf("  outcome:                    %s\n", figures.succeeded ? "success" : "FAILED");
    std::printf("  wall time:                  %.1f ms%s\n", figures.wallMs, wallGoal);
    std::printf("  requests:                   %d  (%s)\n", figures.requests,
                qPrintable(figures.routes.trimmed()));
    std::printf("  longest GUI-thread stretch: %.2f ms  (goal < 16 ms; %.2f ms of CPU)\n",
                figures.longestMs, figures.longestCpuMs);
}

QCoro::Task<> benchmark(bench::LongestEventApplication& app, SQLitePersistence& store,
                        APIClient& client, FakeServerThread& serverThread, const QString& userId,
                        int& exitCode) {
    auto auth = std::make_shared<FakeAuthSession>();
    auth->setState(FakeAuthSession::signedInAs(userId));
    auto engine = std::make_unique<SyncService>(
        client, auth, std::shared_ptr<ClipboardPersisting>(&store, [](ClipboardPersisting*) {}),
        Clock::system());

    const CycleFigures full = co_await timeOneCycle(app, *engine, serverThread);
    const qint64 stillDirty = qint64(store.fetchDirtyItems(userId, kDirtyItems).size());
    const bool pulled =
        store.fetchItem(QStringLiteral("remote-%1").arg(kRemoteItems - 1), userId).has_value();
    print("cycle: 100,000 items stored, 1,000 dirty, 1,000 waiting on the server", full, "");
    std::printf("  afterwards:                 %lld rows dirty, last remote item %s\n", stillDirty,
                pulled ? "stored" : "MISSING");

    const CycleFigures idle = co_await timeOneCycle(app, *engine, serverThread);
    print("idle cycle: nothing to send or fetch", idle, "  (goal < 50 ms)");

    co_await engine->shutdown();
    engine.reset();
    const bool met = full.succeeded && idle.succeeded && stillDirty == 0 && pulled &&
                     full.longestMs < 16 && idle.longestMs < 16 && idle.wallMs < 50;
    std::printf("goals %s\n", met ? "met" : "NOT met");
    exitCode = met ? 0 : 1;
    QCoreApplication::quit();
}

}  // namespace

int main(int argc, char** argv) {
    bench::LongestEventApplication app(argc, argv);
    bench::installTestKey();

    FakeServerThread serverThread;
    AuthCredentials credentials;
    QString userId;
    serverThread.withServer([&](FakeServer& server) {
        userId = server.contract().addAccount("bench@example.com", "pw");
        credentials = server.signedInCredentials(userId, "BENCH-DEVICE");
        for (int i = 0; i < kRemoteItems; ++i)
            server.contract().store().putRow(userId, "items", remoteRecord(i));
    });

    const QString folder = QDir(bench::workDir().path()).filePath("cycle");
    QDir().mkpath(folder);
    SQLitePersistence store(folder + "/corvantile.db", folder + "/blobs");
    std::vector<ClipboardItem> batch;
    int dirty = 0;
    for (int i = 0; i < kStoredItems; ++i) {
        ClipboardItem item =
            bench::historyItem(QStringLiteral("stored-%1").arg(i), i, 1'000'000 + i);
        item.userId = userId;
        item.duplicateKey.clear();
        // Synchronised long ago (images on the server), except the newest
        // texts, edited since.
        item.dirty = 0;
        if (item.contentType == ContentType::image) item.blobStatus = QStringLiteral("uploaded");
        if (item.contentType == ContentType::text && i >= kStoredItems / 2 && dirty < kDirtyItems) {
            item.dirty = 1;
            ++dirty;
        }
        batch.push_back(item);
        if (batch.size() == 5000) {
            store.insertItems(batch);
            batch.clear();
        }
    }
    // A device with this much history ran its one-time steps long ago.
    store.markMigrationDone(userId);
    store.markBlobNoneResetDone(userId);
    std::printf("store of %d items ready (%d dirty)\n", kStoredItems, dirty);

    InMemorySecretStore secrets;
    KeychainStore keychain("com.corvantile.auth", secrets);
    keychain.saveCredentials(credentials);
    std::unique_ptr<APIClient> client = serverThread.server().makeClient(keychain, Clock::system());

    int exitCode = 1;
    QCoro::Task<> task = benchmark(app, store, *client, serverThread, userId, exitCode);
    app.exec();
    client.reset();
    return exitCode;
}
