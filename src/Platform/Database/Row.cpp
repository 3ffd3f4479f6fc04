/*
 * Holds one fetched row as a column-name list shared among rows and one SqlValue per column. Every
 * lookup by name goes through value(name): it first tries the column after the one found last
 * (m_nextIndex), and only then scans the names with indexOf. The typed getters return the stored
 * value directly when its type matches and otherwise convert it with SqlValue's rules. The take*
 * getters move the value out through the same lookup. A bad index or name throws DatabaseError.
 */
#include "Platform/Database/Row.h"

#include "Platform/Database/DatabaseError.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>

namespace corvantile::db {

Row::Row(std::shared_ptr<const QStringList> columns, std::vector<SqlValue> values)
    : m_columns(std::move(columns)), m_values(std::move(values)) {}

// The hint is not copied, because std::atomic has no copy, so a copied row starts its lookups at
// column 0; copying the shared_ptr shares the column list rather than duplicating it.
Row::Row(const Row& other) : m_columns(other.m_columns), m_values(other.m_values) {}

Row::Row(Row&& other) noexcept
    : m_columns(std::move(other.m_columns)), m_values(std::move(other.m_values)) {}

// Assignment sets the hint back to 0, since the old position says nothing about the new columns.
Row& Row::operator=(const Row& other) {
    m_columns = other.m_columns;
    m_values = other.m_values;
    m_nextIndex.store(0, std::memory_order_relaxed);
    return *this;
}

Row& Row::operator=(Row&& other) noexcept {
    m_columns = std::move(other.m_columns);
    m_values = std::move(other.m_values);
    m_nextIndex.store(0, std::memory_order_relaxed);
    return *this;
}

bool Row::hasColumn(const QString& name) const {
    return indexOf(name) >= 0;
}

const QStringList& Row::columnNames() const {
    // A default-constructed row has no column list, so it answers with this empty static list, and
    // callers always get a valid reference.
    static const QStringList none;
    return m_columns ? *m_columns : none;
}

namespace {

// Out of line so the lookups that succeed stay small.
[[noreturn, gnu::noinline, gnu::cold]] void throwNoIndex(int index, int size) {
    throw DatabaseError(
        SQLITE_RANGE, SQLITE_RANGE,
        QStringLiteral("column index %1 out of range (row has %2 columns)").arg(index).arg(size));
}

[[noreturn, gnu::noinline, gnu::cold]] void throwNoColumn(const QString& name) {
    throw DatabaseError(SQLITE_ERROR, SQLITE_ERROR,
                        QStringLiteral("row has no column named \"%1\"").arg(name));
}

// Column names are short: compare them four UTF-16 units at a time.
inline bool sameName(const QString& a, const QString& b) {
    // Names of different lengths differ at once. Equal-length names are compared eight bytes at a
    // time, then two at a time for what is left: a 5-character name is 10 bytes, which makes one
    // 8-byte compare and one 2-byte compare. memcpy loads the words without relying on their
    // alignment.
    const qsizetype n = a.size();
    if (n != b.size()) return false;
    const char* x = reinterpret_cast<const char*>(a.constData());
    const char* y = reinterpret_cast<const char*>(b.constData());
    size_t bytes = size_t(n) * sizeof(QChar);
    for (; bytes >= 8; bytes -= 8, x += 8, y += 8) {
        quint64 u, v;
        std::memcpy(&u, x, 8);
        std::memcpy(&v, y, 8);
        if (u != v) return false;
    }
    for (; bytes > 0; bytes -= 2, x += 2, y += 2) {
        quint16 u, v;
        std::memcpy(&u, x, 2);
        std::memcpy(&v, y, 2);
        if (u != v) return false;
    }
    return true;
}

}  // namespace

int Row::indexOf(const QString& name) const {
    if (!m_columns) return -1;
    const QStringList& columns = *m_columns;
    // Bounded by the shorter of the names and the values, so a found index always addresses an
    // existing value.
    const int n = int(std::min<qsizetype>(columns.size(), qsizetype(m_values.size())));
    for (int i = 0; i < n; ++i) {
        if (sameName(columns[i], name)) {
            // Points the hint at the following column, which is where a decoder reading the
            // columns in order asks next.
            m_nextIndex.store(i + 1, std::memory_order_relaxed);
            return i;
        }
    }
    return -1;
}

const SqlValue& Row::value(int index) const {
    if (index < 0 || index >= size()) throwNoIndex(index, size());
    return m_values[size_t(index)];
}

const SqlValue& Row::value(const QString& name) const {
    // Records are decoded column after column, so the column after the one
    // found last is tried first; the full scan is the fallback.
    const int hint = m_nextIndex.load(std::memory_order_relaxed);
    // With columns id, title, body read in that order, id matches at hint 0, title at hint 1 and
    // body at hint 2, so no scan runs. The bounds checks catch a hint past the end, such as 3
    // after body; an out-of-order lookup falls through to the full scan.
    if (m_columns && hint < int(m_values.size()) && hint < m_columns->size() &&
        sameName((*m_columns)[hint], name)) {
        m_nextIndex.store(hint + 1, std::memory_order_relaxed);
        return m_values[size_t(hint)];
    }
    const int index = indexOf(name);
    if (index < 0) throwNoColumn(name);
    return m_values[size_t(index)];
}

qint64 Row::integer(const QString& name) const {
    const SqlValue& v = value(name);
    // An INTEGER is returned as stored, and any other type is converted: REAL 2.7 gives 2 and TEXT
    // "12abc" gives 12.
    if (const qint64* i = v.integerData()) return *i;
    return v.toInt64();
}

std::optional<qint64> Row::optionalInteger(const QString& name) const {
    const SqlValue& v = value(name);
    // Unlike integer(), a NULL gives nullopt here instead of 0.
    if (v.isNull()) return std::nullopt;
    return v.toInt64();
}

double Row::real(const QString& name) const {
    return value(name).toDouble();
}

QString Row::text(const QString& name) const {
    const SqlValue& v = value(name);
    if (const QString* t = v.textData()) return *t;
    return v.toText();
}

std::optional<QString> Row::optionalText(const QString& name) const {
    const SqlValue& v = value(name);
    if (v.isNull()) return std::nullopt;
    return v.toText();
}

QByteArray Row::blob(const QString& name) const {
    const SqlValue& v = value(name);
    if (const QByteArray* b = v.blobData()) return *b;
    return v.toBlob();
}

std::optional<QByteArray> Row::optionalBlob(const QString& name) const {
    const SqlValue& v = value(name);
    if (v.isNull()) return std::nullopt;
    return v.toBlob();
}

// mutableValue uses the same lookup as value(), so a missing column still throws before anything
// is taken.
QString Row::takeText(const QString& name) {
    return mutableValue(name).takeText();
}

std::optional<QString> Row::takeOptionalText(const QString& name) {
    SqlValue& v = mutableValue(name);
    if (v.isNull()) return std::nullopt;
    return v.takeText();
}

QByteArray Row::takeBlob(const QString& name) {
    return mutableValue(name).takeBlob();
}

std::optional<QByteArray> Row::takeOptionalBlob(const QString& name) {
    SqlValue& v = mutableValue(name);
    if (v.isNull()) return std::nullopt;
    return v.takeBlob();
}

}  // namespace corvantile::db
