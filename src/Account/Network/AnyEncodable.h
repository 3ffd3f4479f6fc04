#pragma once

#include "Models/Json/JsonCoding.h"

#include <QJsonObject>

namespace corvantile {

// The JSON body of a request, whatever record it came from; it is written
// exactly as the record writes itself.
class AnyEncodable {
public:
    template <JsonEncodable T>
    AnyEncodable(const T& record) : m_json(record.toJson()) {}  // NOLINT: converts on purpose
    explicit AnyEncodable(QJsonObject json) : m_json(std::move(json)) {}

    const QJsonObject& json() const { return m_json; }

private:
    QJsonObject m_json;
};

}  // namespace corvantile
