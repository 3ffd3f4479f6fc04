// A copied picture keeps finding its card across sync: the server carries no
// duplicate key, so a picture pulled back keeps the key it was captured with,
// a picture of another device gets the key its capture here would give once
// its image is downloaded, and another picture under the same id gets its own
// key, not the old one. Two devices against the fake server, each with a real
// store; captures go through the capture path and the history store's add.
#include "Account/Blob/BlobDownloadManager.h"
#include "Account/Sync/ItemSyncTestFixture.h"
#include "Models/TemporaryRetentionLevel.h"
#include "Services/History/ClipboardHistoryStore.h"
#include "Services/PasteboardService.h"
#include "Services/ThumbnailImageCache.h"

#include "support/FakeFrontApplication.h"
#include "support/FakePasteboard.h"
#include "support/HostilePictures.h"
#include "support/StubPersistence.h"
#include "support/TempDir.h"

#include <QCoreApplication>
#include <QImage>
#include <QPainter>
#include <QThread>

#include <atomic>

namespace corvantile::item_sync_picture_key_test {
namespace {

const QString& temporary() {
    return ClipboardGroup::systemTemporaryId();
}

// A PNG whose pixels differ with `shade`.
QByteArray picture(int shade) {
    QImage image(320, 200, QImage::Format_RGB32);
    image.fill(QColor(shade, 90, 255 - shade));
    QPainter painter(&image);
    painter.fillRect(20, 20, 100, 60, Qt::white);
    painter.end();
    return test::hostile::pngOf(image);
}

// The real store behind what loading a full image uses, noting the thread
// that keeps a downloaded image.
class KeepingThreadWitness final : public test::StubPersistence {
public:
    explicit KeepingThreadWitness(ClipboardPersisting& real) : m_real(real) {}

    std::atomic<QThread*> keptOn{nullptr};

    void ensureSystemTemporaryGroup(const QString& userId) override {
        m_real.ensureSystemTemporaryGroup(userId);
    }
    std::vector<ClipboardGroup> fetchAllGroups(const QString& userId) override {
        return m_real.fetchAllGroups(userId);
    }
    std::optional<ClipboardItem> fetchItem(const QString& id, const QString& userId) override {
        return m_real.fetchItem(id, userId);
    }
    FullImageData fetchFullImageData(const QString& id, const QString& userId) override {
        return m_real.fetchFullImageData(id, userId);
    }
    bool storeDownloadedImage(const ClipboardItem& asRead, const QByteArray& imageData) override {
        keptOn = QThread::currentThread();
        return m_real.storeDownloadedImage(asRead, imageData);
    }
    bool storeMissingThumbnail(const QString& id, const QString& userId,
                               const QByteArray& thumbnailData) override {
        return m_real.storeMissingThumbnail(id, userId, thumbnailData);
    }

private:
    ClipboardPersisting& m_real;
};

class ItemSyncPictureKeyTest : public test::ItemSyncTest {
protected:
    ItemSyncPictureKeyTest() {
        environment.makeBlobDownloadManager = [this]() -> std::shared_ptr<BlobFetching> {
            return downloader;
        };
        history = std::make_unique<ClipboardHistoryStore>(
            std::shared_ptr<ClipboardPersisting>(&store, [](ClipboardPersisting*) {}), userId,
            100000, true, TemporaryRetentionLevel::forever_(), thumbnails, clock,
            ClipboardHistoryStore::PageLoader{}, environment);
        otherKeychain.saveCredentials(server.signedInCredentials(userId, "DEVICE-2"));
    }

    void TearDown() override {
        history.reset();
        run(downloader->stopTasks());
    }

    // What copying `bytes` on this device stores or promotes.
    ClipboardItem copyPicture(const QByteArray& bytes) {
        pasteboard->setContent({{QStringLiteral("image/png"), bytes}});
        return copy();
    }
    ClipboardItem copyText(const QString& text) {
        pasteboard->setText(text);
        return copy();
    }
    // Each copy a second after the one before, so that the newest card is
    // the first.
    ClipboardItem copy() {
        clock.advance(1000);
        std::optional<ClipboardItem> item = capture.makeClipboardItem();
        if (!item) ADD_FAILURE() << "nothing captured";
        run(history->addInternal(*item));
        return item.value_or(ClipboardItem());
    }

    QStringList liveCards() {
        QStringList ids;
        for (const ClipboardItem& item : store.fetchAllItems(temporary(), userId)) ids << item.id;
        return ids;
    }

    // The other device's picture, captured and pushed there.
    ClipboardItem otherDeviceCopies(const QByteArray& bytes) {
        clock.advance(1000);
        pasteboard->setContent({{QStringLiteral("image/png"), bytes}});
        ClipboardItem item = capture.makeClipboardItem().value();
        item.userId = userId;
        otherStore.insertItem(item);
        run(otherCoordinator.executePush(userId, "DEVICE-2"));
        return item;
    }

    std::shared_ptr<test::FakePasteboard> pasteboard = std::make_shared<test::FakePasteboard>();
    PasteboardService capture{pasteboard, EncryptionKeyStore::shared(), clock,
                              std::make_shared<test::FakeFrontApplication>()};
    test::TempDir folders;
    std::shared_ptr<BlobDownloadManager> downloader = std::make_shared<BlobDownloadManager>(
        *client, folders.filePath("blob_cache"), EncryptionKeyStore::shared());
    ThumbnailImageCache thumbnails{[](const QByteArray&) -> std::optional<QImage> {
        QImage image(1, 1, QImage::Format_ARGB32);
        image.fill(Qt::red);
        return image;
    }};
    ClipboardHistoryStore::Environment environment;
    std::unique_ptr<ClipboardHistoryStore> history;

    // The other device of the same account.
    SQLitePersistence otherStore{folders.filePath("other.db"), folders.filePath("other_blobs")};
    InMemorySecretStore otherSecrets;
    KeychainStore otherKeychain{"com.corvantile.auth", otherSecrets};
    std::unique_ptr<APIClient> otherClient = server.makeClient(otherKeychain, clientClock);
    ItemSyncCoordinator otherCoordinator{otherStore, *otherClient, clock};
};

// The device's own picture comes back from the server right after its push
// (its upload raised the server's version): it keeps its key, so copying it
// again after a text moves its card to the front instead of adding a second.
TEST_F(ItemSyncPictureKeyTest, OwnPicturePulledBackKeepsItsKeyAndACopyPromotesIt) {
    const QByteArray a = picture(10);
    const ClipboardItem first = copyPicture(a);
    ASSERT_FALSE(first.duplicateKey.isEmpty());
    run(coordinator.executePush(userId, "DEVICE-1"));
    ASSERT_EQ(row(first.id).blobStatus, QStringLiteral("uploaded"));
    const qint64 pushedVersion = row(first.id).remoteVersion;

    run(coordinator.executePull(userId));
    ASSERT_GT(row(first.id).remoteVersion, pushedVersion) << "the server's copy was applied";
    EXPECT_EQ(row(first.id).duplicateKey, first.duplicateKey);

    const ClipboardItem text = copyText(QStringLiteral("something in between"));
    const ClipboardItem again = copyPicture(a);

    EXPECT_EQ(again.duplicateKey, first.duplicateKey);
    EXPECT_EQ(liveCards(), (QStringList{first.id, text.id})) << "one card of the picture, first";
}

// A picture of another device arrives without its image and so without a
// key; once its image is downloaded here it has the key a copy of the same
// bytes here gives, and such a copy promotes its card.
TEST_F(ItemSyncPictureKeyTest, PictureOfAnotherDeviceGetsItsKeyWithItsImage) {
    const QByteArray b = picture(200);
    const ClipboardItem theirs = otherDeviceCopies(b);
    run(coordinator.executePull(userId));
    ASSERT_EQ(liveCards(), QStringList{theirs.id});
    ASSERT_EQ(row(theirs.id).duplicateKey, QString()) << "no picture here, no key yet";

    const FullImageData image = run(history->loadFullImageData(theirs.id));
    ASSERT_EQ(image.imageData, b) << "downloaded";

    EXPECT_EQ(row(theirs.id).duplicateKey, theirs.duplicateKey);
    const ClipboardItem mine = copyPicture(b);
    EXPECT_EQ(mine.duplicateKey, theirs.duplicateKey);
    EXPECT_EQ(liveCards(), QStringList{theirs.id});
}

// The card was loaded before its image came: renaming it writes the card as
// loaded, without a key, back to the store. The picture keeps the key its
// download gave, and a copy of it still promotes the card.
TEST_F(ItemSyncPictureKeyTest, RenamingTheCardAsLoadedBeforeTheDownloadKeepsTheKey) {
    const QByteArray b = picture(200);
    const ClipboardItem theirs = otherDeviceCopies(b);
    run(coordinator.executePull(userId));
    ClipboardItem card = row(theirs.id);
    ASSERT_EQ(card.duplicateKey, QString());
    ASSERT_EQ(run(history->loadFullImageData(theirs.id)).imageData, b);
    ASSERT_EQ(row(theirs.id).duplicateKey, theirs.duplicateKey);

    card.sourceFileName = QStringLiteral("重命名的图片");
    history->update(card);

    EXPECT_EQ(row(theirs.id).sourceFileName, card.sourceFileName);
    EXPECT_EQ(row(theirs.id).duplicateKey, theirs.duplicateKey);
    copyPicture(b);
    EXPECT_EQ(liveCards(), QStringList{theirs.id});
}

// The other device puts another picture under the id of this device's
// picture. The card's old key goes with the old picture: a copy of the old
// picture is a new card, and once the new picture is here a copy of it
// promotes the card.
TEST_F(ItemSyncPictureKeyTest, NewPictureUnderTheSameIdGetsItsOwnKey) {
    const QByteArray a = picture(10);
    const QByteArray b = picture(200);
    const ClipboardItem mine = copyPicture(a);
    run(coordinator.executePush(userId, "DEVICE-1"));

    // On the other device: pulled, then given picture b, pushed with it.
    run(otherCoordinator.executePull(userId));
    ClipboardItem replaced = otherStore.fetchItem(mine.id, userId).value();
    replaced.imageData = b;
    replaced.thumbnailData = ClipboardItem::generateThumbnail(b, 300);
    replaced.lastModifiedAt += 1000;
    replaced.lastModifiedDeviceId = QStringLiteral("DEVICE-2");
    replaced.dirty = 1;
    otherStore.updateItem(replaced, userId);
    otherStore.updateBlobStatus(mine.id, userId, "local", std::nullopt, std::nullopt, std::nullopt,
                                std::nullopt);
    run(otherCoordinator.executePush(userId, "DEVICE-2"));

    run(coordinator.executePull(userId));
    EXPECT_EQ(row(mine.id).duplicateKey, QString()) << "not the key of the old picture";
    const FullImageData image = run(history->loadFullImageData(mine.id));
    ASSERT_EQ(image.imageData, b) << "the new picture, downloaded";

    const ClipboardItem copyOfB = copyPicture(b);
    EXPECT_EQ(row(mine.id).duplicateKey, copyOfB.duplicateKey);
    EXPECT_EQ(liveCards(), QStringList{mine.id});
    const ClipboardItem copyOfA = copyPicture(a);
    EXPECT_EQ(liveCards(), (QStringList{copyOfA.id, mine.id}));
}

// Its key is the fingerprint of the whole picture, a full decode: the
// downloaded image is kept off the main thread.
TEST_F(ItemSyncPictureKeyTest, ADownloadedPictureIsKeptOffTheMainThread) {
    const QByteArray b = picture(200);
    const ClipboardItem theirs = otherDeviceCopies(b);
    run(coordinator.executePull(userId));
    auto witness = std::make_shared<KeepingThreadWitness>(store);
    history = std::make_unique<ClipboardHistoryStore>(
        witness, userId, 100000, true, TemporaryRetentionLevel::forever_(), thumbnails, clock,
        ClipboardHistoryStore::PageLoader{}, environment);

    ASSERT_EQ(run(history->loadFullImageData(theirs.id)).imageData, b);

    ASSERT_NE(witness->keptOn.load(), nullptr);
    EXPECT_NE(witness->keptOn.load(), QCoreApplication::instance()->thread());
    EXPECT_EQ(row(theirs.id).duplicateKey, theirs.duplicateKey);
}

}  // namespace
}  // namespace corvantile::item_sync_picture_key_test
