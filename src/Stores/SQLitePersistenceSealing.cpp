// The sealed form of an item's content: text as Base64 of a sealed value,
// image, rich text and thumbnail as raw sealed values. Every other column
// stays readable.
#include "Stores/SQLitePersistence.h"

#include "Models/ClipboardItem.h"
#include "Services/BlobCipher.h"
#include "Services/EncryptionKeyStore.h"
#include "Stores/SQLitePersistenceRows.h"

#include <QStringDecoder>

namespace corvantile {

namespace {

// Strict standard Base64: the RFC 4648 alphabet, "=" padding, no line breaks.
std::optional<QByteArray> strictBase64(const QString& text) {
    if (text.size() % 4 != 0) return std::nullopt;
    auto decoded =
        QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r')))
        return std::nullopt;
    return decoded.decoded;
}

std::optional<QString> strictUtf8(const QByteArray& bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) return std::nullopt;
    return text;
}

bool isAscii(const QString& text) {
    for (QChar c : text)
        if (c.unicode() > 0x7F) return false;
    return true;
}

// The opened text, or the stored text when it is no sealed value under this
// key (rows written before the content was sealed). A key store that fails
// is an error: showing the Base64 form as if it were the content would hide
// the failure and later store it as the text.
std::optional<QString> openedText(const std::optional<QString>& stored, EncryptionKeyStore& keys) {
    if (!stored) return std::nullopt;
    const std::optional<QByteArray> sealed = persistence::sealedValueOfText(*stored);
    if (!sealed) return stored;
    std::optional<QString> text = persistence::openSealedText(*sealed, keys.loadOrCreate());
    return text ? text : stored;
}

}  // namespace

std::optional<QByteArray> persistence::sealedValueOfText(const QString& stored) {
    if (!isAscii(stored)) return std::nullopt;
    std::optional<QByteArray> sealed = strictBase64(stored);
    if (!sealed || sealed->size() < BlobCipher::overhead) return std::nullopt;
    return sealed;
}

std::optional<QString> persistence::openSealedText(const QByteArray& sealed, const DataKey& key) {
    const std::optional<QByteArray> plaintext = BlobCipher::tryOpen(sealed, key);
    if (!plaintext) return std::nullopt;
    return strictUtf8(*plaintext);
}

ClipboardItem SQLitePersistence::encrypted(const ClipboardItem& item, EncryptionKeyStore& keys) {
    ClipboardItem sealed = item;
    // Text: Base64 of the sealed UTF-8 bytes.
    if (item.textContent) {
        const std::optional<QByteArray> bytes =
            BlobCipher::encrypt(item.textContent->toUtf8(), keys);
        sealed.textContent = QString::fromLatin1(bytes->toBase64());
    }
    // The byte fields as sealed values. 5. Everything else unchanged.
    sealed.imageData = BlobCipher::encrypt(item.imageData, keys);
    sealed.rtfData = BlobCipher::encrypt(item.rtfData, keys);
    sealed.thumbnailData = BlobCipher::encrypt(item.thumbnailData, keys);
    return sealed;
}

ClipboardItem SQLitePersistence::decrypted(const ClipboardItem& item, EncryptionKeyStore& keys) {
    ClipboardItem opened = item;
    // Text; the stored text stays only when it is no sealed value.
    opened.textContent = openedText(item.textContent, keys);
    // Byte fields must open. 5. Everything else unchanged.
    opened.imageData = BlobCipher::decrypt(item.imageData, keys);
    opened.rtfData = BlobCipher::decrypt(item.rtfData, keys);
    opened.thumbnailData = BlobCipher::decrypt(item.thumbnailData, keys);
    return opened;
}

}  // namespace corvantile
