#pragma once

#include "Models/Json/JsonObjectReader.h"

#include <QJsonObject>
#include <QJsonValue>

namespace corvantile::test {

// An answer record that keeps the envelope's data object as it arrived, for
// tests that look at what the server sent rather than at a client record.
struct RawJsonRecord {
    QJsonObject json;

    static RawJsonRecord fromJson(const QJsonValue& value) {
        return RawJsonRecord{JsonObjectReader(value).json()};
    }
    QJsonObject toJson() const { return json; }
};

}  // namespace corvantile::test
