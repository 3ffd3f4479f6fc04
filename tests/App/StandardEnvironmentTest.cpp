// What the running program is built from, over real parts: an image copied
// on one device and pulled by another opens with its full bytes, which the
// program's history store fetches from the account server.
#include "App/StandardEnvironment.h"
#include "AppModel/CorvantileAppModel.h"
#include "Platform/UserDefaults.h"
#include "Security/EncryptionKeyStore.h"
#include "Services/BlobFetching.h"
#include "Services/History/ClipboardHistoryStore.h"
#include "Services/ThumbnailImageCache.h"

#include "Account/Sync/ItemSyncTestFixture.h"
#include "support/FakePasteboard.h"
#include "support/FakePasteboardService.h"
#include "support/ScopedEnvironment.h"

#include <QThreadPool>

namespace corvantile {
namespace {

class StandardEnvironmentTest : public test::ItemSyncTest {
protected:
    // A downloaded image without a thumbnail gets one on a worker that
    // nobody awaits and that writes to the second store: it ends before the
    // store, which the model borrows here, goes.
    ~StandardEnvironmentTest() override { QThreadPool::globalInstance()->waitForDone(); }

    // The model of the second device over its own store, with the program's
    // image downloader on the fixture's client.
    std::unique_ptr<CorvantileAppModel> makeModelOfSecondDevice() {
        CorvantileAppModel::Environment environment(clock, continuousClock);
        environment.thumbnailImageCache = thumbnails;
        environment.pasteboard = pasteboard;
        environment.launchAtLogin = LaunchAtLogin(QStringLiteral("/opt/corvantile/bin/corvantile"));
        environment.makeBlobDownloadManager = standardBlobDownloadManagerFactory(
            [this]() -> APIClient& {
                ++clientRequests;
                return *client;
            },
            EncryptionKeyStore::shared(), env.dir.filePath("blob_cache-b"));
        auto model = CorvantileAppModel::create(
            std::shared_ptr<ClipboardPersisting>(&storeOfB, [](ClipboardPersisting*) {}), nullptr,
            pasteboardService, defaults, userId, environment);
        EXPECT_NE(model, nullptr);
        return model;
    }

    SQLitePersistence storeOfB{env.dir.filePath("corvantile-b.db"), env.dir.filePath("blobs-b")};
    ItemSyncCoordinator coordinatorOfB{storeOfB, *client, clock};
    test::ScopedEnvironment configHome{"XDG_CONFIG_HOME", env.dir.filePath("config").toUtf8()};
    UserDefaults defaults{env.dir.filePath("defaults.ini")};
    ManualClock continuousClock;
    ThumbnailImageCache thumbnails{[](const QByteArray&) -> std::optional<QImage> {
        return QImage(4, 4, QImage::Format_ARGB32);
    }};
    std::shared_ptr<test::FakePasteboard> pasteboard = std::make_shared<test::FakePasteboard>();
    std::shared_ptr<test::FakePasteboardService> pasteboardService =
        std::make_shared<test::FakePasteboardService>();
    int clientRequests = 0;
};

TEST_F(StandardEnvironmentTest, APulledImageOpensWithTheServersFullBytes) {
    // The first device copies an image and syncs: the row and the full bytes
    // go to the server.
    const ClipboardItem image = imageItem(QStringLiteral("image-1"));
    store.insertItem(image);
    run(coordinator.executePush(userId, "DEVICE-A"));
    const QByteArray onServer = test::LegacySchemas::samplePng();
    ASSERT_EQ(row(image.id).blobStatus, QStringLiteral("uploaded"));

    // The second device pulls the row; its store has no image bytes yet.
    run(coordinatorOfB.executePull(userId));
    const std::optional<ClipboardItem> pulled = storeOfB.fetchItem(image.id, userId);
    ASSERT_TRUE(pulled.has_value());
    ASSERT_FALSE(storeOfB.fetchFullImageData(image.id, userId).imageData.has_value());

    // Its history store asks the server the first time the image is opened;
    // the client is not even looked up before.
    const std::unique_ptr<CorvantileAppModel> model = makeModelOfSecondDevice();
    EXPECT_EQ(clientRequests, 0);
    const FullImageData opened = run(model->store().loadFullImageData(image.id));
    ASSERT_TRUE(opened.imageData.has_value());
    EXPECT_EQ(*opened.imageData, onServer);
    EXPECT_EQ(server.requests("sync/blob/" + image.id).size(), 2) << "one upload, one download";

    // Kept: a second opening reads the store and sends nothing.
    const FullImageData again = run(model->store().loadFullImageData(image.id));
    EXPECT_EQ(again.imageData, onServer);
    EXPECT_EQ(server.requests("sync/blob/" + image.id).size(), 2);
    EXPECT_EQ(storeOfB.fetchFullImageData(image.id, userId).imageData, onServer);
}

}  // namespace
}  // namespace corvantile
