#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <variant>

namespace corvantile::db {

// One SQLite value: NULL, INTEGER, REAL, TEXT or BLOB. A TEXT is held as a
// QString, or as its UTF-8 bytes when it was made from them (utf8Text).
class SqlValue {
public:
    enum class Type { Null, Integer, Real, Text, Blob };

    SqlValue() = default;
    SqlValue(std::nullopt_t) {}
    SqlValue(int v) : m_v(qint64(v)) {}
    SqlValue(long v) : m_v(qint64(v)) {}
    SqlValue(long long v) : m_v(qint64(v)) {}
    SqlValue(unsigned v) : m_v(qint64(v)) {}
    SqlValue(bool v) : m_v(qint64(v ? 1 : 0)) {}
    SqlValue(double v) : m_v(v) {}
    SqlValue(const QString& v) : m_v(v) {}
    SqlValue(QString&& v) : m_v(std::move(v)) {}
    SqlValue(const char* v) : m_v(QString::fromUtf8(v)) {}
    SqlValue(const QByteArray& v) : m_v(v) {}
    SqlValue(QByteArray&& v) : m_v(std::move(v)) {}
    template <typename T>
    SqlValue(const std::optional<T>& v) {
        if (v) *this = SqlValue(*v);
    }

    // A TEXT given as its UTF-8 bytes, which the caller vouches for. It is
    // bound as it is: a long text is never held as UTF-16 beside its bytes.
    static SqlValue utf8Text(QByteArray utf8) {
        SqlValue value;
        value.m_v = Utf8Text{std::move(utf8)};
        return value;
    }

    Type type() const {
        return std::holds_alternative<Utf8Text>(m_v) ? Type::Text : Type(m_v.index());
    }
    bool isNull() const { return type() == Type::Null; }

    // The stored value without a conversion or copy; null for another type.
    const qint64* integerData() const { return std::get_if<qint64>(&m_v); }
    const QString* textData() const { return std::get_if<QString>(&m_v); }
    const QByteArray* blobData() const { return std::get_if<QByteArray>(&m_v); }
    // The UTF-8 bytes of a TEXT made by utf8Text; null otherwise.
    const QByteArray* utf8TextData() const {
        const Utf8Text* text = std::get_if<Utf8Text>(&m_v);
        return text ? &text->bytes : nullptr;
    }

    // Conversions follow SQLite's own: NULL reads as 0 / "" / empty bytes.
    qint64 toInt64() const;
    double toDouble() const;
    QString toText() const;
    QByteArray toBlob() const;

    // As toText()/toBlob(), but a stored text (bytes) is moved out instead of
    // shared, and the value becomes NULL.
    QString takeText();
    QByteArray takeBlob();

    // Two TEXTs are equal when their characters are, however each is held.
    bool operator==(const SqlValue& other) const;

private:
    struct Utf8Text {
        QByteArray bytes;
        bool operator==(const Utf8Text&) const = default;
    };
    // A TEXT's UTF-8 bytes, converted when it is held as a QString.
    QByteArray textUtf8() const;

    // Ordered as Type, with the UTF-8 form of a TEXT last.
    std::variant<std::monostate, qint64, double, QString, QByteArray, Utf8Text> m_v;
};

}  // namespace corvantile::db
