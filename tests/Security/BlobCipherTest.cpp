/*
 * Tests sealing with BlobCipher, and how SQLitePersistence seals and opens a clipboard item's
 * content fields under the key from a KeyStoreScope. A sealed value is a 12-byte nonce, then the
 * ciphertext, then a 16-byte tag, so it is 28 bytes longer than its plaintext. Stored text holds
 * that value as Base64. The tests cover round trips, rejection of any altered or foreign value,
 * published AES-256-GCM vectors, and absent fields that never load the key. They also check that
 * stored text or bytes that do not open make an item unreadable rather than exposing sealed bytes.
 */
#include "Models/ClipboardItem.h"
#include "Security/BlobCipher.h"
#include "Security/EncryptionError.h"
#include "Stores/SQLitePersistence.h"
#include "support/DataKeyScope.h"

#include <gtest/gtest.h>

using namespace corvantile;

namespace {

// Fills each content field and the unsealed duplicateKey. The caption is non-ASCII, so its UTF-8
// length (14 bytes) differs from its character count (10), which the size checks below depend on.
ClipboardItem contentItem() {
    ClipboardItem item;
    item.id = QStringLiteral("i-1");
    item.userId = QStringLiteral("local");
    item.contentType = ContentType::image;
    item.textContent = QStringLiteral("説明 caption");
    item.imageData = QByteArray("\x89PNG image bytes", 16);
    item.rtfData = QByteArray("{\\rtf1 x}");
    item.thumbnailData = QByteArray(300, '\x07');
    item.sourceFileName = QStringLiteral("readable.png");
    item.duplicateKey = QStringLiteral("image:readable");
    return item;
}

// Takes its own copy of bytes and inverts the lowest bit of the byte at index at, which must lie
// inside the array.
QByteArray flipped(QByteArray bytes, qsizetype at) {
    bytes[at] = char(bytes[at] ^ 0x01);
    return bytes;
}

}  // namespace

class BlobCipherTest : public ::testing::Test {
protected:
    test::KeyStoreScope keys;
};

TEST_F(BlobCipherTest, SealsToNoncePlusCiphertextPlusTagAndOpens) {
    const DataKey key = keys.key();
    // Sizes straddle the 16-byte block boundary and include an empty and a 1 MiB input.
    for (qsizetype n : {0, 1, 15, 16, 17, 1000, 1 << 20}) {
        QByteArray plaintext(n, Qt::Uninitialized);
        // i * 31 wraps when cast to char, which gives varied byte values.
        for (qsizetype i = 0; i < n; ++i) plaintext[i] = char(i * 31);
        const QByteArray sealed = BlobCipher::seal(plaintext, key);
        // 28 is the 12-byte nonce plus the 16-byte tag, as the vectors below show; a 17-byte
        // plaintext seals to 45 bytes.
        EXPECT_EQ(sealed.size(), n + 28);
        EXPECT_EQ(BlobCipher::open(sealed, key), plaintext) << n;
        // Sealing the same plaintext again must give other bytes, since each seal draws a new
        // nonce.
        EXPECT_NE(BlobCipher::seal(plaintext, key), sealed) << "a fresh nonce every time";
    }
}

TEST_F(BlobCipherTest, AnythingButAnIntactValueUnderThisKeyFailsToOpen) {
    const DataKey key = keys.key();
    const QByteArray sealed = BlobCipher::seal(QByteArray("sixteen byte msg"), key);
    test::KeyStoreScope other;
    struct Case {
        const char* what;
        QByteArray value;
        DataKey key;
    };
    // Index 3 lies in the nonce, index 12 is the first ciphertext byte and the last byte belongs
    // to the tag. 27 bytes are one short of the 28 even an empty plaintext seals to.
    const Case cases[] = {
        {"flipped nonce byte", flipped(sealed, 3), key},
        {"flipped ciphertext byte", flipped(sealed, 12), key},
        {"flipped tag byte", flipped(sealed, sealed.size() - 1), key},
        {"truncated", sealed.left(sealed.size() - 1), key},
        {"too short", QByteArray(27, 'x'), key},
        {"plain 10 bytes", QByteArray("0123456789"), key},
        {"another key", sealed, other.key()},
    };
    for (const Case& c : cases) {
        // tryOpen reports failure without throwing, while open throws EncryptionError for the same
        // inputs.
        EXPECT_FALSE(BlobCipher::tryOpen(c.value, c.key)) << c.what;
        EXPECT_THROW(BlobCipher::open(c.value, c.key), EncryptionError) << c.what;
    }
}

TEST_F(BlobCipherTest, OpensPublishedAes256GcmVectors) {
    // Test cases 14 and 15 of McGrew and Viega, "The Galois/Counter Mode of
    // Operation" (96-bit IV, no additional data).
    struct Vector {
        const char* key;
        const char* iv;
        const char* plaintext;
        const char* ciphertext;
        const char* tag;
    };
    const Vector vectors[] = {
        {"0000000000000000000000000000000000000000000000000000000000000000",
         "000000000000000000000000", "00000000000000000000000000000000",
         "cea7403d4d606b6e074ec5d3baf39d18", "d0d1c8a799996bf0265b98b5d48ab919"},
        {"feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308",
         "cafebabefacedbaddecaf888",
         "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
         "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b391aafd255",
         "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa"
         "8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662898015ad",
         "b094dac5d93471bdec1a502270e3cc6c"},
    };
    for (const Vector& v : vectors) {
        const DataKey key = DataKey::fromBytes(QByteArray::fromHex(v.key));
        // The sealed layout is nonce, ciphertext, tag, so a vector is assembled by concatenation
        // and must open to its plaintext.
        const QByteArray sealed = QByteArray::fromHex(v.iv) + QByteArray::fromHex(v.ciphertext) +
                                  QByteArray::fromHex(v.tag);
        EXPECT_EQ(BlobCipher::open(sealed, key).toHex(), QByteArray(v.plaintext));
    }
}

TEST_F(BlobCipherTest, AbsentValuesPassWithoutLoadingTheKey) {
    // With reads failing, fetching the key would fail. These calls pass only because absent values
    // and an item with no content fields never ask for it.
    keys.secrets->setFailReads(true);
    EXPECT_EQ(BlobCipher::encrypt(std::nullopt), std::nullopt);
    EXPECT_EQ(BlobCipher::decrypt(std::nullopt), std::nullopt);
    ClipboardItem bare;
    bare.id = QStringLiteral("i");
    bare.sourceAppBundleId = QStringLiteral("org.example.editor");
    EXPECT_EQ(SQLitePersistence::encrypted(bare, *keys.store), bare);
    EXPECT_EQ(SQLitePersistence::decrypted(bare, *keys.store), bare);
    // No key was created either.
    EXPECT_EQ(keys.secrets->writeCount(), 0);
}

TEST_F(BlobCipherTest, ItemContentSealsAndOpensAndTheRestStaysReadable) {
    const ClipboardItem item = contentItem();
    const ClipboardItem sealed = SQLitePersistence::encrypted(item, *keys.store);
    // Each byte field grows by exactly 28 bytes, e.g. the 300-byte thumbnail becomes 328.
    EXPECT_EQ(sealed.imageData->size(), item.imageData->size() + 28);
    EXPECT_EQ(sealed.rtfData->size(), item.rtfData->size() + 28);
    EXPECT_EQ(sealed.thumbnailData->size(), item.thumbnailData->size() + 28);
    // Text is sealed from its UTF-8 bytes and stored as Base64: the caption's 14 bytes become 42
    // sealed bytes.
    EXPECT_EQ(QByteArray::fromBase64(sealed.textContent->toLatin1()).size(),
              item.textContent->toUtf8().size() + 28);
    EXPECT_EQ(QByteArray::fromBase64(sealed.sourceFileName->toLatin1()).size(),
              item.sourceFileName->toUtf8().size() + 28)
        << "the title is sealed like the text";
    EXPECT_EQ(sealed.duplicateKey, item.duplicateKey);
    EXPECT_EQ(SQLitePersistence::decrypted(sealed, *keys.store), item);

    // A second sealing of the same item stores different values because of fresh nonces, yet both
    // open to the same item.
    const ClipboardItem again = SQLitePersistence::encrypted(item, *keys.store);
    EXPECT_NE(again.textContent, sealed.textContent);
    EXPECT_NE(again.sourceFileName, sealed.sourceFileName);
    EXPECT_NE(again.imageData, sealed.imageData);
    EXPECT_EQ(SQLitePersistence::decrypted(again, *keys.store), item);
}

TEST_F(BlobCipherTest, StoredTextLengths) {
    struct Case {
        QString text;
        int base64Length;
    };
    // Empty text seals to 28 bytes, whose Base64 is 40 characters; "abc" seals to 31 bytes and 44
    // characters. Both byte counts leave one over a multiple of 3, hence the "==" padding checked
    // below.
    for (const Case& c : {Case{QString(), 40}, Case{QStringLiteral("abc"), 44}}) {
        ClipboardItem item;
        item.textContent = c.text;
        const ClipboardItem sealed = SQLitePersistence::encrypted(item, *keys.store);
        EXPECT_EQ(sealed.textContent->size(), c.base64Length);
        EXPECT_EQ(SQLitePersistence::decrypted(sealed, *keys.store).textContent, c.text);
    }
    ClipboardItem empty;
    empty.textContent = QString();
    EXPECT_TRUE(SQLitePersistence::encrypted(empty, *keys.store)
                    .textContent->endsWith(QStringLiteral("==")));
}

TEST_F(BlobCipherTest, TextThatIsNoSealedValueReadsAsItIsAndOneThatDoesNotOpenIsUnreadable) {
    const auto sealedText = [](const QByteArray& plaintext, const DataKey& key) {
        return QString::fromLatin1(BlobCipher::seal(plaintext, key).toBase64());
    };
    const QString sealedElsewhere = sealedText("from another key", DataKey::random());
    const QString notUtf8 = sealedText(QByteArray("\xff\xfe", 2), keys.key());
    // Each must read back unchanged. "AAAA" decodes to 3 bytes, fewer than a sealed value's 28,
    // and the CJK text is not Base64. The last is Base64 of 40 bytes with its "==" padding cut
    // off.
    const QString cases[] = {
        QStringLiteral("hello"),
        QStringLiteral("AAAA"),  // Base64 of fewer than 28 bytes
        QStringLiteral("中文的旧数据"),
        QString::fromLatin1(QByteArray(40, 'x').toBase64()).chopped(2),  // missing padding
    };
    for (const QString& stored : cases) {
        ClipboardItem item;
        item.textContent = stored;
        const ClipboardItem opened = SQLitePersistence::decrypted(item, *keys.store);
        EXPECT_EQ(opened.textContent, stored) << stored.toStdString();
        EXPECT_FALSE(opened.contentUnreadable);
    }
    // A sealed value that does not open (another key, damaged, no UTF-8) is
    // unreadable: never its Base64 form, which a paste, an edit or a push
    // would take for the text.
    const QString unopened[] = {
        QString(40, QLatin1Char('A')),  // 30 bytes that do not verify
        sealedElsewhere,
        notUtf8,
    };
    // 40 "A" characters decode to 30 bytes, long enough to be taken as sealed, but they fail to
    // open. Such values give no text and mark the item unreadable.
    for (const QString& stored : unopened) {
        ClipboardItem item;
        item.textContent = stored;
        const ClipboardItem opened = SQLitePersistence::decrypted(item, *keys.store);
        EXPECT_EQ(opened.textContent, std::nullopt) << stored.toStdString();
        EXPECT_TRUE(opened.contentUnreadable);
    }
}

// A byte column that is no sealed value, or one sealed under another key,
// reads as nothing and makes the item unreadable as a whole (its text left
// out), never as its stored bytes: one such value must not fail the read of
// a whole page. The values that open read as always.
TEST_F(BlobCipherTest, AByteColumnThatDoesNotOpenMakesTheItemUnreadable) {
    // Ten plain bytes are shorter than any sealed value, so the image reads as nothing and the
    // whole item is unreadable.
    ClipboardItem plain;
    plain.imageData = QByteArray("0123456789");
    const ClipboardItem openedPlain = SQLitePersistence::decrypted(plain, *keys.store);
    EXPECT_EQ(openedPlain.imageData, std::nullopt);
    EXPECT_TRUE(openedPlain.contentUnreadable);

    ClipboardItem foreign;
    {
        // The thumbnail is sealed under this scope's key, which belongs to a store other than
        // keys.store.
        test::KeyStoreScope other;
        ClipboardItem item;
        item.thumbnailData = QByteArray("thumb");
        foreign = SQLitePersistence::encrypted(item, *other.store);
    }
    ClipboardItem mixed = SQLitePersistence::encrypted(
        [] {
            ClipboardItem item;
            item.textContent = QStringLiteral("words");
            item.rtfData = QByteArray("{\\rtf1 words}");
            return item;
        }(),
        *keys.store);
    // Swapping in the foreign thumbnail leaves the text and RTF sealed under our key.
    mixed.thumbnailData = foreign.thumbnailData;
    const ClipboardItem opened = SQLitePersistence::decrypted(mixed, *keys.store);
    EXPECT_TRUE(opened.contentUnreadable);
    EXPECT_EQ(opened.thumbnailData, std::nullopt);
    // The text would open under our key, yet it is dropped because the item is unreadable, while
    // the RTF bytes still come back.
    EXPECT_EQ(opened.textContent, std::nullopt);
    EXPECT_EQ(opened.rtfData, QByteArray("{\\rtf1 words}"));
}

TEST_F(BlobCipherTest, AFailingKeyStoreFailsReadsOfSealedTextAndEveryWrite) {
    ClipboardItem item{};
    item.textContent = QStringLiteral("secret");
    const ClipboardItem sealed = SQLitePersistence::encrypted(item, *keys.store);

    // A second scope whose secret store fails reads stands for a keyring that cannot be reached.
    test::KeyStoreScope broken;
    broken.secrets->setFailReads(true);
    try {
        // Opening sealed text needs the key, so the read failure surfaces as a keychainFailure
        // instead of the Base64 text.
        SQLitePersistence::decrypted(sealed, *broken.store);
        FAIL() << "a sealed text must not read back as its Base64 form";
    } catch (const EncryptionError& error) {
        EXPECT_EQ(error.kind(), EncryptionError::Kind::keychainFailure);
    }
    // Sealing needs the key, so it throws as well.
    EXPECT_THROW(SQLitePersistence::encrypted(item, *broken.store), EncryptionError);
    // Old plain text needs no key and still reads.
    ClipboardItem old;
    old.textContent = QStringLiteral("plain old row");
    // "plain old row" contains spaces and is no Base64 of a sealed value, so it comes back as it
    // is, with no key lookup.
    EXPECT_EQ(SQLitePersistence::decrypted(old, *broken.store).textContent, old.textContent);
}
