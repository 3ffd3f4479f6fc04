#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <variant>

namespace corvantile::db {

// One SQLite value: NULL, INTEGER, REAL, TEXT or BLOB.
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

    Type type() const { return Type(m_v.index()); }
    bool isNull() const { return type() == Type::Null; }

    // The stored value without a conversion or copy; null for another type.
    const qint64* integerData() const { return std::get_if<qint64>(&m_v); }
    const QString* textData() const { return std::get_if<QString>(&m_v); }
    const QByteArray* blobData() const { return std::get_if<QByteArray>(&m_v); }

    // Conversions follow SQLite's own: NULL reads as 0 / "" / empty bytes.
    qint64 toInt64() const;
    double toDouble() const;
    QString toText() const;
    QByteArray toBlob() const;

    // As toText()/toBlob(), but a stored text (bytes) is moved out instead of
    // shared, and the value becomes NULL.
    QString takeText();
    QByteArray takeBlob();

    bool operator==(const SqlValue&) const = default;

private:
    std::variant<std::monostate, qint64, double, QString, QByteArray> m_v;
};

}  // namespace corvantile::db
