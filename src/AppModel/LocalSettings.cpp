/*
 * Implements the device-local settings rows. Raw reads and writes go to the store under the user
 * id "local" and swallow store exceptions. The decoders and encoders convert each stored form to
 * and from text. The typed readers pair a raw read with a decoder, and fall back to the caller's
 * default when either one gives nothing.
 */
#include "AppModel/LocalSettings.h"

#include "Stores/ClipboardPersisting.h"

#include <QStringDecoder>

#include <cmath>
#include <limits>

namespace corvantile {

std::optional<QString> LocalSettings::readText(ClipboardPersisting& persistence,
                                               const QString& key) {
    try {
        return persistence.getSetting(key, userId);
    } catch (const std::exception&) {
        // A preference that cannot be read takes its default; the model
        // starts normally.
        return std::nullopt;
    }
}

void LocalSettings::writeText(ClipboardPersisting& persistence, const QString& key,
                              const QString& value) {
    try {
        persistence.setSetting(key, value, userId);
    } catch (const std::exception&) {
        // The published value stays as set; the row keeps its earlier value
        // until the next successful write.
    }
}

bool LocalSettings::decodeBool(const QString& text) {
    // Only the exact text "1" is true; "0", "true" and " 1" all decode as false.
    return text == QStringLiteral("1");
}

QString LocalSettings::encodeBool(bool value) {
    return value ? QStringLiteral("1") : QStringLiteral("0");
}

// Example: for "-12" the sign sets negative and i = 1, the digit '1' makes value -1, the digit '2'
// makes it -12, and -12 is returned. For "+" alone, i equals the size and nothing is returned.
std::optional<qint64> LocalSettings::decodeInteger(const QString& text) {
    qsizetype i = 0;
    bool negative = false;
    if (!text.isEmpty() && (text[0] == u'+' || text[0] == u'-')) {
        negative = text[0] == u'-';
        i = 1;
    }
    if (i == text.size()) return std::nullopt;
    // Accumulated as a negative number, whose range reaches one further.
    qint64 value = 0;
    constexpr qint64 lowest = std::numeric_limits<qint64>::min();
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9') return std::nullopt;
        const int digit = c - u'0';
        // This is the overflow check done before multiplying: value*10 - digit stays at or above
        // the minimum only when value >= (lowest + digit)/10. From value -922337203685477580,
        // digit 8 has bound -922337203685477580, passes, and lands exactly on the minimum. Digit 9
        // has bound -922337203685477579 (division truncates toward zero) and fails.
        if (value < (lowest + digit) / 10) return std::nullopt;
        value = value * 10 - digit;
    }
    if (negative) return value;
    // Only "9223372036854775808" or "+9223372036854775808" reaches the minimum without a minus
    // sign, and its positive value does not fit.
    if (value == lowest) return std::nullopt;
    return -value;
}

std::optional<AppAppearanceMode> LocalSettings::decodeAppearance(const QString& text) {
    return appAppearanceModeFromRawValue(text);
}

TemporaryRetentionLevel LocalSettings::decodeRetentionLevel(const QString& text) {
    return TemporaryRetentionLevel::parse(text);
}

std::optional<QString> LocalSettings::encodePoints(double points) {
    // trunc rounds toward zero: 12.9 gives 12 and -12.9 gives -12.
    const double whole = std::trunc(points);
    // 2^63 is the first double beyond the signed 64-bit range.
    if (!std::isfinite(whole) || whole >= 9223372036854775808.0 || whole < -9223372036854775808.0)
        return std::nullopt;
    return QString::number(qint64(whole));
}

bool LocalSettings::readBool(ClipboardPersisting& persistence, const QString& key, bool fallback) {
    const auto text = readText(persistence, key);
    return text ? decodeBool(*text) : fallback;
}

qint64 LocalSettings::readInteger(ClipboardPersisting& persistence, const QString& key,
                                  qint64 fallback) {
    const auto text = readText(persistence, key);
    if (!text) return fallback;
    // A row whose text is not a valid integer falls back the same way a missing row does.
    return decodeInteger(*text).value_or(fallback);
}

TemporaryRetentionLevel LocalSettings::readRetentionLevel(ClipboardPersisting& persistence) {
    return read(persistence, PreferenceTable::temporaryRetentionLevel());
}

std::optional<QString> LocalSettings::utf8Text(const QByteArray& bytes) {
    // Stateless means no partial sequence is held for further input, so bytes that end
    // mid-character count as an error rather than being dropped silently.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) return std::nullopt;
    return text;
}

}  // namespace corvantile
