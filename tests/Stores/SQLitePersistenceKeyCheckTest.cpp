// How the store knows the data key its history is sealed with, whatever the
// history holds (photos with large thumbnails, long texts, pictures kept only
// in their files): another key is refused before anything is sealed under
// it, and the right key opens every row again. Through the real store, its
// key store and an in-memory keyring, on a real file.
#include "Platform/SecretStore.h"
#include "Security/BlobCipher.h"
#include "Security/EncryptionError.h"
#include "Security/EncryptionKeyStore.h"
#include "Stores/PersistenceTestFixture.h"

#include <QFile>
#include <QMap>
#include <QRandomGenerator>

#include <functional>

namespace corvantile::sqlite_persistence_key_check_test {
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

QByteArray noise(qsizetype size) {
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(bytes.data()),
                                          size / qsizetype(sizeof(quint32)));
    return bytes;
}

enum class History { photos, picturesInFilesOnly, longTexts, mixed, oneHugeText };

class SQLitePersistenceKeyCheckTest : public PersistenceTest {
protected:
    // The program starts again: a new key store, the file opened again.
    void restart() {
        store.reset();
        StoreTestEnvironment::resetKeyStore();
        store = std::make_unique<SQLitePersistence>(env.databasePath, env.blobsRoot);
    }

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
    bool rowExists(const QString& id) {
        return raw()
            .queryOne(QStringLiteral("SELECT 1 FROM clipboard_items WHERE id = ?"), {id})
            .has_value();
    }

    // Reads what needs the key of an item written: its full picture, or its
    // text.
    void readContent(const ClipboardItem& written) {
        if (written.imageData)
            store->fetchFullImageData(written.id, user);
        else
            store->fetchItem(written.id, user);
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
        refused([&] { readContent(m_written.front()); });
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

}  // namespace
}  // namespace corvantile::sqlite_persistence_key_check_test
