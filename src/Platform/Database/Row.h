#pragma once

#include "Platform/Database/SqlValue.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>
#include <optional>
#include <vector>

namespace corvantile::db {

// One fetched row. Values are read by column name (exact, as SELECT names
// them) or by position. Reading a column that the row does not have throws
// DatabaseError, so record decoding is strict.
class Row {
public:
    Row() = default;
    Row(std::shared_ptr<const QStringList> columns, std::vector<SqlValue> values);
    Row(const Row& other);
    Row(Row&& other) noexcept;
    Row& operator=(const Row& other);
    Row& operator=(Row&& other) noexcept;

    int size() const { return int(m_values.size()); }
    bool hasColumn(const QString& name) const;
    const QStringList& columnNames() const;

    const SqlValue& value(int index) const;
    const SqlValue& value(const QString& name) const;

    qint64 integer(const QString& name) const;
    std::optional<qint64> optionalInteger(const QString& name) const;
    double real(const QString& name) const;
    QString text(const QString& name) const;
    std::optional<QString> optionalText(const QString& name) const;
    QByteArray blob(const QString& name) const;
    std::optional<QByteArray> optionalBlob(const QString& name) const;

    // As text()/blob(), for a decoder that consumes the row: the value moves
    // out without a copy and the row holds NULL in its place afterwards.
    QString takeText(const QString& name);
    std::optional<QString> takeOptionalText(const QString& name);
    QByteArray takeBlob(const QString& name);
    std::optional<QByteArray> takeOptionalBlob(const QString& name);

private:
    int indexOf(const QString& name) const;
    SqlValue& mutableValue(const QString& name) { return const_cast<SqlValue&>(value(name)); }
    std::shared_ptr<const QStringList> m_columns;
    std::vector<SqlValue> m_values;
    // Where the next lookup by name is tried first (records are decoded column
    // after column). Only a hint: relaxed, and any value is safe.
    mutable std::atomic<int> m_nextIndex{0};
};

}  // namespace corvantile::db
