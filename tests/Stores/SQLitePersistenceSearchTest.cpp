// The one-pass search against the rule it must keep: every live item of the
// user opened as a whole, newest first, kept when its lowercased text or
// title holds the lowercased query, then sliced. That item-by-item reading
// is written out below as the reference, and the two must agree on the ids,
// the items, their order and the count, for stored values of every form.
#include "Security/BlobCipher.h"
#include "Security/DataKey.h"
#include "Security/EncryptionKeyStore.h"
#include "Stores/PersistenceTestFixture.h"
#include "Stores/SQLitePersistenceSearchMatcher.h"

#include <gtest/gtest.h>

#include <cstring>

namespace corvantile::sqlite_persistence_search_test {
namespace {

using test::idsOf;

class SQLitePersistenceSearchTest : public test::PersistenceTest {
protected:
    // The search as it read before it became one pass: whole list rows,
    // each opened, filtered and counted in memory.
    SearchPage referenceSearch(const QString& query, const QString& userId, qint64 offset,
                               qint64 limit,
                               PrivateItemSearch privateItems = PrivateItemSearch::textAndTitle) {
        QStringList columns = ClipboardItem::columnNames();
        columns.removeAll(QStringLiteral("image_data"));
        columns.removeAll(QStringLiteral("rtf_data"));
        const std::vector<db::Row> rows =
            raw().query(QStringLiteral("SELECT %1 FROM clipboard_items WHERE user_id = ? AND "
                                       "is_deleted = 0 ORDER BY created_at DESC")
                            .arg(columns.join(QStringLiteral(", "))),
                        {userId});
        const QString lowered = query.toLower();
        std::vector<ClipboardItem> matches;
        for (const db::Row& row : rows) {
            ClipboardItem item = SQLitePersistence::decrypted(ClipboardItem::fromRow(row),
                                                              EncryptionKeyStore::shared());
            if (persistence::itemMatchesSearch(item, lowered, privateItems))
                matches.push_back(std::move(item));
        }
        SearchPage page;
        page.totalCount = qint64(matches.size());
        const qint64 first = std::clamp<qint64>(offset, 0, page.totalCount);
        const qint64 last = first + std::clamp<qint64>(limit, 0, page.totalCount - first);
        page.items.assign(matches.begin() + first, matches.begin() + last);
        return page;
    }

    void setColumn(const QString& id, const char* column, const db::SqlValue& value) {
        raw().execute(QStringLiteral("UPDATE clipboard_items SET %1 = ? WHERE id = ?")
                          .arg(QLatin1String(column)),
                      {value, id});
    }

    void expectSameAsReference(const QString& query, qint64 offset, qint64 limit,
                               PrivateItemSearch privateItems = PrivateItemSearch::textAndTitle) {
        SCOPED_TRACE(QStringLiteral("query \"%1\" offset %2 limit %3")
                         .arg(query)
                         .arg(offset)
                         .arg(limit)
                         .toStdString());
        const SearchPage expected = referenceSearch(query, user, offset, limit, privateItems);
        const SearchPage found = store->searchItemsPage(query, user, offset, limit, privateItems);
        EXPECT_EQ(found.totalCount, expected.totalCount);
        EXPECT_EQ(idsOf(found.items), idsOf(expected.items));
        EXPECT_EQ(found.items, expected.items);
        EXPECT_EQ(store->searchItemsCount(query, user, privateItems), expected.totalCount);
        EXPECT_EQ(idsOf(store->searchItems(query, user, offset, limit, privateItems)),
                  idsOf(expected.items));
    }
};

// Searching only what a hidden private card shows: its title when that is
// one of its own (not the text's first line or first characters), never the
// text; every other item as always. The one pass agrees with the item rule
// here too, also for titles kept in the clear or sealed under another key.
TEST_F(SQLitePersistenceSearchTest, PrivateItemsCanBeSearchedByTheirOwnTitlesOnly) {
    const auto privateText = [](const QString& id, const QString& text,
                                std::optional<QString> title, qint64 createdAt) {
        ClipboardItem item = textItem(id, text, createdAt);
        item.visibilityType = VisibilityType::private_;
        item.sourceFileName = std::move(title);
        return item;
    };
    std::vector<ClipboardItem> items{
        privateText("captured", "Card 9931 0000\nexp",
                    ClipboardItem::extractTitle("Card 9931 0000"), 9000),
        privateText("edited", "pin 9931 here", QStringLiteral("pin 9931 here"), 8000),
        privateText("untitled", "only 9931", std::nullopt, 7000),
        privateText("own", "pin 4242", QStringLiteral("Salary 9931"), 6000),
        privateText("clear-title", "body 7", QStringLiteral("x"), 5500),
        privateText("lost-title", "body 9931", QStringLiteral("y"), 5400),
        textItem("public", "public 9931", 5000),
    };
    ClipboardItem semi = textItem("semi", "semi 9931", 4000);
    semi.visibilityType = VisibilityType::semiPrivate;
    items.push_back(semi);
    ClipboardItem image = imageItem("image", 3000);
    image.visibilityType = VisibilityType::private_;
    image.sourceFileName = QStringLiteral("scan 9931.png");
    items.push_back(image);
    store->insertItems(items);
    setColumn("clear-title", "source_file_name", QStringLiteral("Clear 9931"));
    setColumn("lost-title", "source_file_name",
              QString::fromLatin1(BlobCipher::seal("9931", DataKey::random()).toBase64()));

    const auto found = [&](const QString& query, PrivateItemSearch privateItems) {
        QStringList ids = idsOf(store->searchItems(query, user, 0, 100, privateItems));
        ids.sort();
        return ids;
    };
    EXPECT_EQ(found("9931", PrivateItemSearch::ownTitleOnly),
              (QStringList{"clear-title", "image", "own", "public", "semi"}));
    EXPECT_EQ(found("4242", PrivateItemSearch::ownTitleOnly), QStringList());
    EXPECT_EQ(found("card", PrivateItemSearch::ownTitleOnly), QStringList());
    EXPECT_EQ(found("4242", PrivateItemSearch::textAndTitle), QStringList{"own"});
    EXPECT_EQ(found("9931", PrivateItemSearch::textAndTitle).size(), 9);
    for (const QString& query : {QStringLiteral("9931"), QStringLiteral("salary"),
                                 QStringLiteral("PIN"), QStringLiteral("clear"), QString()}) {
        for (PrivateItemSearch privateItems :
             {PrivateItemSearch::ownTitleOnly, PrivateItemSearch::textAndTitle})
            expectSameAsReference(query, 0, 100, privateItems);
    }
    expectSameAsReference(QStringLiteral("9931"), 1, 2, PrivateItemSearch::ownTitleOnly);
}

// Texts and titles of every stored form, letters whose lowercase is special,
// equal times, tombstones and another user's rows.
TEST_F(SQLitePersistenceSearchTest, OnePassAgreesWithTheItemByItemRule) {
    std::vector<ClipboardItem> items{
        textItem("ascii", "Plain ASCII Words", 9000),
        textItem("cjk", "第 12 条 Copied TEXT with some words", 8000, otherGroup),
        textItem("umlaut", "ÄRGER über Öl", 7000),
        textItem("dotted", "İstanbul", 7000),  // same time as "umlaut"
        textItem("sigma", "ΟΔΟΣ", 7000),
        textItem("deseret", QString::fromUtf8("\xF0\x90\x90\x80 letter"), 6000),
        textItem("kelvin", QString::fromUtf8("\xE2\x84\xAA degrees"), 5000),
        textItem("plain-row", "sealed later", 4000),
        textItem("foreign-key", "sealed under another key", 3000),
        textItem("not-utf8", "replaced below", 2500),
        textItem("bad-title", "body", 2000),
        textItem("padded", "abcd", 1500),
        textItem("gone", "Plain words deleted", 1000),
        textItem("theirs", "Plain words of another user", 1000, group, otherUser),
    };
    ClipboardItem image = imageItem("image", 8500);
    image.sourceFileName = QStringLiteral("Holiday PHOTO.png");
    items.push_back(image);
    items[0].sourceFileName = QStringLiteral("Title Of Ascii");
    items[10].sourceFileName = QStringLiteral("never opens");
    store->insertItems(items);

    // A row written before content was sealed, in the clear.
    setColumn("plain-row", "text_content", QStringLiteral("Written Before Sealing"));
    // Sealed values that do not open as this store's: matched as stored.
    const DataKey otherKey = DataKey::random();
    setColumn("foreign-key", "text_content",
              QString::fromLatin1(BlobCipher::seal("secret words", otherKey).toBase64()));
    setColumn("not-utf8", "text_content",
              QString::fromLatin1(BlobCipher::seal(QByteArray("\xFF\xFE words"),
                                                   EncryptionKeyStore::shared().loadOrCreate())
                                      .toBase64()));
    setColumn("bad-title", "source_file_name",
              QString::fromLatin1(BlobCipher::seal("lost title", otherKey).toBase64()));
    // A title kept in the clear; and the Base64 of a sealed text with its
    // unused last bits set, a form only the general rule decides.
    setColumn("image", "source_file_name", QStringLiteral("Clear Title.png"));
    const QByteArray sealed =
        BlobCipher::seal("odd padding!", EncryptionKeyStore::shared().loadOrCreate());
    QByteArray base64 = sealed.toBase64();
    ASSERT_TRUE(base64.endsWith("=="));
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    char& lastDigit = base64[base64.size() - 3];
    lastDigit = alphabet[qsizetype(std::strchr(alphabet, lastDigit) - alphabet) ^ 1];
    setColumn("padded", "text_content", QString::fromLatin1(base64));
    raw().execute(QStringLiteral("UPDATE clipboard_items SET is_deleted = 1 WHERE id = 'gone'"));

    const QStringList queries{
        QString(),
        QStringLiteral("WORDS"),
        QStringLiteral("words"),
        QStringLiteral(" words"),
        QStringLiteral("第 12"),
        QStringLiteral("ärger"),
        QStringLiteral("ÜBER"),
        QString::fromUtf8("i\xCC\x87stanbul"),  // the two-unit lowercase of İ
        QStringLiteral("istanbul"),
        QStringLiteral("οδοσ"),
        QStringLiteral("οδος"),
        QString::fromUtf8("\xF0\x90\x90\xA8"),  // the lowercase of the Deseret letter
        QStringLiteral("k degrees"),
        QStringLiteral("before sealing"),
        QStringLiteral("secret"),
        QStringLiteral("lost"),
        QStringLiteral("never"),
        QStringLiteral("title"),
        QStringLiteral("holiday"),
        QStringLiteral("odd padding"),
        QString::fromUtf8("\xEF\xBF\xBD"),  // what invalid UTF-8 reads as
        QStringLiteral("another user"),
        QStringLiteral("deleted"),
    };
    for (const QString& query : queries) expectSameAsReference(query, 0, 100);
    for (const auto& [offset, limit] :
         std::vector<std::pair<qint64, qint64>>{{1, 2}, {3, 1}, {0, 0}, {13, 5}, {99, 10}, {-1, 3}})
        expectSameAsReference(QString(), offset, limit);
}

// Long enough for several rowid ranges on several readers, with runs of
// equal times that straddle the range borders.
TEST_F(SQLitePersistenceSearchTest, ParallelRangesMergeIntoListOrder) {
    std::vector<ClipboardItem> batch;
    for (int i = 0; i < 26'000; ++i) {
        ClipboardItem item =
            textItem(QStringLiteral("item-%1").arg(i),
                     QStringLiteral("entry %1 of %2").arg(i).arg(i % 7 ? "Text" : "Note"),
                     1'000'000 - i / 5, i % 3 ? group : otherGroup, i % 11 ? user : otherUser);
        if (i % 13 == 0) item.sourceFileName = QStringLiteral("Title %1").arg(i);
        batch.push_back(std::move(item));
        if (batch.size() == 2000) {
            store->insertItems(batch);
            batch.clear();
        }
    }
    raw().execute(QStringLiteral("UPDATE clipboard_items SET is_deleted = 1 WHERE rowid % 17 = 0"));

    expectSameAsReference(QStringLiteral("note"), 0, 100);
    expectSameAsReference(QStringLiteral("note"), 3'000, 100);
    expectSameAsReference(QStringLiteral("title 2"), 0, 100);
    expectSameAsReference(QString(), 12'345, 100);
    expectSameAsReference(QStringLiteral("no such words"), 0, 100);
}

// Only the slice is opened whole: a row that makes no record spoils a page
// that shows it, not a search whose page does not. A thumbnail that does not
// open spoils neither: its card reads as unreadable.
TEST_F(SQLitePersistenceSearchTest, OnlyTheSliceIsOpenedWhole) {
    store->insertItems({textItem("new", "match", 3000), textItem("old", "match", 1000),
                        imageItem("broken", 2000), imageItem("unopened", 500)});
    setColumn("broken", "source_file_name", QStringLiteral("match.png"));
    setColumn("broken", "content_type", QStringLiteral("bogus"));
    setColumn("unopened", "source_file_name", QStringLiteral("match.jpg"));
    setColumn("unopened", "thumbnail_data", QByteArray(40, 'x'));

    EXPECT_EQ(store->searchItemsCount(QStringLiteral("match"), user), 4);
    EXPECT_EQ(idsOf(store->searchItems(QStringLiteral("match"), user, 0, 1)), QStringList{"new"});
    EXPECT_ANY_THROW(store->searchItems(QStringLiteral("match"), user, 0, 2));
    const std::vector<ClipboardItem> last = store->searchItems(QStringLiteral("match"), user, 3, 1);
    ASSERT_EQ(idsOf(last), QStringList{"unopened"});
    EXPECT_TRUE(last[0].contentUnreadable);
    EXPECT_EQ(last[0].thumbnailData, std::nullopt);
}

}  // namespace
}  // namespace corvantile::sqlite_persistence_search_test
