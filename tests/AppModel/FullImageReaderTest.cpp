// The full image of a clipboard write: stored bytes read off the main
// thread, an image from another device fetched through the store.
#include "AppModel/FullImageReader.h"
#include "Services/History/ClipboardHistoryStoreTestFixture.h"
#include "support/AwaitTask.h"
#include "support/FakeBlobFetcher.h"
#include "support/LegacySchemas.h"

using namespace corvantile;
using namespace corvantile::test;

namespace {

// Fixture whose store is built with the test's fake fetcher, so each test can count downloads and
// choose which item ids have a blob to serve.
class FullImageReaderTest : public HistoryStoreTest {
protected:
    // The base SetUp runs first because the store is built from its persistence, thumbnails and
    // clock.
    void SetUp() override {
        HistoryStoreTest::SetUp();
        ClipboardHistoryStore::Environment environment{};
        // The factory hands back the shared fake itself, so requestCount() sees every download the
        // store asks for.
        environment.makeBlobDownloadManager = [this] {
            return std::static_pointer_cast<BlobFetching>(fetcher);
        };
        store = std::make_unique<ClipboardHistoryStore>(
            persistence, userA, 100000, true, TemporaryRetentionLevel::forever_(), thumbnails,
            clock, ClipboardHistoryStore::PageLoader{}, environment);
    }

    // With withBytes false the item has no stored picture, only its caption. The rich text is set
    // either way, so a test can check that it comes back beside the image.
    ClipboardItem imageItem(const QString& id, bool withBytes) {
        ClipboardItem item;
        item.id = id;
        item.userId = userA;
        item.contentType = ContentType::image;
        if (withBytes) item.imageData = png;
        item.rtfData = QByteArray("{\\rtf1 caption}");
        item.groupId = temp();
        item.duplicateKey = "image:" + id;
        item.createdAt = clock.nowMs();
        item.lastModifiedAt = item.createdAt;
        return item;
    }

    // Blocks on the reader's task until it yields, passing the store as a guarded pointer.
    FullImageData read(const QString& id) {
        return awaitTask(FullImageReader::read(QPointer<ClipboardHistoryStore>(store.get()), id));
    }

    const QByteArray png = LegacySchemas::samplePng();
    std::shared_ptr<FakeBlobFetcher> fetcher = std::make_shared<FakeBlobFetcher>();
};

TEST_F(FullImageReaderTest, StoredBytesAreReadWithoutTheStoresMainThreadRead) {
    persistence->real().insertItem(imageItem("local", true));

    const FullImageData data = read("local");

    EXPECT_EQ(data.imageData, png);
    EXPECT_EQ(data.rtfData, QByteArray("{\\rtf1 caption}"));
    // One persistence read and no fetchItem call show that the bytes came straight from
    // persistence.
    EXPECT_EQ(persistence->calls("fetchFullImageData"), 1);
    EXPECT_EQ(persistence->calls("fetchItem"), 0) << "the store's path was not taken";
    EXPECT_EQ(fetcher->requestCount(), 0);
}

TEST_F(FullImageReaderTest, AnImageFromAnotherDeviceIsFetchedThroughTheStore) {
    ClipboardItem remote = imageItem("remote", false);
    // An uploaded blob with a size and a hash, but no local bytes, is what sends the read to the
    // fetcher.
    remote.blobStatus = "uploaded";
    remote.blobSize = png.size();
    remote.blobSha256 = QString(64, QLatin1Char('c'));
    persistence->real().insertItem(remote);
    fetcher->setBlob("remote", png);

    const FullImageData data = read("remote");

    EXPECT_EQ(data.imageData, png);
    EXPECT_EQ(data.rtfData, QByteArray("{\\rtf1 caption}"));
    EXPECT_EQ(fetcher->requestCount(), 1);
}

TEST_F(FullImageReaderTest, AFailedReadIsLoggedOnceAndGivesNothing) {
    persistence->real().insertItem(imageItem("local", true));
    // The injected failure hits the reader's read and would also hit the store's own read.
    persistence->fail("fetchFullImageData");
    SystemLog::Capture log;

    EXPECT_EQ(read("local").imageData, std::nullopt);
    EXPECT_EQ(log.count("ClipboardHistoryStore: loadFullImageData failed — "), 1)
        << "by the store, whose read meets the same failure";
}

// A text card's rich text for its clipboard write: read on a worker, with no
// look for an image; a failed read is logged once, as for an image.
TEST_F(FullImageReaderTest, ATextsRichTextIsReadWithoutAnyLookForAnImage) {
    ClipboardItem rich = imageItem("rich", false);
    rich.contentType = ContentType::text;
    rich.textContent = QStringLiteral("caption");
    rich.duplicateKey = QStringLiteral("text:rich");
    ClipboardItem plain = rich;
    plain.id = QStringLiteral("plain");
    plain.rtfData.reset();
    plain.duplicateKey = QStringLiteral("text:plain");
    persistence->real().insertItems({rich, plain});
    // Runs the rich-text read, which takes the same guarded store pointer as read().
    const auto readRich = [&](const QString& id) {
        return awaitTask(
            FullImageReader::readRichText(QPointer<ClipboardHistoryStore>(store.get()), id));
    };

    const FullImageData data = readRich("rich");
    EXPECT_EQ(data.rtfData, QByteArray("{\\rtf1 caption}"));
    EXPECT_EQ(data.imageData, std::nullopt);
    // The copy's rich text was reset, so no caption is found for it.
    EXPECT_EQ(readRich("plain").rtfData, std::nullopt);
    // One fetchFullImageData call per read, two in all.
    EXPECT_EQ(persistence->calls("fetchFullImageData"), 2);
    EXPECT_EQ(persistence->calls("fetchItem"), 0) << "the store's path was not taken";

    persistence->fail("fetchFullImageData");
    SystemLog::Capture log;
    EXPECT_EQ(readRich("rich").rtfData, std::nullopt);
    EXPECT_EQ(log.count("ClipboardHistoryStore: loadFullImageData failed — "), 1);
    // Read once: the failure does not send the read to the GUI thread.
    EXPECT_EQ(persistence->calls("fetchFullImageData"), 3);
    EXPECT_EQ(persistence->calls("fetchItem"), 0);
}

}  // namespace
