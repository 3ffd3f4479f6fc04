/*
 * Converts SQLite values between their storage classes, following SQLite's rules. Numbers are read
 * from the numeric prefix of a text or blob using from_chars, and reals are clamped into the
 * qint64 range. Numbers become text through QString::number. Equality treats a TEXT held as a
 * QString and one held as UTF-8 bytes alike, and takeText/takeBlob move stored data out, leaving
 * NULL behind.
 */
#include "Platform/Database/SqlValue.h"

#include <QAnyStringView>
#include <QUtf8StringView>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

namespace corvantile::db {

namespace {

// SQLite reads the longest numeric prefix of a text ("12abc" is 12, "abc" is 0)
// after leading blanks. from_chars is used because it ignores the C locale,
// which Qt applications set from the environment.
std::string_view numericPrefix(const QByteArray& bytes) {
    const char* begin = bytes.constData();
    const char* end = begin + bytes.size();
    while (begin != end && (*begin == ' ' || *begin == '\t' || *begin == '\n' || *begin == '\r'))
        ++begin;
    // from_chars rejects a leading '+', so one is skipped here: "  +12abc" becomes "12abc", which
    // then reads as 12.
    if (begin != end && *begin == '+') ++begin;
    return {begin, size_t(end - begin)};
}

qint64 clampToInt64(double v) {
    // Converting an out-of-range double to an integer is undefined, so the value is clamped first.
    // 9223372036854775807.0 rounds to 2^63, one past the maximum, so >= catches every value that
    // does not fit: 1e19 gives the maximum, and NaN gives 0.
    if (std::isnan(v)) return 0;
    if (v >= 9223372036854775807.0) return std::numeric_limits<qint64>::max();
    if (v <= -9223372036854775808.0) return std::numeric_limits<qint64>::min();
    return qint64(v);
}

double parseDouble(const QByteArray& bytes) {
    const std::string_view s = numericPrefix(bytes);
    // from_chars also takes "inf" and "nan", which SQLite reads as 0.
    const char first = s.empty() ? 'x' : s[0] == '-' && s.size() > 1 ? s[1] : s[0];
    if (!(first == '.' || (first >= '0' && first <= '9'))) return 0;
    double value = 0;
    // When no number can be read, from_chars leaves value untouched, so the result stays 0.
    std::from_chars(s.data(), s.data() + s.size(), value);
    return value;
}

qint64 parseInt64(const QByteArray& bytes) {
    const std::string_view s = numericPrefix(bytes);
    qint64 value = 0;
    // from_chars stops at the first non-digit, so "1.9" gives 1, and "abc" leaves the value at 0.
    const auto result = std::from_chars(s.data(), s.data() + s.size(), value);
    // When the digits do not fit in qint64, the text is read again as a double and clamped, so
    // "99999999999999999999" gives the maximum.
    if (result.ec == std::errc::result_out_of_range) return clampToInt64(parseDouble(bytes));
    return value;
}

}  // namespace

qint64 SqlValue::toInt64() const {
    switch (type()) {
        case Type::Null:
            return 0;
        case Type::Integer:
            return std::get<qint64>(m_v);
        case Type::Real:
            return clampToInt64(std::get<double>(m_v));
        case Type::Text:
            return parseInt64(textUtf8());
        case Type::Blob:
            return parseInt64(std::get<QByteArray>(m_v));
    }
    return 0;
}

double SqlValue::toDouble() const {
    switch (type()) {
        case Type::Null:
            return 0;
        case Type::Integer:
            return double(std::get<qint64>(m_v));
        case Type::Real:
            return std::get<double>(m_v);
        case Type::Text:
            return parseDouble(textUtf8());
        case Type::Blob:
            return parseDouble(std::get<QByteArray>(m_v));
    }
    return 0;
}

QString SqlValue::toText() const {
    switch (type()) {
        case Type::Null:
            return QString();
        case Type::Integer:
            return QString::number(std::get<qint64>(m_v));
        case Type::Real:
            // Fifteen significant digits, so 0.1 prints as "0.1" and not with its binary rounding
            // error.
            return QString::number(std::get<double>(m_v), 'g', 15);
        case Type::Text:
            if (const QString* text = textData()) return *text;
            return QString::fromUtf8(*utf8TextData());
        case Type::Blob:
            return QString::fromUtf8(std::get<QByteArray>(m_v));
    }
    return QString();
}

QByteArray SqlValue::toBlob() const {
    switch (type()) {
        case Type::Null:
            return QByteArray();
        case Type::Integer:
        case Type::Real:
            // A number becomes the UTF-8 bytes of its text form: INTEGER 42 gives "42".
            return toText().toUtf8();
        case Type::Text:
            return textUtf8();
        case Type::Blob:
            return std::get<QByteArray>(m_v);
    }
    return QByteArray();
}

QByteArray SqlValue::textUtf8() const {
    if (const QByteArray* utf8 = utf8TextData()) return *utf8;
    return std::get<QString>(m_v).toUtf8();
}

bool SqlValue::operator==(const SqlValue& other) const {
    // When both hold the same alternative, they are compared by value, so INTEGER 1 and REAL 1.0
    // differ, as do a TEXT and a BLOB with the same bytes. Only the two TEXT forms are compared
    // across alternatives, so "abc" as a QString equals utf8Text("abc").
    if (m_v.index() == other.m_v.index()) return m_v == other.m_v;
    if (type() != Type::Text || other.type() != Type::Text) return false;
    // Compared where they lie: a stored text of tens of megabytes is not
    // converted to be compared.
    const auto view = [](const SqlValue& value) -> QAnyStringView {
        if (const QString* text = value.textData()) return *text;
        return QUtf8StringView(*value.utf8TextData());
    };
    return QAnyStringView::equal(view(*this), view(other));
}

QString SqlValue::takeText() {
    // Only a TEXT held as a QString is moved out and replaced by NULL; a TEXT held as UTF-8, or
    // any other type, is converted and left as it was.
    QString* text = std::get_if<QString>(&m_v);
    if (!text) return toText();
    QString taken = std::move(*text);
    m_v = std::monostate();
    return taken;
}

QByteArray SqlValue::takeBlob() {
    // Likewise, only a stored BLOB moves out. A TEXT is returned as its UTF-8 bytes and stays in
    // place.
    QByteArray* bytes = std::get_if<QByteArray>(&m_v);
    if (!bytes) return toBlob();
    QByteArray taken = std::move(*bytes);
    m_v = std::monostate();
    return taken;
}

}  // namespace corvantile::db
