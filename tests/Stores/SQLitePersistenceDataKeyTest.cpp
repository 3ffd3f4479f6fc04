// The store and its data key when the keyring does not give the key the
// history was sealed with, and the rows whose text does not open; how the
// store knows that key whatever the history holds (photos with large
// thumbnails, long texts, pictures kept only in their files): through the
// real store, its key store and an in-memory keyring, on a real file.
#include "Platform/Database/DatabaseError.h"
#include "Platform/SecretStore.h"
#include "Security/BlobCipher.h"
#include "Security/EncryptionError.h"
#include "Security/EncryptionKeyStore.h"
#include "Services/History/HistoryProblem.h"
#include "Stores/PersistenceTestFixture.h"
#include "support/DamagedDatabase.h"
#include "support/ProblemOf.h"

#include <QFile>
#include <QMap>
#include <QRandomGenerator>

#include <functional>

namespace corvantile::sqlite_persistence_data_key_test {
namespace {

using namespace corvantile::test;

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

// How the store knows the key of its history.

QByteArray noise(qsizetype size) {
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(bytes.data()),
                                          size / qsizetype(sizeof(quint32)));
    return bytes;
}

enum class History {
    photos,
    picturesInFilesOnly,
    pictureBehindPicturelessRows,
    longTexts,
    mixed,
    oneHugeText
};

class SQLitePersistenceKeyCheckTest : public SQLitePersistenceDataKeyTest {
protected:
    // A photo as capture stores it: the full picture and a thumbnail larger
    // than 64 KiB, as a photo-like picture of 300×225 gives.
    ClipboardItem photo(const QString& id, qint64 createdAt, bool withThumbnail = true) {
        ClipboardItem item = imageItem(id, createdAt);
        item.imageData = noise(150'000);
        item.thumbnailData = withThumbnail ? std::optional(noise(101'972)) : std::nullopt;
        item.rtfData.reset();
        return item;
    }
    ClipboardItem longText(const QString& id, qint64 createdAt, qsizetype length = 5000) {
        const QString line = QStringLiteral("很长的一行文字，a long line of words ");
        return textItem(id, line.repeated(length / line.size() + 1).left(length), createdAt);
    }

    void fill(History history) {
        std::vector<ClipboardItem> items;
        switch (history) {
            case History::photos:
                for (int i = 0; i < 3; ++i) items.push_back(photo(QString("photo-%1").arg(i), i));
                break;
            case History::picturesInFilesOnly:
                for (int i = 0; i < 3; ++i)
                    items.push_back(photo(QString("picture-%1").arg(i), i, false));
                break;
            case History::pictureBehindPicturelessRows:
                // Pictures of another device not fetched yet, more at each end
                // than the rows looked at there, and one picture in its file
                // between them.
                for (int i = 0; i < 41; ++i) {
                    items.push_back(photo(QString("picture-%1").arg(i), i, false));
                    if (i != 20) items.back().imageData.reset();
                }
                break;
            case History::longTexts:
                for (int i = 0; i < 3; ++i) items.push_back(longText(QString("text-%1").arg(i), i));
                break;
            case History::mixed:
                for (int i = 0; i < 2; ++i) {
                    items.push_back(photo(QString("photo-%1").arg(i), 2 * i));
                    items.push_back(longText(QString("text-%1").arg(i), 2 * i + 1));
                }
                break;
            case History::oneHugeText:
                // Larger than every budget of samples: judged all the same.
                items.push_back(longText(QStringLiteral("huge"), 1, 3 * 1024 * 1024));
                break;
        }
        for (const ClipboardItem& item : items) store->insertItem(item);
        m_written = items;
    }

    // Every sealed value of the file as stored: the columns and the files.
    QMap<QString, QByteArray> storedValues() {
        QMap<QString, QByteArray> values;
        for (const db::Row& row : raw().query(QStringLiteral(
                 "SELECT id, user_id, text_content, source_file_name, thumbnail_data, rtf_data, "
                 "image_data FROM clipboard_items"))) {
            const QString id = row.value(0).toText();
            for (int column = 2; column < 7; ++column)
                values.insert(id + QString::number(column), row.value(column).toBlob());
            QFile file(blobPath(id, row.value(1).toText()));
            if (file.open(QIODevice::ReadOnly))
                values.insert(id + QStringLiteral("file"), file.readAll());
        }
        return values;
    }
    qint32 storedCheck() {
        return qint32(raw().queryValue(QStringLiteral("PRAGMA user_version"))->toInt64());
    }

    // Reads what needs the key of the first item written that holds a
    // picture or a text: its full picture, or its text.
    void readContent() {
        const auto written = std::find_if(m_written.begin(), m_written.end(), [](const auto& item) {
            return item.imageData || item.textContent;
        });
        ASSERT_NE(written, m_written.end());
        if (written->imageData)
            store->fetchFullImageData(written->id, user);
        else
            store->fetchItem(written->id, user);
    }

    // Every row written reads as written: text, thumbnail and full picture.
    void expectEveryRowOpens() {
        const std::vector<ClipboardItem> listed = store->fetchItems(group, user, 0, 100);
        ASSERT_EQ(listed.size(), m_written.size());
        for (const ClipboardItem& written : m_written) {
            SCOPED_TRACE(written.id.toStdString());
            const auto read = std::find_if(listed.begin(), listed.end(),
                                           [&](const auto& item) { return item.id == written.id; });
            ASSERT_NE(read, listed.end());
            EXPECT_FALSE(read->contentUnreadable);
            EXPECT_EQ(read->textContent, written.textContent);
            EXPECT_EQ(read->thumbnailData, written.thumbnailData);
            if (written.imageData) {
                EXPECT_EQ(store->fetchFullImageData(written.id, user).imageData, written.imageData);
            }
        }
    }

    std::vector<ClipboardItem> m_written;
};

struct RefusalCase {
    const char* name;
    History history;
    // A file written before files kept the check value of their key.
    bool olderFile;
};

void PrintTo(const RefusalCase& c, std::ostream* out) {
    *out << c.name;
}

class SQLitePersistenceAnotherKeyTest : public SQLitePersistenceKeyCheckTest,
                                        public ::testing::WithParamInterface<RefusalCase> {};

// Another keyring answers with another key (a restored backup, a second
// keyring daemon): the key is refused before anything is sealed under it, by
// the store's writes, reads and the recovery code alike; the rows, the files
// and the keyring stay as they are, and the file records nothing from that
// key, also over a second start. With the right key back every row opens, in
// the same run and after the next start, and the file then knows that key.
TEST_P(SQLitePersistenceAnotherKeyTest, IsRefusedAndTheRightKeyOpensEveryRow) {
    fill(GetParam().history);
    const DataKey original = EncryptionKeyStore::shared().loadOrCreate();
    if (GetParam().olderFile) {
        raw().execute(QStringLiteral("PRAGMA user_version = 0"));
    } else {
        ASSERT_EQ(storedCheck(), original.checkValue()) << "a new file records its first key";
    }
    const qint32 checkBefore = storedCheck();
    const QMap<QString, QByteArray> before = storedValues();
    const QByteArray other = DataKey::random().toByteArray();
    env.secrets->write(kService, kAccount, other);

    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE(start == 0 ? "first start" : "second start");
        restart();
        const auto refused = [](const std::function<void()>& call) {
            EXPECT_EQ(thrownKind(call), EncryptionError::Kind::dataKeyMismatch);
        };
        refused([&] { store->insertItem(textItem("meanwhile", "copied meanwhile", 9000)); });
        refused([&] { store->insertItem(photo(QStringLiteral("meanwhile-photo"), 9001)); });
        refused([&] { readContent(); });
        refused([&] { EncryptionKeyStore::shared().exportAsHex(); });
        EXPECT_FALSE(rowExists(QStringLiteral("meanwhile")));
        EXPECT_FALSE(rowExists(QStringLiteral("meanwhile-photo")));
        EXPECT_EQ(storedValues(), before);
        EXPECT_EQ(storedCheck(), checkBefore);
        EXPECT_EQ(env.secrets->read(kService, kAccount), other);
    }

    env.secrets->write(kService, kAccount, original.toByteArray());
    expectEveryRowOpens();
    EXPECT_EQ(EncryptionKeyStore::shared().exportAsHex(), original.toHex());
    restart();
    expectEveryRowOpens();
    EXPECT_EQ(storedCheck(), original.checkValue());
}

INSTANTIATE_TEST_SUITE_P(
    Histories, SQLitePersistenceAnotherKeyTest,
    ::testing::Values(RefusalCase{"photos", History::photos, false},
                      RefusalCase{"photosOfAnOlderFile", History::photos, true},
                      RefusalCase{"picturesInFilesOnly", History::picturesInFilesOnly, false},
                      RefusalCase{"picturesInFilesOnlyOfAnOlderFile", History::picturesInFilesOnly,
                                  true},
                      RefusalCase{"pictureBehindPicturelessRowsOfAnOlderFile",
                                  History::pictureBehindPicturelessRows, true},
                      RefusalCase{"longTexts", History::longTexts, false},
                      RefusalCase{"longTextsOfAnOlderFile", History::longTexts, true},
                      RefusalCase{"mixed", History::mixed, false},
                      RefusalCase{"mixedOfAnOlderFile", History::mixed, true},
                      RefusalCase{"oneHugeTextOfAnOlderFile", History::oneHugeText, true}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

// A file that holds nothing sealed takes the key the keyring offers and
// records it: a new file its first key, and a file whose check value names a
// key nothing is sealed under (its rows were all removed) the key in use now.
TEST_F(SQLitePersistenceKeyCheckTest, AFileWithNothingSealedRecordsTheOfferedKey) {
    const DataKey first = EncryptionKeyStore::shared().loadOrCreate();
    EXPECT_EQ(storedCheck(), first.checkValue());

    const DataKey offered = DataKey::random();
    env.secrets->write(kService, kAccount, offered.toByteArray());
    restart();
    EXPECT_EQ(storedCheck(), offered.checkValue());
    fill(History::mixed);
    expectEveryRowOpens();

    // The same without a check value at all.
    raw().execute(QStringLiteral("DELETE FROM clipboard_items"));
    raw().execute(QStringLiteral("PRAGMA user_version = 0"));
    env.secrets->write(kService, kAccount, first.toByteArray());
    restart();
    EXPECT_EQ(storedCheck(), first.checkValue());
}

// A file of an earlier build whose values do not open under the offered key
// gets no check value from it: not when the key is another keyring's, and
// not when no value opens under any key (every one damaged).
TEST_F(SQLitePersistenceKeyCheckTest, AnOlderFileWhoseValuesDoNotOpenGetsNoCheckValue) {
    fill(History::photos);
    raw().execute(QStringLiteral("PRAGMA user_version = 0"));
    // A flipped byte in every sealed value: none verifies any more.
    const auto damaged = [](QByteArray bytes) {
        bytes[40] = char(bytes[40] ^ 0x5a);
        return bytes;
    };
    for (const ClipboardItem& item : m_written) {
        const QByteArray thumbnail = rowOf(QStringLiteral("clipboard_items"), item.id)
                                         .value(QStringLiteral("thumbnail_data"))
                                         .toBlob();
        raw().execute(QStringLiteral("UPDATE clipboard_items SET thumbnail_data = ? WHERE id = ?"),
                      {damaged(thumbnail), item.id});
        QFile file(blobPath(item.id));
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        const QByteArray picture = damaged(file.readAll());
        ASSERT_TRUE(file.seek(0));
        ASSERT_EQ(file.write(picture), picture.size());
    }
    restart();
    EXPECT_EQ(storedCheck(), 0);
    EXPECT_EQ(thrownKind([&] { store->insertItem(textItem("new", "a new copy", 9000)); }),
              EncryptionError::Kind::dataKeyMismatch);
    EXPECT_FALSE(rowExists(QStringLiteral("new")));
}

// A history emptied of its values (cleared, trimmed) names the key they were
// sealed with, while the keyring offers another one; another program holds
// the file's write lock as the store opens, so the check value of the key in
// use cannot be written then. Nothing is kept sealed under a key the file
// does not name: a copy made while the lock is held is not saved, and is told
// as the file being in use; the copies made once the lock is let go bring the
// check value with them, and open at the next start with the same key. The
// same when the keyring is locked at the open and gives another key later.
TEST_F(SQLitePersistenceKeyCheckTest, ACheckValueTheOpenCouldNotWriteComesWithTheFirstCopies) {
    const struct {
        const char* name;
        bool keyringLockedAtTheOpen;
        History copies;
    } cases[] = {
        {"another key in the keyring", false, History::mixed},
        {"the keyring locked at the open, another key after it", true, History::longTexts},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const DataKey named = EncryptionKeyStore::shared().loadOrCreate();
        store->insertItem(textItem("old", "the old words", 1000));
        raw().execute(QStringLiteral("DELETE FROM clipboard_items"));
        ASSERT_EQ(storedCheck(), named.checkValue());
        const DataKey offered = DataKey::random();
        env.secrets->write(kService, kAccount, offered.toByteArray());
        {
            db::Connection otherProgram(env.databasePath, false);
            otherProgram.execute(QStringLiteral("BEGIN IMMEDIATE"));
            env.secrets->setFailReads(c.keyringLockedAtTheOpen);
            restart();
            env.secrets->setFailReads(false);
            ASSERT_EQ(storedCheck(), named.checkValue()) << "the open wrote past the lock";
            const std::optional<HistoryProblem> held = problemOf([&] {
                store->insertItem(textItem("held", "copied while the file is held", 2000));
            });
            ASSERT_TRUE(held);
            EXPECT_EQ(held->cause(), HistoryProblem::Cause::fileBusy)
                << held->detail().toStdString();
            EXPECT_FALSE(rowExists(QStringLiteral("held")));
            otherProgram.execute(QStringLiteral("ROLLBACK"));
        }
        fill(c.copies);
        restart();
        expectEveryRowOpens();
        EXPECT_EQ(storedCheck(), offered.checkValue());
    }
}

struct DamageCase {
    const char* name;
    // The leaf pages of the items table overwritten, by their place in row
    // order (-1: the last); none: every one.
    std::vector<int> leaves;
    // What a copy made under another key is refused as: the values of the
    // whole pages refuse that key, also when both ends of the table are
    // damaged; a file whose damage hides every value refuses no key, and
    // the copy meets the damage.
    HistoryProblem::Cause anotherKeysCopy;
};

void PrintTo(const DamageCase& c, std::ostream* out) {
    *out << c.name;
}

class SQLitePersistenceDamagedOlderFileTest : public SQLitePersistenceKeyCheckTest,
                                              public ::testing::WithParamInterface<DamageCase> {
protected:
    // Thirty texts over several pages of the items table, in a file of an
    // earlier build (no check value), closed with its log folded in and
    // then damaged; the store is opened again on it. Gives the newest text
    // that still reads, with its id (none when every page is damaged).
    std::pair<QString, QString> openDamagedOlderFile() {
        for (int i = 0; i < 30; ++i)
            store->insertItem(textItem(QStringLiteral("item-%1").arg(i),
                                       QStringLiteral("text %1 ").arg(i).repeated(40), 1000 + i));
        store.reset();
        {
            db::Connection closing(env.databasePath, false);
            closing.execute(QStringLiteral("PRAGMA user_version = 0"));
            closing.queryValue(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
        }
        const std::vector<qint64> leaves =
            DamagedDatabase::leafPagesOf(env.databasePath, QStringLiteral("clipboard_items"));
        EXPECT_GE(leaves.size(), 4u);
        if (leaves.size() < 4) return {};
        std::vector<qint64> damaged = leaves;
        if (!GetParam().leaves.empty()) {
            damaged.clear();
            for (const int place : GetParam().leaves)
                damaged.push_back(place < 0 ? leaves.back() : leaves[place]);
        }
        EXPECT_TRUE(DamagedDatabase::overwritePages(env.databasePath, damaged));
        restart();
        if (GetParam().leaves.empty()) return {};
        // The newest row on a whole page, as a connection of its own finds it.
        db::Connection looking(env.databasePath, true);
        for (int i = 29; i >= 0; --i) {
            const QString id = QStringLiteral("item-%1").arg(i);
            try {
                looking.queryValue(
                    QStringLiteral("SELECT text_content FROM clipboard_items WHERE id = ?"), {id});
                return {id, QStringLiteral("text %1 ").arg(i).repeated(40)};
            } catch (const db::DatabaseError&) {
            }
        }
        ADD_FAILURE() << "no row on a whole page";
        return {};
    }
};

// A file of an earlier build (no check value) with pages of its items table
// overwritten, the right key in the keyring: what meets the damage is told as
// damage, never as a keyring that holds another key. A new copy is refused as
// damaged (the file takes no more writes) and so is the page of the list that
// meets the damage, while the newest card on a whole page opens. Another key
// is refused by the values of the whole pages, wherever they lie; over a file
// with none, a copy under it meets the damage.
TEST_P(SQLitePersistenceDamagedOlderFileTest, IsToldAsDamageAndItsWholePagesRead) {
    const auto [newestWhole, newestText] = openDamagedOlderFile();
    const bool somePageWhole = !GetParam().leaves.empty();
    ASSERT_EQ(!newestWhole.isEmpty(), somePageWhole);

    const std::optional<HistoryProblem> copy =
        problemOf([&] { store->insertItem(textItem("new", "a new copy", 9000)); });
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->cause(), HistoryProblem::Cause::damaged) << copy->detail().toStdString();
    const std::optional<HistoryProblem> list =
        problemOf([&] { store->fetchItems(group, user, 0, 100); });
    ASSERT_TRUE(list);
    EXPECT_EQ(list->cause(), HistoryProblem::Cause::damaged) << list->detail().toStdString();
    if (somePageWhole) {
        const std::optional<ClipboardItem> card = store->fetchItem(newestWhole, user);
        ASSERT_TRUE(card);
        EXPECT_FALSE(card->contentUnreadable);
        EXPECT_EQ(card->textContent, newestText);
    }

    env.secrets->write(kService, kAccount, DataKey::random().toByteArray());
    restart();
    const std::optional<HistoryProblem> underAnotherKey =
        problemOf([&] { store->insertItem(textItem("other", "a copy under another key", 9001)); });
    ASSERT_TRUE(underAnotherKey);
    EXPECT_EQ(underAnotherKey->cause(), GetParam().anotherKeysCopy)
        << underAnotherKey->detail().toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Damage, SQLitePersistenceDamagedOlderFileTest,
    ::testing::Values(DamageCase{"theOldestPage", {0}, HistoryProblem::Cause::keyMismatch},
                      DamageCase{"bothEnds", {0, -1}, HistoryProblem::Cause::keyMismatch},
                      DamageCase{"everyPage", {}, HistoryProblem::Cause::damaged}),
    [](const ::testing::TestParamInfo<DamageCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace corvantile::sqlite_persistence_data_key_test
