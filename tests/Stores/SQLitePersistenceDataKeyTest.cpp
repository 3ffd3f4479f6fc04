// The store and its data key when the keyring does not give the key the
// history was sealed with, and the rows whose text does not open: through the
// real store, its key store and an in-memory keyring.
#include "Platform/SecretStore.h"
#include "Security/BlobCipher.h"
#include "Security/EncryptionError.h"
#include "Security/EncryptionKeyStore.h"
#include "Stores/PersistenceTestFixture.h"

#include <functional>

using namespace corvantile;
using namespace corvantile::test;

namespace {

const QString kService = EncryptionKeyStore::defaultService();
const QString kAccount = EncryptionKeyStore::defaultAccount();

EncryptionError::Kind thrownKind(const std::function<void()>& call) {
    try {
        call();
    } catch (const EncryptionError& error) {
        return error.kind();
    } catch (const std::exception& error) {
        ADD_FAILURE() << "another error: " << error.what();
        return EncryptionError::Kind::invalidRecoveryCode;
    }
    ADD_FAILURE() << "nothing thrown";
    return EncryptionError::Kind::invalidRecoveryCode;
}

class SQLitePersistenceDataKeyTest : public PersistenceTest {
protected:
    QString storedText(const QString& id) {
        return rowOf(QStringLiteral("clipboard_items"), id)
            .value(QStringLiteral("text_content"))
            .toText();
    }
    bool rowExists(const QString& id) {
        return raw()
            .queryOne(QStringLiteral("SELECT 1 FROM clipboard_items WHERE id = ?"), {id})
            .has_value();
    }
    // The program starts again: a new key store, the file opened again.
    void restart() {
        store.reset();
        StoreTestEnvironment::resetKeyStore();
        store = std::make_unique<SQLitePersistence>(env.databasePath, env.blobsRoot);
    }
    static QStringList texts(const std::vector<ClipboardItem>& items) {
        QStringList list;
        for (const ClipboardItem& item : items) list << item.textContent.value_or(QString());
        return list;
    }
};

// The keyring answers "no such entry" (it was reset, or another keyring
// daemon answered), or holds another key. Either way no key is made or used
// for the history, nothing reads as its sealed form, and no copy is sealed
// under a key the history does not share; once the keyring gives the key
// again (unlocked later, or the next start) every row reads, and what was
// written then opens with it.
TEST_F(SQLitePersistenceDataKeyTest, AKeyringWithoutTheHistorysKeyNeitherForksNorShowsSealedForms) {
    const struct {
        const char* name;
        std::function<void(InMemorySecretStore&)> loseKey;
        EncryptionError::Kind refusal;
    } cases[] = {
        {"no such entry", [](InMemorySecretStore& s) { s.remove(kService, kAccount); },
         EncryptionError::Kind::dataKeyMissing},
        {"another key",
         [](InMemorySecretStore& s) {
             s.write(kService, kAccount, DataKey::random().toByteArray());
         },
         EncryptionError::Kind::dataKeyMismatch},
    };
    store->insertItems({textItem("old", "the old words", 1000), imageItem("picture", 900)});
    const DataKey original = EncryptionKeyStore::shared().loadOrCreate();
    const QString sealedOld = storedText("old");
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString later = QStringLiteral("after-%1").arg(++round);
        c.loseKey(*env.secrets);
        restart();
        const std::optional<QByteArray> keyringBefore = env.secrets->read(kService, kAccount);
        const auto refused = [&](const std::function<void()>& call) {
            EXPECT_EQ(thrownKind(call), c.refusal);
        };
        refused([&] { store->fetchItems(group, user, 0, 100); });
        refused([&] { store->fetchItem(QStringLiteral("old"), user); });
        refused([&] { store->searchItems(QStringLiteral("old"), user, 0, 100); });
        refused([&] { store->fetchDirtyItems(user, 100); });
        refused([&] { store->insertItem(textItem("meanwhile", "copied meanwhile", 2000)); });
        EXPECT_EQ(env.secrets->read(kService, kAccount), keyringBefore);
        EXPECT_FALSE(rowExists(QStringLiteral("meanwhile")));
        EXPECT_EQ(storedText("old"), sealedOld);

        // The key is back, in the same run.
        env.secrets->write(kService, kAccount, original.toByteArray());
        EXPECT_EQ(texts(store->fetchItems(group, user, 0, 100)).mid(round - 1),
                  (QStringList{"the old words", QString()}));
        store->insertItem(textItem(later, "copied after", 3000));
        restart();
        EXPECT_EQ(store->fetchItem(later, user)->textContent, QStringLiteral("copied after"));
    }
}

// A first start, or a file whose history holds nothing sealed, makes its key.
TEST_F(SQLitePersistenceDataKeyTest, AHistoryWithNothingSealedMakesItsFirstKey) {
    env.secrets->remove(kService, kAccount);
    restart();
    store->insertItem(textItem("first", "the first copy", 1000));
    EXPECT_TRUE(env.secrets->contains(kService, kAccount));
    EXPECT_EQ(store->fetchItem(QStringLiteral("first"), user)->textContent,
              QStringLiteral("the first copy"));
}

// A text sealed under another key (written by a build that made a new key
// while the keyring was away) or damaged on disk does not open.
class SQLitePersistenceUnreadableTextTest : public SQLitePersistenceDataKeyTest {
protected:
    void SetUp() override {
        SQLitePersistenceDataKeyTest::SetUp();
        store->insertItems({textItem("gone", "deleted words", 1000),
                            textItem("lost", "lost words", 2000),
                            textItem("good", "good words", 3000)});
        raw().execute(
            QStringLiteral(
                "UPDATE clipboard_items SET text_content = ? WHERE id IN ('lost', 'gone')"),
            {foreign});
        raw().execute(QStringLiteral(
            "UPDATE clipboard_items SET is_deleted = 1, deleted_at = 1000 WHERE id = 'gone'"));
    }

    QString storedTitle(const QString& id) {
        return rowOf(QStringLiteral("clipboard_items"), id)
            .value(QStringLiteral("source_file_name"))
            .toText();
    }
    // Gives row `id` a title sealed under the other key.
    void makeTitleUnreadable(const QString& id) {
        raw().execute(
            QStringLiteral("UPDATE clipboard_items SET source_file_name = ? WHERE id = ?"),
            {foreignTitle, id});
    }
    // What a stored value holds under the key it was sealed with: the one it
    // opens with again once that key is back.
    QString openedWithItsKey(const QString& stored) const {
        const std::optional<QByteArray> opened =
            BlobCipher::tryOpen(QByteArray::fromBase64(stored.toLatin1()), foreignKey);
        return opened ? QString::fromUtf8(*opened) : QStringLiteral("<does not open>");
    }

    const DataKey foreignKey = DataKey::random();
    const QString foreign =
        QString::fromLatin1(BlobCipher::seal("words sealed elsewhere", foreignKey).toBase64());
    const QString foreignTitle =
        QString::fromLatin1(BlobCipher::seal("title sealed elsewhere", foreignKey).toBase64());
};

// It is never handed out as text: the list and the item read show it as
// unreadable, and a search never matches its sealed form.
TEST_F(SQLitePersistenceUnreadableTextTest, ItIsListedAsUnreadableAndNeverFoundByItsSealedForm) {
    const std::vector<ClipboardItem> listed = store->fetchItems(group, user, 0, 100);
    ASSERT_EQ(idsOf(listed), (QStringList{"good", "lost"}));
    EXPECT_EQ(listed[0].textContent, QStringLiteral("good words"));
    EXPECT_FALSE(listed[0].contentUnreadable);
    const ClipboardItem lost = *store->fetchItem(QStringLiteral("lost"), user);
    for (const ClipboardItem& unreadable : {listed[1], lost}) {
        EXPECT_EQ(unreadable.textContent, std::nullopt);
        EXPECT_TRUE(unreadable.contentUnreadable);
        EXPECT_EQ(unreadable.previewText(), ClipboardItem::unreadableContentText());
    }
    EXPECT_EQ(idsOf(store->searchItems(foreign.mid(8, 6), user, 0, 100)), QStringList());
    EXPECT_EQ(store->searchItemsCount(foreign.mid(8, 6), user), 0);
    EXPECT_EQ(idsOf(store->searchItems(QStringLiteral("words"), user, 0, 100)),
              QStringList{"good"});
}

// The push leaves the unreadable live row behind (its sealed form would
// replace the server's copy) and goes on with the rows after it, also a page
// at a time; the deletion goes, as it carries no text.
TEST_F(SQLitePersistenceUnreadableTextTest, ThePushLeavesItBehindAndGoesOnWithTheOthers) {
    const std::vector<ClipboardItem> dirty = store->fetchDirtyItems(user, 100);
    EXPECT_EQ(idsOf(dirty), (QStringList{"gone", "good"}));
    for (const ClipboardItem& item : dirty) EXPECT_NE(item.textContent, foreign);
    const std::vector<ClipboardItem> firstPage = store->fetchDirtyItems(user, 1);
    ASSERT_EQ(idsOf(firstPage), QStringList{"gone"});
    const DirtyRowPosition after{firstPage[0].lastModifiedAt, firstPage[0].id};
    EXPECT_EQ(idsOf(store->fetchDirtyItems(user, 1, after)), QStringList{"good"});

    // A title that does not open holds its row back as well (pushed, the
    // server's copy would lose its title), not a deletion.
    makeTitleUnreadable(QStringLiteral("good"));
    makeTitleUnreadable(QStringLiteral("gone"));
    EXPECT_EQ(idsOf(store->fetchDirtyItems(user, 100)), QStringList{"gone"});
}

// No write replaces its text, nor stores it anew (an edit, an update that
// carries a text, a copy of it): re-sealed, its empty text would replace the
// value that opens again once its key is back.
TEST_F(SQLitePersistenceUnreadableTextTest, NoWriteReplacesItsTextOrStoresItAnew) {
    const ClipboardItem lost = *store->fetchItem(QStringLiteral("lost"), user);
    ClipboardItem edited = lost;
    edited.textContent = QStringLiteral("typed over it");
    EXPECT_EQ(thrownKind([&] { store->updateItemText(edited, user); }),
              EncryptionError::Kind::decryptionFailed);
    EXPECT_EQ(thrownKind([&] { store->updateItem(edited, user); }),
              EncryptionError::Kind::decryptionFailed);
    ClipboardItem copy = lost;
    copy.id = QStringLiteral("copy");
    EXPECT_EQ(thrownKind([&] { store->insertItem(copy); }),
              EncryptionError::Kind::decryptionFailed);
    EXPECT_EQ(storedText("lost"), foreign);
    EXPECT_FALSE(rowExists(QStringLiteral("copy")));
}

// A change that leaves the text and title out (the visibility, the order) is
// written, and keeps the stored sealed text and title as they are: they open
// unchanged once their key is back, and read as unreadable until then. An
// edit of a text whose title alone does not open keeps that title.
TEST_F(SQLitePersistenceUnreadableTextTest, ChangesThatLeaveTheTextOutKeepItsSealedTextAndTitle) {
    const struct {
        const char* id;
        bool textUnreadable;
    } cases[] = {{"lost", true}, {"good", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        const QString id = QString::fromLatin1(c.id);
        makeTitleUnreadable(id);
        const QString textBefore = storedText(id);
        ClipboardItem changed = *store->fetchItem(id, user);
        ASSERT_EQ(changed.contentUnreadable, c.textUnreadable);
        ASSERT_TRUE(changed.titleUnreadable);
        EXPECT_EQ(changed.sourceFileName, std::nullopt);
        changed.visibilityType = VisibilityType::private_;
        changed.sortOrder = 42;
        changed.lastModifiedAt = 5000;

        store->updateItem(changed, user);

        const ClipboardItem read = *store->fetchItem(id, user);
        EXPECT_EQ(read.visibilityType, VisibilityType::private_);
        EXPECT_EQ(read.sortOrder, 42);
        EXPECT_EQ(read.lastModifiedAt, 5000);
        EXPECT_EQ(read.contentUnreadable, c.textUnreadable);
        EXPECT_TRUE(read.titleUnreadable);
        // A readable text is sealed anew; one that does not open stays as stored.
        if (c.textUnreadable) {
            EXPECT_EQ(storedText(id), textBefore);
        } else {
            EXPECT_EQ(read.textContent, QStringLiteral("good words"));
        }
        EXPECT_EQ(storedTitle(id), foreignTitle);
        EXPECT_EQ(openedWithItsKey(storedTitle(id)), QStringLiteral("title sealed elsewhere"));
        if (c.textUnreadable) {
            EXPECT_EQ(openedWithItsKey(storedText(id)), QStringLiteral("words sealed elsewhere"));
        }
    }

    ClipboardItem edited = *store->fetchItem(QStringLiteral("good"), user);
    edited.textContent = QStringLiteral("good words, edited");
    ASSERT_TRUE(store->updateItemText(edited, user));
    const ClipboardItem read = *store->fetchItem(QStringLiteral("good"), user);
    EXPECT_EQ(read.textContent, QStringLiteral("good words, edited"));
    EXPECT_EQ(storedTitle(QStringLiteral("good")), foreignTitle);

    // A title the record does carry is written: renaming it is no loss.
    edited = read;
    edited.sourceFileName = QStringLiteral("a new title");
    store->updateItem(edited, user);
    EXPECT_EQ(store->fetchItem(QStringLiteral("good"), user)->sourceFileName,
              QStringLiteral("a new title"));
}

}  // namespace
