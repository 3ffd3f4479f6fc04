#pragma once

#include <QJsonObject>
#include <QJsonValue>

#include <concepts>

namespace corvantile {

// A wire record read from JSON: `T::fromJson(value)` builds it or throws
// JsonDecodingError. Readers follow the strict rules of JsonObjectReader.
template <typename T>
concept JsonDecodable = requires(const QJsonValue& value) {
    { T::fromJson(value) } -> std::same_as<T>;
};

// A wire record written as one JSON object (optional fields left out).
template <typename T>
concept JsonEncodable = requires(const T& record) {
    { record.toJson() } -> std::convertible_to<QJsonObject>;
};

}  // namespace corvantile
