// Item sync against the fake server on loopback, with a store of 100,000
// items: a pull of 10 pages of 500 items with 20 KB thumbnails, a push of
// 10,000 dirty 1 KB items, and the preparation and upload of a 20 MB image.
// Prints wall time and the longest piece of work the GUI thread did in one
// go (one event, wall time), which is what would freeze the panel.
//
//   build/bench/ItemSyncBench

#include "support/BenchStore.h"
#include "support/LongestEventApplication.h"

#include "Account/Auth/KeychainStore.h"
#include "Account/Blob/BlobUploadManager.h"
#include "Account/Network/APIClient.h"
#include "Account/Sync/ItemSyncCoordinator.h"
#include "Platform/Clock.h"
#include "Platform/SecretStore.h"
#include "Stores/SQLitePersistence.h"

#include "support/FakeServer.h"
#include "support/FakeServerThread.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QThread>

#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

using namespace corvantile;
using corvantile::test::FakeServer;
using corvantile::test::FakeServerThread;

namespace {

constexpr int kStoredItems = 100'000;
constexpr int kPulledPages = 10;
constexpr int kPageSize = ItemSyncCoordinator::pageSize;
constexpr int kPushedItems = 10'000;
constexpr qint64 kImageBytes = 20'000'000;

QJsonObject pulledRecord(int i) {
    static const QString thumbnail = QString::fromLatin1(QByteArray(20 * 1024, 't').toBase64());
    return QJsonObject{{"item_id", QStringLiteral("pulled-%1").arg(i)},
                       {"group_id", "g"},
                       {"content_type", "image"},
                       {"thumbnail_b64", thumbnail},
                       {"visibility_type", 0},
                       {"sort_order", i},
                       {"last_modified_at", qint64(2'000'000'000'000) + i},
                       {"is_deleted", false}};
}

// Push requests the fake server has received so far.
int pushRequests(FakeServerThread& serverThread) {
    int count = 0;
    serverThread.withServer(
        [&](FakeServer& server) { count = int(server.requests("sync/push").size()); });
    return count;
}

QCoro::Task<> benchmark(bench::LongestEventApplication& app, SQLitePersistence& store,
                        APIClient& client, FakeServerThread& serverThread, const QString& userId,
                        int& exitCode) {
    ItemSyncCoordinator coordinator(store, client, Clock::system());
    QElapsedTimer wall;

    // Pull: every page is read, converted and stored.
    app.resetLongest();
    wall.start();
    co_await coordinator.executePull(userId);
    const double pullMs = double(wall.nsecsElapsed()) / 1e6;
    const double pullLongest = app.longestWallMs();
    std::printf("pull of %d pages of %d items with 20 KB thumbnails\n", kPulledPages, kPageSize);
    std::printf("  per page:                       %.1f ms  (goal < 150 ms)\n",
                pullMs / kPulledPages);
    // The gaps between the server's receipt of one page request and the next:
    // the first page's share of the mean shows apart from the steady pages.
    std::vector<double> gaps;
    serverThread.withServer([&](FakeServer& server) {
        const auto requests = server.requests("sync/pull");
        for (qsizetype i = 1; i < requests.size(); ++i)
            gaps.push_back(double(requests[i].receivedAtMs - requests[i - 1].receivedAtMs));
    });
    if (gaps.size() > 1) {
        std::vector<double> later(gaps.begin() + 1, gaps.end());
        std::sort(later.begin(), later.end());
        std::printf("  first page to the next request: %.0f ms; later pages: median %.0f ms\n",
                    gaps.front(), later[later.size() / 2]);
    }
    std::printf("  longest GUI-thread stretch:     %.2f ms  (goal < 16 ms; %.2f ms of CPU)\n",
                pullLongest, app.longestCpuMs());

    // Push: the dirty rows go out 100 at a time.
    std::vector<ClipboardItem> dirty;
    for (int i = 0; i < kPushedItems; ++i) {
        ClipboardItem item =
            bench::historyItem(QStringLiteral("dirty-%1").arg(i), 1, 3'000'000'000'000 + i);
        item.userId = userId;
        item.textContent = QString(1024, QChar(char16_t(u'a' + i % 26)));
        item.duplicateKey.clear();
        item.dirty = 1;
        dirty.push_back(item);
    }
    store.insertItems(dirty);
    // A device with this much history ran the one-time re-upload of refused
    // images long ago; here it would also send the images just pulled, which
    // have no full image to send.
    store.markBlobNoneResetDone(userId);
    const int requestsBefore = pushRequests(serverThread);
    // The setup above is the benchmark's own work: let its event end first.
    co_await QCoro::sleepFor(std::chrono::milliseconds(1));
    app.resetLongest();
    wall.restart();
    co_await coordinator.executePush(userId, QStringLiteral("BENCH-DEVICE"));
    const double pushMs = double(wall.nsecsElapsed()) / 1e6;
    std::printf("push of %d dirty 1 KB items\n", kPushedItems);
    std::printf("  requests:                       %d\n",
                pushRequests(serverThread) - requestsBefore);
    std::printf("  total:                          %.0f ms  (goal < 2000 ms)\n", pushMs);
    std::printf("  longest GUI-thread stretch:     %.2f ms  (%.2f ms of CPU)\n",
                app.longestWallMs(), app.longestCpuMs());

    // Upload: reading, hashing and sending a 20 MB image.
    ClipboardItem image = bench::historyItem(QStringLiteral("big-image"), 0, 4'000'000'000'000);
    image.userId = userId;
    image.imageData = QByteArray(kImageBytes, 'i');
    image.blobStatus = QStringLiteral("local");
    store.insertItem(image);
    BlobUploadManager uploader(client, store, Clock::system());
    co_await QCoro::sleepFor(std::chrono::milliseconds(1));
    app.resetLongest();
    wall.restart();
    co_await uploader.upload(image, userId, QStringLiteral("BENCH-DEVICE"));
    const double uploadLongest = app.longestWallMs();
    std::printf("upload of a 20 MB image\n");
    std::printf("  total:                          %.0f ms  (status %s)\n",
                double(wall.nsecsElapsed()) / 1e6,
                qPrintable(store.fetchItem(image.id, userId)->blobStatus));
    std::printf("  longest GUI-thread stretch:     %.2f ms  (goal < 5 ms; %.2f ms of CPU)\n",
                uploadLongest, app.longestCpuMs());

    const bool met =
        pullMs / kPulledPages < 150 && pullLongest < 16 && pushMs < 2000 && uploadLongest < 5;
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
        for (int i = 0; i < kPulledPages * kPageSize; ++i)
            server.contract().store().putRow(userId, "items", pulledRecord(i));
    });

    const QString folder = QDir(bench::workDir().path()).filePath("sync");
    QDir().mkpath(folder);
    SQLitePersistence store(folder + "/corvantile.db", folder + "/blobs");
    std::vector<ClipboardItem> batch;
    for (int i = 0; i < kStoredItems; ++i) {
        ClipboardItem item =
            bench::historyItem(QStringLiteral("stored-%1").arg(i), i, 1'000'000 + i);
        item.userId = userId;
        item.duplicateKey.clear();
        // Already synchronised: clean, images on the server.
        item.dirty = 0;
        if (item.contentType == ContentType::image) item.blobStatus = QStringLiteral("uploaded");
        batch.push_back(item);
        if (batch.size() == 5000) {
            store.insertItems(batch);
            batch.clear();
        }
    }
    std::printf("store of %d items ready\n", kStoredItems);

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
