#pragma once

#include <QString>
#include <QUuid>

namespace corvantile {

// Record ids: time-ordered UUID version 7 and name-based version 5, both as
// 36 lowercase characters.
class UUIDv7Generator {
public:
    UUIDv7Generator() = delete;

    // A new id for the current wall-clock time.
    static QString generate();
    // A new id for the given time (milliseconds since 1970).
    static QString generate(quint64 unixMs);
    // RFC 4122 version 5 (SHA-1) of `name` in `namespaceId`.
    static QString uuidv5(const QUuid& namespaceId, const QString& name);

private:
    static QString formatUUIDString(const unsigned char bytes[16]);
};

}  // namespace corvantile
