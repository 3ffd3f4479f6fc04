// The history store over a store it cannot read, or cannot write: a keyring
// without the history's key, damaged pages, a full disk. The list is then
// unreadable with its reason, never empty; copies that cannot be saved are
// told once per run.
#include "ClipboardHistoryStoreTestFixture.h"

#include "Platform/Database/Connection.h"
#include "Platform/SystemLog.h"
#include "Security/EncryptionKeyStore.h"
#include "support/DamagedDatabase.h"
#include "support/FullDisk.h"

namespace corvantile::test {
namespace {

using Cause = HistoryProblem::Cause;
using ListFilter = ClipboardHistoryStore::ListFilter;

class ClipboardHistoryStoreProblemsTest : public HistoryStoreTest {
protected:
    void SetUp() override {
        HistoryStoreTest::SetUp();
        // The history's own keyring and key store, so a test decides what
        // the keyring holds.
        persistence = std::make_shared<ScriptedPersistence>(openReal());
    }
    void TearDown() override {
        HistoryStoreTest::TearDown();
        // Before the key stores it uses go.
        persistence.reset();
        QCoreApplication::processEvents();
    }

    std::shared_ptr<SQLitePersistence> openReal() {
        keys.push_back(std::make_shared<EncryptionKeyStore>(
            secrets, EncryptionKeyStore::defaultService(), EncryptionKeyStore::defaultAccount(),
            dir.filePath("no-legacy-key")));
        return std::make_shared<SQLitePersistence>(dir.filePath("corvantile.db"),
                                                   dir.filePath("local_blobs"), *keys.back());
    }
    // The program starts again over the same file and keyring.
    void restart() {
        store.reset();
        persistence.reset();
        QCoreApplication::processEvents();
        persistence = std::make_shared<ScriptedPersistence>(openReal());
    }
    void closeWithLogFolded() {
        store.reset();
        persistence.reset();
        QCoreApplication::processEvents();
        db::Connection folding(dir.filePath("corvantile.db"), false);
        folding.queryValue(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
    }
    void add(ClipboardHistoryStore& s, const QString& text) {
        awaitTask(s.addInternal(textItem(text)));
    }

    std::shared_ptr<InMemorySecretStore> secrets = std::make_shared<InMemorySecretStore>();
    // Every key store made stays alive as long as a store may use it.
    std::vector<std::shared_ptr<EncryptionKeyStore>> keys;
};

// The keyring lost the key the history was sealed with: the list is
// unreadable with that reason (not "nothing copied yet"), a copy is not saved
// and says why, and nothing is written; once the keyring has the key again,
// the next read shows everything and copies are saved.
TEST_F(ClipboardHistoryStoreProblemsTest,
       AKeyringWithoutTheKeyMakesTheHistoryUnreadableUntilItIsBack) {
    seedItems(3);
    const QByteArray key =
        *secrets->read(EncryptionKeyStore::defaultService(), EncryptionKeyStore::defaultAccount());
    secrets->remove(EncryptionKeyStore::defaultService(), EncryptionKeyStore::defaultAccount());
    restart();

    auto& s = makeStore();
    QSignalSpy unreadable(&s, &ClipboardHistoryStore::readProblemChanged);
    s.loadFirstPage();
    ASSERT_TRUE(s.readProblem());
    EXPECT_EQ(s.readProblem()->cause(), Cause::keyMissing);
    EXPECT_TRUE(s.visibleItems().empty());
    EXPECT_EQ(unreadable.count(), 1);
    // The list shows nothing, but the group's count needs no key.
    EXPECT_EQ(s.totalFilteredCount(), 0);
    EXPECT_EQ(s.currentGroupTotalCount(), 3);
    EXPECT_TRUE(s.currentGroupTotalCountKnown());
    // A search is read on a worker and meets the same.
    setFilterAndWait(s, ListFilter::search(QStringLiteral("item"), userA));
    EXPECT_EQ(s.readProblem()->cause(), Cause::keyMissing);
    EXPECT_EQ(s.currentGroupTotalCount(), 3);

    setFilterAndWait(s, ListFilter::group(temp()));
    add(s, QStringLiteral("copied while the key is away"));
    ASSERT_TRUE(s.captureProblem());
    EXPECT_EQ(s.captureProblem()->cause(), Cause::keyMissing);
    EXPECT_EQ(persistence->real().countItems(temp(), userA), 3);
    EXPECT_FALSE(secrets->contains(EncryptionKeyStore::defaultService(),
                                   EncryptionKeyStore::defaultAccount()));

    secrets->write(EncryptionKeyStore::defaultService(), EncryptionKeyStore::defaultAccount(), key);
    s.loadFirstPage();
    EXPECT_FALSE(s.readProblem());
    EXPECT_EQ(s.visibleItems().size(), 3u);
    add(s, QStringLiteral("copied once it is back"));
    EXPECT_FALSE(s.captureProblem());
    EXPECT_EQ(s.visibleItems().size(), 4u);
    EXPECT_EQ(s.visibleItems().front().textContent, QStringLiteral("copied once it is back"));
}

// A copy made while the keyring has no key for the history, or while it fails
// (locked, or another keyring daemon that will not answer): the copy is not
// saved, the notice says which, and the log line names what failed in words,
// with the keyring's own message, never only a case number.
TEST_F(ClipboardHistoryStoreProblemsTest, ACopyTheKeyringKeepsFromBeingSavedIsLoggedInWords) {
    const struct {
        const char* name;
        std::function<void()> fault;
        Cause cause;
        QStringList logWords;
    } cases[] = {
        {"key missing",
         [&] {
             secrets->remove(EncryptionKeyStore::defaultService(),
                             EncryptionKeyStore::defaultAccount());
         },
         Cause::keyMissing,
         {QStringLiteral("系统密钥环中没有加密本机历史记录的数据密钥")}},
        {"keyring fails",
         [&] { secrets->setFailReads(true); },
         Cause::keyringUnavailable,
         {QStringLiteral("system keyring failed"), QStringLiteral("simulated read failure")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A history of its own, in a keyring of its own.
        store.reset();
        persistence.reset();
        QCoreApplication::processEvents();
        for (const QString& suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
            QFile::remove(dir.filePath("corvantile.db") + suffix);
        secrets = std::make_shared<InMemorySecretStore>();
        persistence = std::make_shared<ScriptedPersistence>(openReal());
        seedItems(1);
        c.fault();
        restart();
        auto& s = makeStore();
        SystemLog::Capture log;
        add(s, QStringLiteral("copied while the keyring cannot give the key"));
        ASSERT_TRUE(s.captureProblem());
        EXPECT_EQ(s.captureProblem()->cause(), c.cause);
        QStringList failed;
        for (const QString& line : log.lines())
            if (line.contains(QStringLiteral("insertItem failed"))) failed.append(line);
        ASSERT_EQ(failed.size(), 1) << log.lines().join(u'\n').toStdString();
        for (const QString& words : c.logWords)
            EXPECT_TRUE(failed.front().contains(words)) << failed.front().toStdString();
        EXPECT_FALSE(failed.front().contains(QStringLiteral("错误")))
            << failed.front().toStdString();
        EXPECT_EQ(persistence->real().countItems(temp(), userA), 1);
    }
}

// Pages of the items table overwritten: unreadable, with the data folder to
// restore, and a copy that still gets stored does not make it look like a
// history of one card.
TEST_F(ClipboardHistoryStoreProblemsTest, DamagedPagesMakeTheHistoryUnreadableNotEmpty) {
    for (int i = 0; i < 30; ++i)
        seedItems(1, temp(), userA, QStringLiteral("long text ").repeated(40));
    const ClipboardGroup other = seedGroup(QStringLiteral("其他"), 1);
    closeWithLogFolded();
    const auto leaves = DamagedDatabase::leafPagesOf(dir.filePath("corvantile.db"),
                                                     QStringLiteral("clipboard_items"));
    ASSERT_GE(leaves.size(), 3u);
    ASSERT_TRUE(
        DamagedDatabase::overwritePages(dir.filePath("corvantile.db"), {leaves[0], leaves[1]}));
    persistence = std::make_shared<ScriptedPersistence>(openReal());

    auto& s = makeStore();
    s.loadFirstPage();
    ASSERT_TRUE(s.readProblem());
    EXPECT_EQ(s.readProblem()->cause(), Cause::damaged);
    EXPECT_TRUE(s.visibleItems().empty());
    EXPECT_TRUE(s.readProblem()
                    ->unreadableHint(QStringLiteral("/data/Corvantile"))
                    .contains(QStringLiteral("/data/Corvantile")));
    // What the file still counts stands.
    EXPECT_EQ(s.currentGroupTotalCount(), 30);
    EXPECT_TRUE(s.currentGroupTotalCountKnown());
    // A group switch reads on a worker and meets the same.
    s.loadGroups();
    s.switchGroupAsync(other.id);
    ASSERT_TRUE(waitForAsyncReads());
    s.switchGroupAsync(temp());
    ASSERT_TRUE(waitForAsyncReads());
    ASSERT_TRUE(s.readProblem());
    EXPECT_EQ(s.readProblem()->cause(), Cause::damaged);
}

// One card whose picture does not open (a byte of its thumbnail flipped on
// disk) reads as unreadable in the list, and the history around it shows, as
// for a card whose text does not open; a search shows the others.
TEST_F(ClipboardHistoryStoreProblemsTest, ACardWhosePictureDoesNotOpenLeavesTheRestReadable) {
    seedItems(1, temp(), userA, QStringLiteral("before"));
    ClipboardItem picture = textItem(QStringLiteral("unused"));
    picture.contentType = ContentType::image;
    picture.textContent.reset();
    picture.thumbnailData = QByteArray("a small thumbnail");
    picture.duplicateKey = QStringLiteral("image:picture");
    persistence->real().insertItem(picture);
    seedItems(1, temp(), userA, QStringLiteral("after"));
    {
        db::Connection raw(dir.filePath("corvantile.db"), false);
        QByteArray thumbnail = raw.queryValue(QStringLiteral("SELECT thumbnail_data FROM "
                                                             "clipboard_items WHERE id = ?"),
                                              {picture.id})
                                   ->toBlob();
        thumbnail[20] = char(thumbnail[20] ^ 0x10);
        raw.execute(QStringLiteral("UPDATE clipboard_items SET thumbnail_data = ? WHERE id = ?"),
                    {thumbnail, picture.id});
    }

    auto& s = makeStore();
    s.loadFirstPage();
    EXPECT_FALSE(s.readProblem());
    ASSERT_EQ(s.visibleItems().size(), 3u);
    EXPECT_EQ(s.visibleItems()[1].id, picture.id);
    EXPECT_TRUE(s.visibleItems()[1].contentUnreadable);
    EXPECT_EQ(s.visibleItems()[1].thumbnailData, std::nullopt);
    EXPECT_EQ(s.visibleItems()[1].title(), ClipboardItem::unreadableContentText());
    EXPECT_EQ(s.visibleItems()[0].textContent, QStringLiteral("after 0"));
    EXPECT_EQ(s.currentGroupTotalCount(), 3);
    setFilterAndWait(s, ListFilter::search(QStringLiteral("before"), userA));
    EXPECT_FALSE(s.readProblem());
    ASSERT_EQ(s.visibleItems().size(), 1u);
    EXPECT_EQ(s.visibleItems()[0].textContent, QStringLiteral("before 0"));
}

// A copy of the words of a card whose text does not open is saved as a new
// card: promoting the unreadable one would show nothing of the copy and keep
// it from being saved.
TEST_F(ClipboardHistoryStoreProblemsTest, ACopyOfAnUnreadableCardsWordsIsSavedAnew) {
    const ClipboardItem lost = seedItems(1, temp(), userA, QStringLiteral("words")).front();
    {
        db::Connection raw(dir.filePath("corvantile.db"), false);
        QByteArray sealed = QByteArray::fromBase64(
            raw.queryValue(QStringLiteral("SELECT text_content FROM clipboard_items WHERE id = ?"),
                           {lost.id})
                ->toText()
                .toLatin1());
        sealed[20] = char(sealed[20] ^ 0x10);
        raw.execute(QStringLiteral("UPDATE clipboard_items SET text_content = ? WHERE id = ?"),
                    {QString::fromLatin1(sealed.toBase64()), lost.id});
    }
    auto& s = makeStore();
    s.loadFirstPage();
    ASSERT_EQ(s.visibleItems().size(), 1u);
    ASSERT_TRUE(s.visibleItems().front().contentUnreadable);

    add(s, QStringLiteral("words 0"));
    ASSERT_EQ(s.visibleItems().size(), 2u);
    EXPECT_EQ(s.visibleItems().front().textContent, QStringLiteral("words 0"));
    EXPECT_NE(s.visibleItems().front().id, lost.id);
    EXPECT_EQ(persistence->real().countItems(temp(), userA), 2);
}

// A full disk: the first copy of a run that cannot be written sets the
// problem, the others of the run leave it as it is, a copy that is saved
// clears it, and the next failure tells it again.
TEST_F(ClipboardHistoryStoreProblemsTest, CopiesThatCannotBeSavedAreToldOncePerRun) {
    auto& s = makeStore();
    s.loadFirstPage();
    QSignalSpy told(&s, &ClipboardHistoryStore::captureProblemChanged);
    {
        FullDiskForSQLite full;
        for (int i = 0; i < 3; ++i) add(s, QStringLiteral("lost copy %1").arg(i));
    }
    EXPECT_EQ(told.count(), 1);
    ASSERT_TRUE(s.captureProblem());
    EXPECT_EQ(s.captureProblem()->cause(), Cause::diskFull);
    EXPECT_TRUE(s.visibleItems().empty());

    add(s, QStringLiteral("room again"));
    EXPECT_EQ(told.count(), 2);
    EXPECT_FALSE(s.captureProblem());
    {
        FullDiskForSQLite full;
        add(s, QStringLiteral("full again"));
    }
    EXPECT_EQ(told.count(), 3);
    EXPECT_TRUE(s.captureProblem());
    EXPECT_EQ(persistence->real().countItems(temp(), userA), 1);
}

}  // namespace
}  // namespace corvantile::test
