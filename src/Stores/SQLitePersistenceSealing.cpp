// The sealed form of an item's content: text and title as Base64 of a sealed
// value, image, rich text and thumbnail as raw sealed values. Every other
// column stays readable. The title is sealed too: capture titles a copied
// text with its first line, so a one-line secret would otherwise sit in the
// file in the clear next to its sealed body.
#include "Stores/SQLitePersistence.h"

#include "Models/ClipboardItem.h"
#include "Platform/SystemLog.h"
#include "Security/BlobCipher.h"
#include "Security/EncryptionError.h"
#include "Security/EncryptionKeyStore.h"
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

// A stored byte field (image, rich text, thumbnail) opened. Nothing stays
// nothing, without loading the key; a key that cannot be loaded throws. A
// value that does not open under the key (sealed under another one, or
// damaged on disk) reads as nothing and sets `unreadable`: one such value
// must not fail the read of every row beside it, nor show as a picture.
std::optional<QByteArray> openedBytes(const std::optional<QByteArray>& stored,
                                      EncryptionKeyStore& keys, bool& unreadable) {
    if (!stored) return std::nullopt;
    std::optional<QByteArray> plaintext = BlobCipher::tryOpen(*stored, keys.loadOrCreate());
    if (!plaintext) unreadable = true;
    return plaintext;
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

std::optional<QByteArray> persistence::sealedTextBytes(std::optional<QString> plain,
                                                       EncryptionKeyStore& keys) {
    if (!plain) return std::nullopt;
    // One form at a time, each let go once the next is made: a long text
    // held in all of them at once took several times its size.
    QByteArray utf8 = plain->toUtf8();
    plain.reset();
    QByteArray sealed = *BlobCipher::encrypt(utf8, keys);
    utf8 = QByteArray();
    QByteArray base64 = sealed.toBase64();
    sealed = QByteArray();
    return base64;
}

std::optional<QString> persistence::sealedText(const std::optional<QString>& plain,
                                               EncryptionKeyStore& keys) {
    const std::optional<QByteArray> base64 = sealedTextBytes(plain, keys);
    if (!base64) return std::nullopt;
    return QString::fromLatin1(*base64);
}

// A key store that fails is an error, and a sealed value that does not open
// is unreadable: showing the Base64 form as if it were the content would hide
// the failure, and a paste, an edit or a push would then store or send it as
// the text.
persistence::OpenedText persistence::openedText(const std::optional<QString>& stored,
                                                EncryptionKeyStore& keys) {
    if (!stored) return {};
    const std::optional<QByteArray> sealed = sealedValueOfText(*stored);
    if (!sealed) return {stored, false};
    std::optional<QString> text = openSealedText(*sealed, keys.loadOrCreate());
    if (!text) return {std::nullopt, true};
    return {std::move(text), false};
}

persistence::OpenedText persistence::openedTitle(const std::optional<QString>& stored,
                                                 const QString& itemId, EncryptionKeyStore& keys) {
    if (!stored) return {};
    const std::optional<QByteArray> sealed = sealedValueOfText(*stored);
    if (!sealed) return {stored, false};
    if (std::optional<QString> title = openSealedText(*sealed, keys.loadOrCreate()))
        return {std::move(title), false};
    // Neither the stored form nor anything of the title belongs in the log.
    SystemLog::log(
        QStringLiteral("SQLitePersistence: 标题无法解密 id=%1; 按无标题读取").arg(itemId));
    return {std::nullopt, true};
}

void persistence::markContentUnreadable(ClipboardItem& item) {
    item.contentUnreadable = true;
    item.textContent.reset();
}

void persistence::refuseUnreadableContent(const ClipboardItem& item) {
    // Its text is not in the record: written back, the row would lose the
    // sealed value that opens again once the right key is back.
    if (item.contentUnreadable) throw EncryptionError::decryptionFailed();
}

void persistence::refuseReplacingUnreadableText(const ClipboardItem& item) {
    if (item.contentUnreadable && item.textContent) throw EncryptionError::decryptionFailed();
}

bool persistence::keepsStoredText(const ClipboardItem& item) {
    return item.contentUnreadable && !item.textContent;
}

bool persistence::keepsStoredTitle(const ClipboardItem& item) {
    return item.titleUnreadable && !item.sourceFileName;
}

bool persistence::openedWhole(const ClipboardItem& item) {
    return !item.contentUnreadable && !item.titleUnreadable;
}

bool persistence::pushable(const ClipboardItem& item) {
    return item.isDeleted != 0 || openedWhole(item);
}

ClipboardItem SQLitePersistence::encrypted(const ClipboardItem& item, EncryptionKeyStore& keys) {
    persistence::refuseUnreadableContent(item);
    ClipboardItem sealed = item;
    // Text and title: Base64 of the sealed UTF-8 bytes.
    sealed.textContent = persistence::sealedText(item.textContent, keys);
    sealed.sourceFileName = persistence::sealedText(item.sourceFileName, keys);
    // The byte fields as sealed values. 5. Everything else unchanged.
    sealed.imageData = BlobCipher::encrypt(item.imageData, keys);
    sealed.rtfData = BlobCipher::encrypt(item.rtfData, keys);
    sealed.thumbnailData = BlobCipher::encrypt(item.thumbnailData, keys);
    return sealed;
}

ClipboardItem SQLitePersistence::decrypted(const ClipboardItem& item, EncryptionKeyStore& keys) {
    ClipboardItem opened = item;
    // Text; the stored text stays only when it is no sealed value, and one
    // that does not open is no text. A title that does not open is no title.
    persistence::OpenedText text = persistence::openedText(item.textContent, keys);
    opened.textContent = std::move(text.text);
    opened.contentUnreadable = text.unreadable;
    persistence::OpenedText title = persistence::openedTitle(item.sourceFileName, item.id, keys);
    opened.sourceFileName = std::move(title.text);
    opened.titleUnreadable = title.unreadable;
    // The byte fields. One that does not open makes the whole content
    // unreadable, as a text that does not open does: the card says so, and
    // no copy, edit or push takes the row for what it holds. A write that
    // takes such a record keeps the stored values it leaves out.
    bool bytesUnreadable = false;
    opened.imageData = openedBytes(item.imageData, keys, bytesUnreadable);
    opened.rtfData = openedBytes(item.rtfData, keys, bytesUnreadable);
    opened.thumbnailData = openedBytes(item.thumbnailData, keys, bytesUnreadable);
    if (bytesUnreadable) persistence::markContentUnreadable(opened);
    // Everything else unchanged.
    return opened;
}

}  // namespace corvantile
