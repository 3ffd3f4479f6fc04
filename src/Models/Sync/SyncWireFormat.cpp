#include "Models/Sync/SyncWireFormat.h"

#include <QStringList>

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

// Padded standard Base64 only. Beyond the length, the decoder's abort mode
// does the checking: a character outside the alphabet (a character that is
// not Latin-1 becomes '?', which is outside it too), and "=" anywhere but as
// the last one or two characters, fail the whole text.
std::optional<QByteArray> decodeBase64Strict(const QString& text) {
    if (text.size() % 4 != 0) return std::nullopt;
    QByteArray::FromBase64Result result = QByteArray::fromBase64Encoding(
        text.toLatin1(), QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!result) return std::nullopt;
    return std::move(result.decoded);
}

QString syncOperationId(const QString& userId, const QString& resource, const QString& rowId,
                        qint64 time) {
    return QStringList{userId, resource, rowId, QString::number(time)}.join(u':');
}

}  // namespace corvantile
