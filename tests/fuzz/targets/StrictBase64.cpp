// Strict Base64 as the sync records read it, from any text.
#include "fuzz/FuzzTargets.h"

#include "Models/Sync/SyncWireFormat.h"

namespace corvantile::fuzz {

namespace {

void checkText(const QString& text) {
    const std::optional<QByteArray> decoded = decodeBase64Strict(text);
    if (!decoded) return;
    // Accepted text is whole groups of four that hold exactly these bytes.
    fuzzCheck(text.size() % 4 == 0, "accepted text comes in groups of four");
    fuzzCheck(decoded->size() <= text.size() / 4 * 3, "three bytes at most per group");
    const QString written = encodeBase64(*decoded);
    fuzzCheck(written.size() == text.size(), "the bytes write back to text of the same length");
    fuzzCheck(decodeBase64Strict(written) == decoded, "the written form reads back the same");
}

}  // namespace

void strictBase64(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes = bytesOf(data, size);
    // As the server's text arrives (UTF-8), and as any UTF-16 text, so that
    // characters beyond Latin-1 reach the alphabet check too.
    checkText(QString::fromUtf8(bytes));
    checkText(QString(reinterpret_cast<const QChar*>(bytes.constData()), bytes.size() / 2));
    // Every byte string writes to text that reads back as it.
    const QString written = encodeBase64(bytes);
    fuzzCheck(decodeBase64Strict(written) == bytes, "any bytes survive the written form");
}

}  // namespace corvantile::fuzz
