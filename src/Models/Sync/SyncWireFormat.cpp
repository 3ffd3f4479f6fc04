#include "Models/Sync/SyncWireFormat.h"

#include <QStringList>

#include <array>

#include <utility>

namespace corvantile {

qint64 wireVisibility(VisibilityType stored) {
    switch (stored) {
        case VisibilityType::public_:
            return 0;
        case VisibilityType::semiPrivate:
            return 1;
        case VisibilityType::private_:
            return 2;
    }
    return 2;
}

VisibilityType visibilityFromWire(qint64 wire) {
    if (wire == 0) return VisibilityType::public_;
    if (wire == 1) return VisibilityType::semiPrivate;
    return VisibilityType::private_;
}

QString encodeBase64(const QByteArray& bytes) {
    return QString::fromLatin1(bytes.toBase64());
}

namespace {

// The value of each Base64 character, -1 for everything else ('=' included:
// padding is handled apart).
constexpr std::array<qint8, 128> base64Values = [] {
    std::array<qint8, 128> values{};
    values.fill(-1);
    const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i) values[std::size_t(alphabet[i])] = qint8(i);
    return values;
}();

int base64Value(char16_t c) {
    return c < base64Values.size() ? base64Values[c] : -1;
}

}  // namespace

// Padded standard Base64 only: a length that is a multiple of four, nothing
// outside the alphabet (no white space, no URL-safe characters, nothing
// beyond ASCII), and "=" only as the last one or two characters. Decoded
// straight from the text's characters: thumbnails arrive by the hundred, and
// a Latin-1 copy of each first would double the work.
std::optional<QByteArray> decodeBase64Strict(const QString& text) {
    const qsizetype length = text.size();
    if (length % 4 != 0) return std::nullopt;
    if (length == 0) return QByteArray();
    const char16_t* in = reinterpret_cast<const char16_t*>(text.constData());
    const int padding = in[length - 1] != u'=' ? 0 : in[length - 2] != u'=' ? 1 : 2;

    QByteArray decoded(length / 4 * 3 - padding, Qt::Uninitialized);
    char* out = decoded.data();
    const qsizetype whole = padding == 0 ? length : length - 4;
    for (qsizetype i = 0; i < whole; i += 4) {
        const int a = base64Value(in[i]), b = base64Value(in[i + 1]);
        const int c = base64Value(in[i + 2]), d = base64Value(in[i + 3]);
        if ((a | b | c | d) < 0) return std::nullopt;
        const quint32 bits = quint32(a) << 18 | quint32(b) << 12 | quint32(c) << 6 | quint32(d);
        *out++ = char(bits >> 16);
        *out++ = char(bits >> 8);
        *out++ = char(bits);
    }
    if (padding > 0) {
        const qsizetype i = length - 4;
        const int a = base64Value(in[i]), b = base64Value(in[i + 1]);
        const int c = padding == 1 ? base64Value(in[i + 2]) : 0;
        if ((a | b | c) < 0) return std::nullopt;
        const quint32 bits = quint32(a) << 18 | quint32(b) << 12 | quint32(c) << 6;
        *out++ = char(bits >> 16);
        if (padding == 1) *out++ = char(bits >> 8);
    }
    return decoded;
}

QString syncOperationId(const QString& userId, const QString& resource, const QString& rowId,
                        qint64 time) {
    return QStringList{userId, resource, rowId, QString::number(time)}.join(u':');
}

}  // namespace corvantile
