#pragma once

#include "Platform/Database/Row.h"
#include "Platform/Database/Statement.h"

#include <QHash>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

struct sqlite3;

namespace corvantile::db {

struct ColumnInfo {
    int cid = 0;
    QString name;
    QString type;
    bool notNull = false;
    std::optional<QString> defaultValue;  // as SQL text
    int primaryKey = 0;                   // position in the primary key, 0 when not part of it
};

struct IndexColumn {
    QString name;  // empty for an expression
    bool descending = false;
    bool isKey = true;  // false for the extra columns index_xinfo lists
};

struct IndexInfo {
    QString name;
    bool unique = false;
    QString origin;  // "c" (CREATE INDEX), "u" (UNIQUE), "pk"
    bool partial = false;
    std::vector<IndexColumn> columns;  // key columns in order (index_xinfo, key columns only)
};

// One open SQLite connection. Handed to read/write closures by DatabasePool;
// it belongs to one thread at a time and is never kept beyond the closure.
class Connection {
public:
    Connection(const QString& path, bool readOnly);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Runs SQL that may hold several statements, without parameters.
    void executeScript(const QString& sql);
    // One statement with bound parameters.
    void execute(const QString& sql, const Params& params = {});
    std::vector<Row> query(const QString& sql, const Params& params = {});
    std::optional<Row> queryOne(const QString& sql, const Params& params = {});
    // The first column of the first row; nullopt when there is no row.
    std::optional<SqlValue> queryValue(const QString& sql, const Params& params = {});

    // A statement prepared once per connection and reused (cached by SQL text).
    Statement& cached(const QString& sql);
    Statement prepare(const QString& sql);

    qint64 changes() const;
    qint64 lastInsertRowId() const;
    bool inTransaction() const;

    // Schema helpers for migrations.
    bool tableExists(const QString& table);
    bool columnExists(const QString& table, const QString& column);
    std::vector<ColumnInfo> tableInfo(const QString& table);
    std::vector<IndexInfo> indexList(const QString& table);

    sqlite3* handle() const { return m_db; }
    const QString& path() const { return m_path; }

private:
    sqlite3* m_db = nullptr;
    QString m_path;
    QHash<QString, std::shared_ptr<Statement>> m_cache;
};

}  // namespace corvantile::db
