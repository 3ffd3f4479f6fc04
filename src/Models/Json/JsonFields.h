#pragma once

#include "Models/Json/JsonObjectReader.h"
#include "Models/Json/JsonObjectWriter.h"
#include "Models/Json/JsonText.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>

namespace corvantile {

// One JSON key bound to one member of a wire record. A table of them (a
// tuple) reads and writes the whole record, so each key is spelled once. The
// member's type decides the rule: QString, qint64 and bool are required;
// std::optional of them, of JsonText or of a nested record is left out when
// absent (and accepted as null), exactly as JsonObjectReader and
// JsonObjectWriter do by hand.
template <typename Record, typename Member>
struct JsonField {
    QString key;
    Member Record::*member;
};

template <typename Record, typename Member>
JsonField<Record, Member> jsonField(QString key, Member Record::*member) {
    return JsonField<Record, Member>{std::move(key), member};
}

namespace json_fields_detail {

template <typename T>
struct Optional : std::false_type {};
template <typename T>
struct Optional<std::optional<T>> : std::true_type {
    using Inner = T;
};

template <typename Member>
Member read(const JsonObjectReader& r, const QString& key) {
    if constexpr (std::is_same_v<Member, QString>) {
        return r.string(key);
    } else if constexpr (std::is_same_v<Member, qint64>) {
        return r.int64(key);
    } else if constexpr (std::is_same_v<Member, bool>) {
        return r.boolean(key);
    } else if constexpr (std::is_same_v<Member, std::optional<QString>>) {
        return r.optionalString(key);
    } else if constexpr (std::is_same_v<Member, std::optional<qint64>>) {
        return r.optionalInt64(key);
    } else if constexpr (std::is_same_v<Member, std::optional<bool>>) {
        return r.optionalBoolean(key);
    } else if constexpr (std::is_same_v<Member, std::optional<JsonText>>) {
        return r.optionalText(key);
    } else if constexpr (Optional<Member>::value) {
        return r.optionalRecord<typename Optional<Member>::Inner>(key);
    } else {
        return r.record<Member>(key);
    }
}

template <typename Member>
void write(JsonObjectWriter& w, const QString& key, const Member& value) {
    if constexpr (std::is_same_v<Member, QString>) {
        w.string(key, value);
    } else if constexpr (std::is_same_v<Member, qint64>) {
        w.int64(key, value);
    } else if constexpr (std::is_same_v<Member, bool>) {
        w.boolean(key, value);
    } else if constexpr (std::is_same_v<Member, std::optional<QString>>) {
        w.optionalString(key, value);
    } else if constexpr (std::is_same_v<Member, std::optional<qint64>>) {
        w.optionalInt64(key, value);
    } else if constexpr (std::is_same_v<Member, std::optional<bool>>) {
        w.optionalBoolean(key, value);
    } else if constexpr (std::is_same_v<Member, std::optional<JsonText>>) {
        w.optionalText(key, value);
    } else if constexpr (Optional<Member>::value) {
        w.optionalRecord(key, value);
    } else {
        w.record(key, value);
    }
}

}  // namespace json_fields_detail

// Reads the fields in the table's order; the first bad one throws
// JsonDecodingError.
template <typename Record, typename... Members>
Record readJsonFields(const QJsonValue& value,
                      const std::tuple<JsonField<Record, Members>...>& fields) {
    const JsonObjectReader r(value);
    Record record{};
    std::apply(
        [&](const auto&... field) {
            ((record.*(field.member) =
                  json_fields_detail::read<std::remove_cvref_t<decltype(record.*(field.member))>>(
                      r, field.key)),
             ...);
        },
        fields);
    return record;
}

template <typename Record, typename... Members>
QJsonObject writeJsonFields(const Record& record,
                            const std::tuple<JsonField<Record, Members>...>& fields) {
    JsonObjectWriter w;
    std::apply(
        [&](const auto&... field) {
            (json_fields_detail::write(w, field.key, record.*(field.member)), ...);
        },
        fields);
    return w.object();
}

}  // namespace corvantile
