/*
 * Fills 16 bytes, stamps the version and variant bits into bytes 6 and 8, and formats them through
 * formatUUIDString. generate puts 48 bits of milliseconds first and random bytes after, so ids
 * from different milliseconds sort by time. uuidv5 takes the first 16 bytes of a SHA-1 digest, so
 * the same namespace and name always give the same id.
 */
#include "Models/UUIDv7Generator.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QRandomGenerator>

#include <openssl/rand.h>

#include <cstring>

namespace corvantile {

QString UUIDv7Generator::generate() {
    return generate(quint64(QDateTime::currentMSecsSinceEpoch()));
}

QString UUIDv7Generator::generate(quint64 unixMs) {
    unsigned char bytes[16];
    // 48-bit big-endian milliseconds.
    for (int i = 0; i < 6; ++i) bytes[i] = static_cast<unsigned char>(unixMs >> (8 * (5 - i)));
    // Ten random bytes; the system generator if the library's fails.
    if (RAND_bytes(bytes + 6, 10) != 1) {
        for (int i = 6; i < 16; ++i)
            bytes[i] = static_cast<unsigned char>(QRandomGenerator::system()->bounded(256));
    }
    // Version 7, variant 10.
    bytes[6] = 0x70 | (bytes[6] & 0x0F);
    // The bits are set after the random fill so the version and variant bits are never random; the
    // variant keeps the low six bits and forces the top two to 10.
    bytes[8] = 0x80 | (bytes[8] & 0x3F);
    return formatUUIDString(bytes);
}

QString UUIDv7Generator::uuidv5(const QUuid& namespaceId, const QString& name) {
    QCryptographicHash sha1(QCryptographicHash::Sha1);
    sha1.addData(namespaceId.toRfc4122());
    sha1.addData(name.toUtf8());
    const QByteArray digest = sha1.result();
    unsigned char bytes[16];
    std::memcpy(bytes, digest.constData(), 16);
    bytes[6] = 0x50 | (bytes[6] & 0x0F);
    bytes[8] = 0x80 | (bytes[8] & 0x3F);
    return formatUUIDString(bytes);
}

QString UUIDv7Generator::formatUUIDString(const unsigned char bytes[16]) {
    // Sixteen bytes give 32 hex digits, which are split 8-4-4-4-12 into the 36-character form.
    const QByteArray hex = QByteArray(reinterpret_cast<const char*>(bytes), 16).toHex();
    return QString::fromLatin1(hex.mid(0, 8) + '-' + hex.mid(8, 4) + '-' + hex.mid(12, 4) + '-' +
                               hex.mid(16, 4) + '-' + hex.mid(20, 12));
}

}  // namespace corvantile
