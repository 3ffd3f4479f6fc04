#include "Platform/Database/Query.h"

namespace corvantile::db {

namespace {

// The table name is a program constant; quoting it still keeps an odd name
// from ever reading as SQL.
QString quotedIdentifier(const QString& name) {
    QString escaped = name;
    escaped.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

}  // namespace

Query::Query(QString table) : m_table(std::move(table)) {}

Query& Query::select(QStringList columns) {
    m_columns = std::move(columns);
    return *this;
}

Query& Query::where(const QString& condition, const Params& params) {
    m_conditions.push_back(condition);
    m_params.insert(m_params.end(), params.begin(), params.end());
    return *this;
}

Query& Query::orderBy(const QString& ordering) {
    m_orderings.push_back(ordering);
    return *this;
}

Query& Query::limit(qint64 n) {
    m_limit = n;
    return *this;
}

Query& Query::offset(qint64 n) {
    m_offset = n;
    return *this;
}

QString Query::whereClause() const {
    if (m_conditions.isEmpty()) return QString();
    // Each condition in parentheses, so "a OR b" cannot swallow the next one.
    return QStringLiteral(" WHERE (") + m_conditions.join(QStringLiteral(") AND (")) +
           QLatin1Char(')');
}

QString Query::selectSql() const {
    QString sql =
        QStringLiteral("SELECT ") +
        (m_columns.isEmpty() ? QStringLiteral("*") : m_columns.join(QStringLiteral(", "))) +
        QStringLiteral(" FROM ") + quotedIdentifier(m_table) + whereClause();
    if (!m_orderings.isEmpty())
        sql += QStringLiteral(" ORDER BY ") + m_orderings.join(QStringLiteral(", "));
    // Limit and offset are integers, so writing them into the text is safe.
    if (m_limit || m_offset) sql += QStringLiteral(" LIMIT %1").arg(m_limit.value_or(-1));
    if (m_offset) sql += QStringLiteral(" OFFSET %1").arg(*m_offset);
    return sql;
}

std::vector<Row> Query::fetchAll(Connection& c) const {
    return c.query(selectSql(), m_params);
}

std::optional<Row> Query::fetchOne(Connection& c) const {
    Query first = *this;
    if (!m_limit || *m_limit < 0 || *m_limit > 1) first.m_limit = 1;
    return c.queryOne(first.selectSql(), m_params);
}

qint64 Query::count(Connection& c) const {
    const QString sql =
        QStringLiteral("SELECT COUNT(*) FROM ") + quotedIdentifier(m_table) + whereClause();
    return c.queryValue(sql, m_params).value_or(SqlValue(0)).toInt64();
}

qint64 Query::deleteAll(Connection& c) const {
    c.execute(QStringLiteral("DELETE FROM ") + quotedIdentifier(m_table) + whereClause(), m_params);
    return c.changes();
}

}  // namespace corvantile::db
