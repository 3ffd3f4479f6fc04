// What the panel shows when the history cannot be read (a keyring without
// its key, damaged pages) and when copies could not be saved (a full disk),
// through the real history menu view, app model and store.
#include "Platform/Database/Connection.h"
#include "Security/BlobCipher.h"
#include "Security/EncryptionKeyStore.h"
#include "Views/Card/ClipboardHistoryCardView.h"
#include "Views/Panel/HistoryEmptyStateView.h"
#include "Views/Panel/HistoryFooterStripView.h"
#include "Views/Panel/HistoryMenuView.h"
#include "Views/Panel/HistoryNoticeBannerView.h"
#include "Views/Panel/PanelViewTestSupport.h"
#include "support/DamagedDatabase.h"
#include "support/FullDisk.h"
#include "support/HostilePictures.h"

using namespace corvantile;
using namespace corvantile::test;

namespace {

const QString kUnreadableTitle = QStringLiteral("无法读取剪贴板历史");
const QString kEmptyTitle = QStringLiteral("暂无剪贴记录");

class HistoryProblemViewsTest : public PanelViewFixture {
protected:
    void TearDown() override {
        PanelViewFixture::TearDown();
        // Before the key stores it uses go.
        persistence.reset();
        QCoreApplication::processEvents();
    }

    HistoryMenuView& showMenu(QSize size = {1200, 360}) {
        auto menu = std::make_unique<HistoryMenuView>(*model, true, viewEnvironment(true));
        return show(std::move(menu), size);
    }

    // The store opened again over the same file, its data key from a keyring
    // of the test's own.
    void reopenWithKeyring(std::shared_ptr<InMemorySecretStore> keyring) {
        persistence.reset();
        QCoreApplication::processEvents();
        keys.push_back(std::make_shared<EncryptionKeyStore>(
            std::move(keyring), EncryptionKeyStore::defaultService(),
            EncryptionKeyStore::defaultAccount(), dir.filePath("no-legacy-key")));
        persistence = std::make_shared<ScriptedPersistence>(std::make_shared<SQLitePersistence>(
            dir.filePath("corvantile.db"), dir.filePath("local_blobs"), *keys.back()));
    }

    CorvantileAppModel& modelShowingThePanel() {
        auto& m = makeModel();
        m.setIsPanelVisible(true);
        m.store().loadFirstPage();
        drainEvents();
        return m;
    }

    void add(const QString& text) {
        awaitTask(model->store().addInternal(textItem(text)));
        drainEvents();
    }

    std::vector<std::shared_ptr<EncryptionKeyStore>> keys;
};

// The keyring lost the history's key: the panel says the history cannot be
// read and what to do, never "nothing copied yet", also after a copy (which
// is not saved, and says so); with the key back, the cards show again.
TEST_F(HistoryProblemViewsTest, AKeyringWithoutTheKeyShowsTheHistoryAsUnreadable) {
    auto keyring = std::make_shared<InMemorySecretStore>();
    reopenWithKeyring(keyring);
    seedItems(3);
    const QByteArray key =
        *keyring->read(EncryptionKeyStore::defaultService(), EncryptionKeyStore::defaultAccount());
    keyring->remove(EncryptionKeyStore::defaultService(), EncryptionKeyStore::defaultAccount());
    reopenWithKeyring(keyring);

    modelShowingThePanel();
    HistoryMenuView& menu = showMenu();
    EXPECT_FALSE(menu.showsCardStrip());
    EXPECT_TRUE(menu.emptyStateView().showsProblem());
    EXPECT_EQ(menu.emptyStateView().title(), kUnreadableTitle);
    EXPECT_TRUE(menu.emptyStateView().hint().contains(QStringLiteral("密钥环")));
    add(QStringLiteral("copied while the key is away"));
    EXPECT_FALSE(menu.showsCardStrip());
    ASSERT_TRUE(menu.captureNoticeView().isVisible());
    EXPECT_EQ(menu.captureNoticeView().title(), QStringLiteral("刚才复制的内容没有保存"));
    EXPECT_TRUE(menu.captureNoticeView().hint().contains(QStringLiteral("密钥环")));
    saveScreenshot(menu, QStringLiteral("history-unreadable-key-missing"));

    keyring->write(EncryptionKeyStore::defaultService(), EncryptionKeyStore::defaultAccount(), key);
    model->store().loadFirstPage();
    drainEvents();
    EXPECT_TRUE(menu.showsCardStrip());
    EXPECT_FALSE(menu.emptyStateView().showsProblem());
    add(QStringLiteral("copied once it is back"));
    EXPECT_FALSE(menu.captureNoticeView().isVisible());
}

// Pages of the items table overwritten: unreadable with the data folder and
// what to do; a copy stored meanwhile does not turn it into a history of one
// card.
TEST_F(HistoryProblemViewsTest, DamagedPagesShowTheHistoryAsUnreadableNotEmpty) {
    for (int i = 0; i < 30; ++i)
        seedItems(1, temp(), userA, QStringLiteral("long text ").repeated(40));
    persistence.reset();
    QCoreApplication::processEvents();
    {
        db::Connection folding(dir.filePath("corvantile.db"), false);
        folding.queryValue(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
    }
    const auto leaves = DamagedDatabase::leafPagesOf(dir.filePath("corvantile.db"),
                                                     QStringLiteral("clipboard_items"));
    ASSERT_GE(leaves.size(), 3u);
    ASSERT_TRUE(
        DamagedDatabase::overwritePages(dir.filePath("corvantile.db"), {leaves[0], leaves[1]}));
    reopenStore();

    modelShowingThePanel();
    HistoryMenuView& menu = showMenu();
    EXPECT_FALSE(menu.showsCardStrip());
    EXPECT_EQ(menu.emptyStateView().title(), kUnreadableTitle);
    EXPECT_NE(menu.emptyStateView().title(), kEmptyTitle);
    const QString hint = menu.emptyStateView().hint();
    EXPECT_TRUE(hint.contains(QStringLiteral("已损坏"))) << hint.toStdString();
    EXPECT_TRUE(hint.contains(QStringLiteral("corvantile.db")));
    EXPECT_TRUE(hint.contains(HistoryProblem::dataFolder()));
    add(QStringLiteral("copied after the damage"));
    EXPECT_FALSE(menu.showsCardStrip());
    saveScreenshot(menu, QStringLiteral("history-unreadable-damaged"));
}

// While the history cannot be read, the footer never tells a history that
// holds items as one of none: the count needs no key, so the footer keeps
// what the file holds, also after a copy that was not saved and after a
// search; the number of a search's results, which cannot be read, it leaves
// out.
TEST_F(HistoryProblemViewsTest, TheFooterKeepsTheSavedCountWhileTheKeyIsMissing) {
    auto keyring = std::make_shared<InMemorySecretStore>();
    reopenWithKeyring(keyring);
    seedItems(6);
    keyring->remove(EncryptionKeyStore::defaultService(), EncryptionKeyStore::defaultAccount());
    reopenWithKeyring(keyring);

    modelShowingThePanel();
    HistoryMenuView& menu = showMenu();
    const HistoryFooterStripView& footer = menu.footerView();
    ASSERT_TRUE(menu.emptyStateView().showsProblem());
    EXPECT_EQ(footer.countText(), QStringLiteral("已保存 6 条"));
    add(QStringLiteral("copied while the key is away"));
    ASSERT_TRUE(menu.captureNoticeView().isVisible());
    model->store().loadFirstPage();
    drainEvents();
    EXPECT_EQ(footer.countText(), QStringLiteral("已保存 6 条"));
    saveScreenshot(menu, QStringLiteral("history-unreadable-footer-count"));

    model->setSearchText(QStringLiteral("item"));
    clock.advance(200);  // the search's debounce
    waitForAsyncReads();
    drainEvents();
    ASSERT_TRUE(menu.emptyStateView().showsProblem());
    EXPECT_EQ(footer.countText(), QString());
    model->setSearchText(QString());
    clock.advance(200);
    waitForAsyncReads();
    drainEvents();
    EXPECT_EQ(footer.countText(), QStringLiteral("已保存 6 条"));
}

// Damaged pages: the footer says what the file still counts; where the count
// is damaged too, it says no number rather than none.
TEST_F(HistoryProblemViewsTest, TheFooterCountsWhatDamagedPagesLeaveOrNothing) {
    const struct {
        const char* name;
        bool countDamaged;
        QString countText;
    } cases[] = {
        {"items damaged", false, QStringLiteral("已保存 30 条")},
        {"items and their count damaged", true, QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        views.clear();
        model.reset();
        persistence.reset();
        QCoreApplication::processEvents();
        for (const QString& suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
            QFile::remove(dir.filePath("corvantile.db") + suffix);
        reopenStore();
        for (int i = 0; i < 30; ++i)
            seedItems(1, temp(), userA, QStringLiteral("long text ").repeated(40));
        persistence.reset();
        QCoreApplication::processEvents();
        qint64 countsPage = 0;  // the one page of the small table of counts
        {
            db::Connection folding(dir.filePath("corvantile.db"), false);
            folding.queryValue(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
            countsPage = folding
                             .queryValue(QStringLiteral("SELECT rootpage FROM sqlite_master "
                                                        "WHERE name = 'live_item_counts'"))
                             ->toInt64();
        }
        const QString file = dir.filePath("corvantile.db");
        std::vector<qint64> pages = DamagedDatabase::leafPagesOf(file, "clipboard_items");
        ASSERT_GE(pages.size(), 3u);
        pages.resize(2);
        if (c.countDamaged) pages.push_back(countsPage);
        ASSERT_TRUE(DamagedDatabase::overwritePages(file, pages));
        reopenStore();

        modelShowingThePanel();
        HistoryMenuView& menu = showMenu();
        ASSERT_TRUE(menu.emptyStateView().showsProblem());
        EXPECT_EQ(menu.footerView().countText(), c.countText);
    }
}

// A full disk: the notice shows with the first copy that was not saved and
// stays for the others of the run; the cards stay; a saved copy ends it.
TEST_F(HistoryProblemViewsTest, CopiesNotSavedOnAFullDiskShowANoticeUntilOneIs) {
    modelWithItems(2);
    HistoryMenuView& menu = showMenu();
    EXPECT_FALSE(menu.captureNoticeView().isVisible());
    {
        FullDiskForSQLite full;
        add(QStringLiteral("lost on a full disk"));
        add(QStringLiteral("lost again"));
    }
    ASSERT_TRUE(menu.captureNoticeView().isVisible());
    EXPECT_TRUE(menu.captureNoticeView().hint().contains(QStringLiteral("磁盘已满")));
    EXPECT_TRUE(menu.captureNoticeView().hint().contains(HistoryProblem::dataFolder()));
    EXPECT_TRUE(menu.showsCardStrip());
    EXPECT_EQ(model->store().visibleItems().size(), 2u);
    saveScreenshot(menu, QStringLiteral("capture-not-saved-disk-full"));

    add(QStringLiteral("saved with room again"));
    EXPECT_FALSE(menu.captureNoticeView().isVisible());
    EXPECT_EQ(model->store().visibleItems().size(), 3u);
}

// A card whose text does not open (sealed under another key) shows that it
// cannot be read, and is neither pasted, copied nor edited: its sealed form
// never reaches the clipboard or the editor, which would store it back.
TEST_F(HistoryProblemViewsTest, ACardWhoseTextDoesNotOpenIsNeitherPastedNorEdited) {
    const std::vector<ClipboardItem> seeded = seedItems(2);
    {
        db::Connection raw(dir.filePath("corvantile.db"), false);
        raw.execute(
            QStringLiteral("UPDATE clipboard_items SET text_content = ? WHERE id = ?"),
            {QString::fromLatin1(BlobCipher::seal("elsewhere", DataKey::random()).toBase64()),
             seeded[1].id});
    }
    modelShowingThePanel();
    HistoryMenuView& menu = showMenu();
    ASSERT_TRUE(menu.showsCardStrip());
    ASSERT_EQ(model->store().visibleItems().size(), 2u);
    const ClipboardItem unreadable = model->store().visibleItems().front();
    ASSERT_EQ(unreadable.id, seeded[1].id);
    EXPECT_TRUE(unreadable.contentUnreadable);
    EXPECT_EQ(unreadable.previewText(), ClipboardItem::unreadableContentText());
    saveScreenshot(menu, QStringLiteral("history-card-unreadable"));

    model->pasteItem(0);
    model->copyItemWithoutPasting(unreadable);
    model->openEditOverlay(unreadable);
    drainEvents();
    EXPECT_TRUE(pasteboardService->writtenItems().isEmpty());
    EXPECT_FALSE(model->pendingEditItem());
    EXPECT_EQ(model->toastMessage(), CorvantileAppModel::unreadableContentRefusal);

    // The card beside it pastes as always.
    model->pasteItem(1);
    ASSERT_TRUE(waitFor([&] { return !pasteboardService->writtenItems().isEmpty(); }));
    ASSERT_EQ(pasteboardService->writtenItems().size(), 1);
    EXPECT_EQ(pasteboardService->writtenItems().front().id, seeded[0].id);
}

// A picture whose thumbnail does not open (one byte of it flipped on disk)
// says so on its card, under the name capture gave it; the card beside it
// shows as always.
TEST_F(HistoryProblemViewsTest, APictureWhoseThumbnailDoesNotOpenSaysSoOnItsCard) {
    QImage picture(40, 30, QImage::Format_ARGB32);
    picture.fill(Qt::red);
    const QByteArray png = hostile::pngOf(picture);
    ClipboardItem image = textItem(QString());
    image.contentType = ContentType::image;
    image.textContent.reset();
    image.thumbnailData = png;
    image.imageData = png;
    image.sourceFileName = QStringLiteral("图片（1 KB）");
    persistence->real().insertItems({image});
    seedItems(1);
    {
        db::Connection raw(dir.filePath("corvantile.db"), false);
        QByteArray stored =
            raw.prepare(QStringLiteral("SELECT thumbnail_data FROM clipboard_items WHERE id = ?"))
                .bind({image.id})
                .fetchOne()
                ->blob(QStringLiteral("thumbnail_data"));
        ASSERT_GT(stored.size(), 40);
        stored[stored.size() / 2] = char(stored[stored.size() / 2] ^ 0x5a);
        raw.execute(QStringLiteral("UPDATE clipboard_items SET thumbnail_data = ? WHERE id = ?"),
                    {stored, image.id});
    }
    modelShowingThePanel();
    HistoryMenuView& menu = showMenu();
    ASSERT_TRUE(menu.showsCardStrip());
    ASSERT_EQ(model->store().visibleItems().size(), 2u);
    // Card faces are drawn from cached renderings, so the words are looked
    // for as pixels: neutral grey glyphs below the picture symbol (which is
    // tinted), where a placeholder alone leaves the face blank.
    const auto greyTextPixels = [](ClipboardHistoryCardView& card) {
        const QImage face = grabImage(card);
        const QSize size = card.size();
        int count = 0;
        for (int y = size.height() * 53 / 100; y < size.height() * 66 / 100; ++y)
            for (int x = size.width() / 5; x < size.width() * 4 / 5; ++x) {
                const QColor c = pixelAt(face, QPoint(x, y));
                if (std::abs(c.red() - c.green()) < 12 && std::abs(c.green() - c.blue()) < 12 &&
                    c.value() < 170)
                    ++count;
            }
        return count;
    };
    ClipboardHistoryCardView* pictureCard = nullptr;
    for (ClipboardHistoryCardView* card : menu.findChildren<ClipboardHistoryCardView*>())
        if (card->item().id == image.id) pictureCard = card;
    ASSERT_NE(pictureCard, nullptr);
    EXPECT_TRUE(pictureCard->item().contentUnreadable);
    EXPECT_EQ(pictureCard->item().thumbnailData, std::nullopt);
    EXPECT_GT(greyTextPixels(*pictureCard), 20);
    saveScreenshot(menu, QStringLiteral("history-picture-unreadable"));
}

}  // namespace
