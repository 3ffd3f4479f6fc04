// The records the text editor saves: an edited card and a new text card.
#include "AppModel/ItemEditing.h"
#include "Models/ClipboardGroup.h"
#include "Models/DeviceInfo.h"
#include "support/DataKeyScope.h"

#include <gtest/gtest.h>

#include <vector>

using namespace corvantile;
using namespace corvantile::test;

namespace {

// The fixture's KeyStoreScope supplies the hasher for every duplicate key in these tests, so a key
// the test expects and the key the code under test computes both come from the same hasher.
class ItemEditingTest : public ::testing::Test {
protected:
    // Builds a text card as it would be after being saved. It is made through newTextItem at time
    // 1000, so its id, key and title follow that function's own rules.
    ClipboardItem storedText(const QString& text) {
        ClipboardItem item =
            ItemEditing::newTextItem(QStringLiteral("user-a"), QStringLiteral("g1"),
                                     QStringLiteral("旧标题"), text, 1000, keys.hasher());
        // Rich text is added afterwards because newTextItem leaves rtfData empty. An edit can then
        // show whether it keeps the rich text or drops it.
        item.rtfData = QByteArray("{\\rtf1 old words}");
        // Clears the dirty flag that newTextItem sets to 1. The field-by-field comparison in the
        // rich-text test then shows that editedVersion carries dirty over unchanged.
        item.dirty = 0;
        return item;
    }

    // An image card with stored bytes, a thumbnail, a title and a duplicate key, but no text of
    // its own.
    ClipboardItem storedImage() {
        ClipboardItem item;
        item.id = QStringLiteral("image-1");
        item.userId = QStringLiteral("user-a");
        item.contentType = ContentType::image;
        item.imageData = QByteArray("stored image bytes");
        item.thumbnailData = QByteArray("thumb");
        item.sourceFileName = QStringLiteral("photo.png");
        item.duplicateKey = QStringLiteral("image:fingerprint");
        return item;
    }

    KeyStoreScope keys;
};

// editedTitle trims a typed title. A blank title on a text card falls back to the first 50
// characters of the content, and a blank title on an image card gives no title at all.
TEST_F(ItemEditingTest, AnEmptyTitleIsTakenFromTheText) {
    const QString longText = QString(60, QChar(0x4E2D));  // 60 × "中"
    struct Case {
        const char* name;
        ContentType type;
        QString title;
        QString content;
        // std::nullopt stands for a card left without a title.
        std::optional<QString> expected;
    };
    // Tracing the cases: " \n\t" is blank, so the 60-character text gives its first 50. An empty
    // title with "  hi\n" gives the content untrimmed, because the fallback trims nothing. An
    // image whose title is "   " never falls back to its content and ends with nullopt.
    const std::vector<Case> cases{
        {"typed title, trimmed", ContentType::text, "  标题\n", "正文", QString("标题")},
        {"text without title", ContentType::text, " \n\t", longText, longText.left(50)},
        {"short text as typed", ContentType::text, "", "  hi\n", QString("  hi\n")},
        {"image without title", ContentType::image, "   ", "", std::nullopt},
        {"image with title", ContentType::image, "截图 ", "", QString("截图")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ItemEditing::editedTitle(c.type, c.title, c.content), c.expected);
    }
    // newTextTitle applies the same fallback and trimming as editedTitle does for a text card.
    EXPECT_EQ(ItemEditing::newTextTitle("", longText), longText.left(50));
    EXPECT_EQ(ItemEditing::newTextTitle(" 新 ", longText), "新");
    // Fifty characters, not fifty code units: an emoji is not cut in half.
    const QString emoji = QString::fromUtf8("😀").repeated(60);
    EXPECT_EQ(ItemEditing::newTextTitle("", emoji), QString::fromUtf8("😀").repeated(50));
    // U+3000 (ideographic space) counts as blank along with the ASCII whitespace.
    EXPECT_TRUE(ItemEditing::isBlank(QString::fromUtf8(" \n\t\u3000")));
    EXPECT_FALSE(ItemEditing::isBlank(" a "));
}

TEST_F(ItemEditingTest, ChangedWordsDropTheRichTextAndATitleOnlyEditKeepsIt) {
    const ClipboardItem current = storedText("old words");

    // The content matches the stored text, so this is a title-only edit. The rich text and the
    // duplicate key survive, and only the title and the modification time change.
    const ClipboardItem retitled =
        ItemEditing::editedVersion(current, "新标题", "old words", 5000, keys.hasher());
    EXPECT_EQ(retitled.rtfData, current.rtfData);
    EXPECT_EQ(retitled.duplicateKey, current.duplicateKey);
    // The card's title is stored in sourceFileName.
    EXPECT_EQ(retitled.sourceFileName, "新标题");
    EXPECT_EQ(retitled.lastModifiedAt, 5000);

    // An empty title with new words: the title falls back to the content, which is under 50
    // characters and so kept whole, trailing newline included.
    const ClipboardItem rewritten =
        ItemEditing::editedVersion(current, "", "new words\n", 5000, keys.hasher());
    EXPECT_EQ(rewritten.rtfData, std::nullopt);
    EXPECT_EQ(rewritten.textContent, "new words\n") << "stored as typed";
    EXPECT_EQ(rewritten.sourceFileName, "new words\n");
    // The key is recomputed from the text exactly as typed, so the trailing newline takes part in
    // it.
    EXPECT_EQ(rewritten.duplicateKey,
              ClipboardItem::computeDuplicateKey(ContentType::text, QString("new words\n"),
                                                 std::nullopt, keys.hasher()));
    EXPECT_NE(rewritten.duplicateKey, current.duplicateKey);
    // Everything else stays as stored.
    ClipboardItem rest = rewritten;
    rest.textContent = current.textContent;
    rest.sourceFileName = current.sourceFileName;
    rest.duplicateKey = current.duplicateKey;
    rest.rtfData = current.rtfData;
    rest.lastModifiedAt = current.lastModifiedAt;
    EXPECT_EQ(rest, current);
}

TEST_F(ItemEditingTest, AnImageKeepsItsTextKeyAndStoredBytes) {
    ClipboardItem current = storedImage();
    current.textContent = QStringLiteral("recognised");

    // On an image card, a blank title has no text to fall back on. The typed text is also ignored
    // for the stored text and for the key.
    const ClipboardItem edited =
        ItemEditing::editedVersion(current, "", "typed text", 5000, keys.hasher());
    EXPECT_EQ(edited.sourceFileName, std::nullopt) << "an image card may end up untitled";
    EXPECT_EQ(edited.textContent, "recognised") << "the editor's text is not an image's";
    EXPECT_EQ(edited.duplicateKey, "image:fingerprint");
    // The edited record carries no image bytes. The thumbnail is carried over.
    EXPECT_EQ(edited.imageData, std::nullopt) << "the stored image is left where it is";
    EXPECT_EQ(edited.thumbnailData, current.thumbnailData);

    // An image stored without a key gets one from its bytes.
    current.duplicateKey.clear();
    // With the stored key cleared, editedVersion computes a fresh image key from
    // current.imageData.
    EXPECT_EQ(ItemEditing::editedVersion(current, "t", "", 5000, keys.hasher()).duplicateKey,
              ClipboardItem::computeDuplicateKey(ContentType::image, std::nullopt,
                                                 current.imageData, keys.hasher()));
}

TEST_F(ItemEditingTest, ANewTextIsAPublicCardOfThisComputer) {
    // A blank title again falls back to the whole content, since "  typed\ntext" is shorter than
    // 50 characters.
    const ClipboardItem item = ItemEditing::newTextItem("user-a", "group-on-screen", "",
                                                        "  typed\ntext", 7000, keys.hasher());
    EXPECT_FALSE(item.id.isEmpty());
    EXPECT_EQ(item.userId, "user-a");
    EXPECT_EQ(item.contentType, ContentType::text);
    EXPECT_EQ(item.textContent, "  typed\ntext");
    EXPECT_EQ(item.imageData, std::nullopt);
    EXPECT_EQ(item.rtfData, std::nullopt);
    EXPECT_EQ(item.thumbnailData, std::nullopt);
    EXPECT_EQ(item.visibilityType, VisibilityType::public_);
    EXPECT_EQ(item.groupId, "group-on-screen");
    EXPECT_EQ(item.sortOrder, 0);
    EXPECT_EQ(item.sourceFileName, "  typed\ntext");
    EXPECT_EQ(item.sourceAppBundleId, "Corvantile");
    EXPECT_EQ(item.createdDeviceOS, "Linux");
    EXPECT_EQ(item.lastModifiedDeviceOS, "Linux");
    // Both device ids come from DeviceInfo::deviceId(), and both times equal the given 7000.
    EXPECT_EQ(item.createdDeviceId, DeviceInfo::deviceId());
    EXPECT_EQ(item.lastModifiedDeviceId, DeviceInfo::deviceId());
    EXPECT_EQ(item.createdAt, 7000);
    EXPECT_EQ(item.lastModifiedAt, 7000);
    EXPECT_EQ(item.duplicateKey,
              ClipboardItem::computeDuplicateKey(ContentType::text, QString("  typed\ntext"),
                                                 std::nullopt, keys.hasher()));
    EXPECT_FALSE(item.duplicateKey.isEmpty());
    // A new card starts dirty, not deleted, at remote version 0 and with blobStatus "none".
    EXPECT_EQ(item.dirty, 1);
    EXPECT_EQ(item.isDeleted, 0);
    EXPECT_EQ(item.remoteVersion, 0);
    EXPECT_EQ(item.blobStatus, "none");
}

}  // namespace
