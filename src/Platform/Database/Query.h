#pragma once

#include "Platform/Database/Connection.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace corvantile::db {

// A small builder for the simple queries of one table:
//   Query("clipboard_items").where("user_id = ?", {userId}).where("is_deleted = 0")
//       .orderBy("sort_order ASC").limit(100).offset(200).fetchAll(conn);
// Conditions are SQL fragments written by the program with "?" placeholders;
// values are always bound, never pasted. Table and column names must be
// program constants. Conditions are joined with AND, each in parentheses; use
// plain "?" placeholders (numbered ones would clash between conditions).
class Query {
public:
    explicit Query(QString table);

    Query& select(QStringList columns);  // default "*"
    Query& where(const QString& condition, const Params& params = {});
    Query& orderBy(const QString& ordering);
    Query& limit(qint64 n);
    Query& offset(qint64 n);

    std::vector<Row> fetchAll(Connection& c) const;
    std::optional<Row> fetchOne(Connection& c) const;
    // COUNT(*) of the rows that meet the conditions (order/limit ignored).
    qint64 count(Connection& c) const;
    // DELETE with the conditions (order/limit ignored); returns rows deleted.
    qint64 deleteAll(Connection& c) const;

    // The SQL that fetchAll runs, and its parameters (tests, EXPLAIN).
    QString selectSql() const;
    const Params& parameters() const { return m_params; }

private:
    QString whereClause() const;
    QString m_table;
    QStringList m_columns;
    QStringList m_conditions;
    Params m_params;
    QStringList m_orderings;
    std::optional<qint64> m_limit;
    std::optional<qint64> m_offset;
};

}  // namespace corvantile::db
