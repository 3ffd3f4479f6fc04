// Full image loading: local images without the network, remote images fetched
// once within the time limit and kept without a change stamp, and a first
// thumbnail for an item that had none.
#include "ClipboardHistoryStoreTestFixture.h"

#include "Services/BlobFetching.h"
#include "support/FakeBlobFetcher.h"

#include <QBuffer>
#include <QImage>
#include <QThreadPool>
#include <QTimer>

namespace corvantile::test {
namespace {

// Encodes a solid ARGB image of the given size as PNG bytes. The 4×3 local image and the 640×480
// remote image differ in content and in size.
QByteArray pngOfSize(int width, int height) {
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(QColor(20, 140, 90));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Fixture whose store gets its downloader from a shared fake fetcher. It counts downloader
// creations and checks in TearDown that no fetch keeps the fetcher held.
class ClipboardHistoryStoreFullImageTest : public HistoryStoreTest {
protected:
    // The wait limit in milliseconds. Tests advance the fixture's manual clock up to this value,
    // so the limit follows that clock, not wall time.
    static constexpr qint64 waitLimitMs = 8000;

    // A store whose downloader is the fake, created on first use.
    ClipboardHistoryStore& makeFetchingStore() {
        ClipboardHistoryStore::Environment environment{};
        // Each call of the factory is counted, which shows whether and how often the store made a
        // downloader.
        environment.makeBlobDownloadManager = [this]() -> std::shared_ptr<BlobFetching> {
            ++downloaderCreations;
            return fetcher;
        };
        // The previous store is destroyed before the new one is built, so only one store exists at
        // a time.
        store.reset();
        store = std::make_unique<ClipboardHistoryStore>(
            persistence, userA, 100000, true, TemporaryRetentionLevel::forever_(), thumbnails,
            clock, ClipboardHistoryStore::PageLoader{}, environment);
        return *store;
    }

    ClipboardItem imageItem(const QString& id) {
        ClipboardItem item;
        item.id = id;
        item.userId = userA;
        item.contentType = ContentType::image;
        item.imageData = png;
        // The id is embedded in the rich text, so every item's rtfData is distinct.
        item.rtfData = QByteArray("{\\rtf1 ") + id.toUtf8() + "}";
        item.thumbnailData = QByteArray("old thumbnail");
        item.groupId = temp();
        item.createdAt = clock.nowMs();
        item.lastModifiedAt = item.createdAt;
        // A per-id key keeps image items from matching each other as duplicates.
        item.duplicateKey = QStringLiteral("image:") + id;
        item.dirty = 1;
        return item;
    }

    // An image that arrived by sync from another device: no image here yet,
    // size and checksum of the server's copy known, clean.
    ClipboardItem remoteItem(const QString& id, bool withThumbnail = true) {
        ClipboardItem item = imageItem(id);
        // No local image and, if asked, no thumbnail. The row is clean and marked uploaded, with
        // the size of the fake's blob and a 64-character checksum.
        item.imageData.reset();
        if (!withThumbnail) item.thumbnailData.reset();
        item.dirty = 0;
        item.blobStatus = QStringLiteral("uploaded");
        item.blobSize = remoteImage.size();
        item.blobSha256 = QString(64, QLatin1Char('c'));
        item.lastModifiedDeviceId = QStringLiteral("other-device");
        // Inserted straight into the real persistence; the fake fetcher is primed to answer this
        // id with remoteImage.
        persistence->real().insertItem(item);
        fetcher->setBlob(id, remoteImage);
        return item;
    }

    FullImageData load(const QString& id) {
        auto task = store->loadFullImageData(id);
        return awaitTask(std::move(task));
    }

    ClipboardItem stored(const QString& id) {
        const std::optional<ClipboardItem> item = persistence->real().fetchItem(id, userA);
        // Reports a failure but returns a default item, so the test can go on to its other checks.
        if (!item) ADD_FAILURE() << "no item " << id.toStdString();
        return item.value_or(ClipboardItem());
    }

    // A fetch that outlived its wait (and maybe the store) holds the
    // downloader and the wait until it ends. Once every fetch has ended,
    // nothing but the test holds the downloader: a wait that kept itself
    // alive through its timer, its promise or the fetch would leave it held.
    void TearDown() override {
        // Runs the base teardown, then answers any delayed fetch, then polls for up to 10 s until
        // the test holds the only reference to the fetcher.
        HistoryStoreTest::TearDown();
        fetcher->answerDelayedFetches();
        EXPECT_TRUE(waitFor([&] { return fetcher.use_count() == 1; }, 10000))
            << "held " << fetcher.use_count() - 1 << " times after every fetch ended";
    }

    // The thumbnail is made on a worker that nobody waits for.
    static void finishWorkers() {
        // Waits for every worker in the global pool, then handles the events they posted, so
        // thumbnail writes have landed.
        QThreadPool::globalInstance()->waitForDone();
        drainEvents();
    }

    const QByteArray png = pngOfSize(4, 3);
    const QByteArray remoteImage = pngOfSize(640, 480);
    std::shared_ptr<FakeBlobFetcher> fetcher = std::make_shared<FakeBlobFetcher>();
    int downloaderCreations = 0;
};

TEST_F(ClipboardHistoryStoreFullImageTest, LocalImageIsReadWithoutTheNetwork) {
    // One image in its file; one whose id names no file, kept in the row.
    for (const QString& id : {QStringLiteral("in-file"), QStringLiteral("in/row")}) {
        SCOPED_TRACE(id.toStdString());
        ClipboardItem item = imageItem(id);
        // Size and checksum are present, yet the image is local, so no fetch may happen.
        item.blobSize = 10;
        item.blobSha256 = QString(64, QLatin1Char('d'));
        persistence->real().insertItem(item);
        auto& s = makeFetchingStore();

        auto task = s.loadFullImageData(id);
        // A local read completes synchronously.
        ASSERT_TRUE(task.isReady()) << "nothing to wait for";
        const FullImageData data = awaitTask(std::move(task));

        EXPECT_EQ(data.imageData, png);
        EXPECT_EQ(data.rtfData, item.rtfData);
    }
    EXPECT_EQ(fetcher->requestCount(), 0);
    // Zero creations shows that local reads never build the downloader.
    EXPECT_EQ(downloaderCreations, 0) << "the downloader is made on first use only";
}

TEST_F(ClipboardHistoryStoreFullImageTest, TextItemGivesItsRichTextAndNoImage) {
    ClipboardItem item = textItem("hello");
    item.rtfData = QByteArray("{\\rtf1 hello}");
    persistence->real().insertItem(item);
    makeFetchingStore();

    // A text item yields no image but still returns its rich text.
    const FullImageData data = load(item.id);
    EXPECT_EQ(data.imageData, std::nullopt);
    EXPECT_EQ(data.rtfData, item.rtfData);
    EXPECT_EQ(fetcher->requestCount(), 0);
}

TEST_F(ClipboardHistoryStoreFullImageTest, RemoteImageIsFetchedOnceAndKeptWithoutAChangeStamp) {
    const ClipboardItem item = remoteItem(QStringLiteral("remote"));
    makeFetchingStore();

    const FullImageData first = load(item.id);

    EXPECT_EQ(first.imageData, remoteImage);
    EXPECT_EQ(first.rtfData, item.rtfData);
    ASSERT_EQ(fetcher->requestCount(), 1);
    // The single request carries the item id, the user, and the expected size and checksum taken
    // from the row.
    EXPECT_EQ(fetcher->requests().front(),
              (BlobExpectation{item.id, userA, *item.blobSize, *item.blobSha256}));
    const ClipboardItem kept = stored(item.id);
    // The downloaded image is stored without touching dirty, the stamp, the device or blobStatus.
    EXPECT_EQ(kept.dirty, 0) << "a download is not pushed again";
    EXPECT_EQ(kept.lastModifiedAt, item.lastModifiedAt);
    EXPECT_EQ(kept.lastModifiedDeviceId, item.lastModifiedDeviceId);
    EXPECT_EQ(kept.blobStatus, item.blobStatus);
    EXPECT_EQ(kept.imageData, remoteImage);

    // The second load finds the stored image and makes no new request.
    const FullImageData second = load(item.id);
    EXPECT_EQ(second.imageData, remoteImage);
    EXPECT_EQ(fetcher->requestCount(), 1) << "the second call reads the local copy";
    EXPECT_EQ(downloaderCreations, 1);
}

TEST_F(ClipboardHistoryStoreFullImageTest, NothingIsFetchedWithoutSizeAndChecksumOrForAnotherUser) {
    struct Case {
        const char* name;
        std::function<void(ClipboardItem&)> change;
    };
    const std::vector<Case> cases{
        {"no size", [](ClipboardItem& item) { item.blobSize.reset(); }},
        {"no checksum", [](ClipboardItem& item) { item.blobSha256.reset(); }},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a new id and a fresh store; the change lambda then removes one of the two
        // required fields.
        ClipboardItem item = imageItem(QStringLiteral("remote-%1").arg(++n));
        item.imageData.reset();
        item.blobSize = remoteImage.size();
        item.blobSha256 = QString(64, QLatin1Char('c'));
        c.change(item);
        persistence->real().insertItem(item);
        fetcher->setBlob(item.id, remoteImage);
        makeFetchingStore();

        const FullImageData data = load(item.id);
        EXPECT_EQ(data.imageData, std::nullopt);
        EXPECT_EQ(data.rtfData, item.rtfData);
    }

    // A signed-in user of the store who does not own the item finds nothing.
    ClipboardItem foreign = imageItem(QStringLiteral("foreign"));
    foreign.userId = userB;
    foreign.imageData.reset();
    foreign.blobSize = remoteImage.size();
    foreign.blobSha256 = QString(64, QLatin1Char('c'));
    persistence->real().insertItem(foreign);
    EXPECT_EQ(load(foreign.id).imageData, std::nullopt);

    // None of the three loads sent a request.
    EXPECT_EQ(fetcher->requestCount(), 0);
}

TEST_F(ClipboardHistoryStoreFullImageTest, WaitEndsAfterEightSecondsWhileTheMainThreadRuns) {
    const ClipboardItem item = remoteItem(QStringLiteral("slow"));
    // The fake holds its answer for 60 s, far beyond the test.
    fetcher->setDelayMs(60000);  // far beyond the test: still on its way
    auto& s = makeFetchingStore();

    auto task = s.loadFullImageData(item.id);
    bool mainThreadRan = false;
    // The timer fires during drainEvents only if the load left the main thread free.
    QTimer::singleShot(0, [&] { mainThreadRan = true; });
    drainEvents();
    EXPECT_TRUE(mainThreadRan) << "the wait does not block the main thread";
    EXPECT_EQ(fetcher->requestCount(), 1);

    // At 7999 ms of the 8000 ms limit the wait is still open; one more millisecond ends it without
    // an image.
    clock.advance(waitLimitMs - 1);
    drainEvents();
    EXPECT_FALSE(task.isReady());

    clock.advance(1);
    drainEvents();
    ASSERT_TRUE(task.isReady());
    const FullImageData data = awaitTask(std::move(task));
    EXPECT_EQ(data.imageData, std::nullopt);
    EXPECT_EQ(data.rtfData, item.rtfData);
    // Nothing was stored, because no image arrived within the limit.
    EXPECT_EQ(persistence->calls("storeDownloadedImage"), 0);
}

TEST_F(ClipboardHistoryStoreFullImageTest, ResultAfterTheLimitIsNotUsed) {
    const ClipboardItem item = remoteItem(QStringLiteral("late"));
    fetcher->setDelayMs(60000);  // until the test lets it answer
    auto& s = makeFetchingStore();

    auto task = s.loadFullImageData(item.id);
    // Advancing exactly to the limit ends the wait without an image.
    clock.advance(waitLimitMs);
    EXPECT_EQ(awaitTask(std::move(task)).imageData, std::nullopt);

    // The fetch delivers now, to nobody; it lets go of the downloader once
    // it has.
    const long heldWhileFetching = fetcher.use_count();
    fetcher->answerDelayedFetches();
    // A drop below the snapshot shows that the fetch ended and let go of the downloader.
    ASSERT_TRUE(waitFor([&] { return fetcher.use_count() < heldWhileFetching; }));
    // The late result is neither stored nor readable.
    EXPECT_EQ(persistence->calls("storeDownloadedImage"), 0);
    EXPECT_EQ(persistence->real().fetchFullImageData(item.id, userA).imageData, std::nullopt);
}

// The download takes a while: a deletion or an edit made meanwhile survives.
TEST_F(ClipboardHistoryStoreFullImageTest, ItemChangedDuringTheDownloadIsNotOverwritten) {
    // The deleted item has no thumbnail, so it would also qualify for a first thumbnail if the
    // download were kept.
    const ClipboardItem deleted = remoteItem(QStringLiteral("deleted"), false);
    const ClipboardItem edited = remoteItem(QStringLiteral("edited"));
    // A 20 ms delay leaves time to delete one row and edit the other before the download lands.
    fetcher->setDelayMs(20);
    auto& s = makeFetchingStore();

    auto deleting = s.loadFullImageData(deleted.id);
    auto editing = s.loadFullImageData(edited.id);
    persistence->real().softDeleteItem(deleted.id, userA);
    ClipboardItem edit = edited;
    edit.sourceFileName = QStringLiteral("renamed meanwhile");
    // The edit is later and dirty, as a user's change would be.
    edit.lastModifiedAt = edited.lastModifiedAt + 1000;
    edit.dirty = 1;
    persistence->real().updateItem(edit, userA);

    awaitTask(std::move(deleting));
    awaitTask(std::move(editing));
    // Lets any thumbnail work finish before the rows are checked.
    finishWorkers();

    const ClipboardItem tombstone = stored(deleted.id);
    // The tombstone stays deleted and gains neither image nor thumbnail.
    EXPECT_EQ(tombstone.isDeleted, 1) << "not brought back";
    EXPECT_EQ(tombstone.imageData, std::nullopt);
    EXPECT_EQ(tombstone.thumbnailData, std::nullopt);
    const ClipboardItem changed = stored(edited.id);
    EXPECT_EQ(changed.sourceFileName, edit.sourceFileName);
    EXPECT_EQ(changed.lastModifiedAt, edit.lastModifiedAt);
    EXPECT_EQ(changed.dirty, 1);
    EXPECT_EQ(changed.imageData, std::nullopt) << "kept only for the row as it was read";
}

TEST_F(ClipboardHistoryStoreFullImageTest, DownloadGivesAThumbnailOnlyToAnItemWithout) {
    const ClipboardItem bare = remoteItem(QStringLiteral("bare"), false);
    const ClipboardItem framed = remoteItem(QStringLiteral("framed"), true);
    makeFetchingStore();

    EXPECT_EQ(load(bare.id).imageData, remoteImage);
    // The thumbnail is made on a worker, so the test polls until it has been stored.
    ASSERT_TRUE(waitFor([&] { return stored(bare.id).thumbnailData.has_value(); }));
    const QImage thumbnail = QImage::fromData(*stored(bare.id).thumbnailData);
    // 640×480 scaled to 300 wide gives 300×225, keeping the 4:3 ratio.
    EXPECT_EQ(thumbnail.size(), QSize(300, 225));
    // The thumbnail write leaves the row clean and keeps its stamp.
    EXPECT_EQ(stored(bare.id).dirty, 0);
    EXPECT_EQ(stored(bare.id).lastModifiedAt, bare.lastModifiedAt);

    EXPECT_EQ(load(framed.id).imageData, remoteImage);
    finishWorkers();
    EXPECT_EQ(stored(framed.id).thumbnailData, framed.thumbnailData);
    // The one call was for the bare item; the framed item keeps its own thumbnail.
    EXPECT_EQ(persistence->calls("storeMissingThumbnail"), 1);
}

TEST_F(ClipboardHistoryStoreFullImageTest, StoreDestroyedWhileWaitingEndsWithoutAnImage) {
    const ClipboardItem item = remoteItem(QStringLiteral("orphan"));
    fetcher->setDelayMs(60000);
    auto& s = makeFetchingStore();

    auto task = s.loadFullImageData(item.id);
    // Handles events so the fetch has started before the store is destroyed.
    drainEvents();
    store.reset();
    // The fixture clock outlives the store, and reaching the limit on it still ends the wait.
    clock.advance(waitLimitMs);
    drainEvents();

    ASSERT_TRUE(task.isReady()) << "the limit still ends the wait";
    EXPECT_EQ(awaitTask(std::move(task)).imageData, std::nullopt);
}

TEST_F(ClipboardHistoryStoreFullImageTest, FailuresAreLoggedOrIgnoredAsTheyMatter) {
    struct Case {
        const char* operation;
        bool logged;
        std::optional<QByteArray> image;  // what the call gives
        bool rtf;                         // whether it gives the rich text
    };
    const QByteArray image = remoteImage;
    // Failed reads are logged and give nothing. A failed store of the download is not logged, and
    // the call still returns the image and its rich text.
    const std::vector<Case> cases{
        {"fetchFullImageData", true, std::nullopt, false},
        {"fetchItem", true, std::nullopt, false},
        {"storeDownloadedImage", false, image, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.operation);
        const ClipboardItem item = remoteItem(QStringLiteral("failing-%1").arg(++n));
        makeFetchingStore();
        // Only this operation fails, and it is healed right after the load.
        persistence->fail(c.operation);
        SystemLog::Capture log;

        const FullImageData data = load(item.id);

        persistence->heal(c.operation);
        EXPECT_EQ(data.imageData, c.image);
        EXPECT_EQ(data.rtfData.has_value(), c.rtf);
        // Counts log lines that start with the loadFullImageData failure prefix: one for a logged
        // case, none otherwise.
        EXPECT_EQ(log.count("ClipboardHistoryStore: loadFullImageData failed — "),
                  c.logged ? 1 : 0);
    }
}

}  // namespace
}  // namespace corvantile::test
