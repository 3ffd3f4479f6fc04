#include "Models/Sync/SyncWireFormat.h"

#include <QStringList>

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

std::optional<QByteArray> decodeBase64Strict(const QString& text) {
    if (text.size() % 4 != 0) return std::nullopt;
    qsizetype fill = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == u'=') {
            ++fill;
            continue;
        }
        // A character after fill, or outside the alphabet, is not Base64.
        if (fill > 0) return std::nullopt;
        const char16_t u = c.unicode();
        const bool inAlphabet = (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') ||
                                (u >= u'0' && u <= u'9') || u == u'+' || u == u'/';
        if (!inAlphabet) return std::nullopt;
    }
    if (fill > 2) return std::nullopt;
    const QByteArray::FromBase64Result result = QByteArray::fromBase64Encoding(
        text.toLatin1(), QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!result) return std::nullopt;
    return result.decoded;
}

QString syncOperationId(const QString& userId, const QString& resource, const QString& rowId,
                        qint64 time) {
    return QStringList{userId, resource, rowId, QString::number(time)}.join(u':');
}

}  // namespace corvantile
