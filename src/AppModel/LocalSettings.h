#pragma once

#include "AppModel/PreferenceTable.h"

#include <QString>

#include <optional>

namespace corvantile {

class ClipboardPersisting;

// The rows of "app_settings" that belong to the device rather than to an
// account (user "local"), with the reading rule of each stored form. Reads
// never fail: no row, a failed read or a text the form does not accept gives
// the caller's default. Writes never fail either: a store error leaves the
// row as it was, and the caller goes on. Nothing is clamped to a range.
class LocalSettings {
public:
    LocalSettings() = delete;

    static inline const QString userId = QStringLiteral("local");

    // --- Raw rows ---
    // The stored text; nothing for no row (or no value) and for a failed read.
    static std::optional<QString> readText(ClipboardPersisting& persistence, const QString& key);
    // Errors are ignored.
    static void writeText(ClipboardPersisting& persistence, const QString& key,
                          const QString& value);

    // --- Stored forms ---
    // "1" is true; any other text is false.
    static bool decodeBool(const QString& text);
    static QString encodeBool(bool value);
    // Decimal digits with at most one leading "+" or "-"; nothing for any
    // other character, an empty text or a value beyond 64 bits.
    static std::optional<qint64> decodeInteger(const QString& text);
    // Exactly "system", "light" or "dark".
    static std::optional<AppAppearanceMode> decodeAppearance(const QString& text);
    // Every text gives a level (one month for what the parser does not know).
    static TemporaryRetentionLevel decodeRetentionLevel(const QString& text);
    // A height in points is kept as its integer part (truncated toward zero);
    // nothing for a value that has none (not finite, or beyond 64 bits).
    static std::optional<QString> encodePoints(double points);

    // --- Readers of one form (the model's load…Setting operations) ---
    static bool readBool(ClipboardPersisting& persistence, const QString& key, bool fallback);
    static qint64 readInteger(ClipboardPersisting& persistence, const QString& key,
                              qint64 fallback);
    static TemporaryRetentionLevel readRetentionLevel(ClipboardPersisting& persistence);
    // The record, or nothing; the caller puts its default in place.
    template <typename Record>
    static std::optional<Record> readJson(ClipboardPersisting& persistence, const QString& key) {
        const auto text = readText(persistence, key);
        if (!text) return std::nullopt;
        return Record::fromJsonBytes(text->toUtf8());
    }
    // Stores the record as one compact JSON object; a record that gives no
    // UTF-8 text is not stored.
    template <typename Record>
    static void writeJson(ClipboardPersisting& persistence, const Record& record,
                          const QString& key) {
        if (const auto text = utf8Text(record.toJsonBytes())) writeText(persistence, key, *text);
    }

    // --- Rows of the preference table ---
    template <typename T>
    static T read(ClipboardPersisting& persistence, const PreferenceTable::Row<T>& row) {
        const auto text = readText(persistence, row.key);
        if (!text) return row.defaultValue;
        return decode<T>(*text).value_or(row.defaultValue);
    }
    template <typename T>
    static void write(ClipboardPersisting& persistence, const PreferenceTable::Row<T>& row,
                      const T& value) {
        if (const auto text = encode(value)) writeText(persistence, row.key, *text);
    }

    // The bytes as text when they are valid UTF-8.
    static std::optional<QString> utf8Text(const QByteArray& bytes);

private:
    template <typename T>
    static std::optional<T> decode(const QString& text) {
        using Form = PreferenceTable::Form;
        constexpr Form form = PreferenceTable::formOf<T>();
        if constexpr (form == Form::boolean) {
            return decodeBool(text);
        } else if constexpr (std::is_same_v<T, double>) {
            const auto integer = decodeInteger(text);
            if (!integer) return std::nullopt;
            return double(*integer);
        } else if constexpr (form == Form::integer) {
            return decodeInteger(text);
        } else if constexpr (form == Form::retentionLevel) {
            return decodeRetentionLevel(text);
        } else if constexpr (form == Form::appearance) {
            return decodeAppearance(text);
        } else if constexpr (form == Form::text) {
            return text;
        } else {
            return T::fromJsonBytes(text.toUtf8());
        }
    }

    template <typename T>
    static std::optional<QString> encode(const T& value) {
        using Form = PreferenceTable::Form;
        constexpr Form form = PreferenceTable::formOf<T>();
        if constexpr (form == Form::boolean) {
            return encodeBool(value);
        } else if constexpr (std::is_same_v<T, double>) {
            return encodePoints(value);
        } else if constexpr (form == Form::integer) {
            return QString::number(value);
        } else if constexpr (form == Form::retentionLevel) {
            return value.storageValue();
        } else if constexpr (form == Form::appearance) {
            return appAppearanceModeRawValue(value);
        } else if constexpr (form == Form::text) {
            return value;
        } else {
            return utf8Text(value.toJsonBytes());
        }
    }
};

}  // namespace corvantile
