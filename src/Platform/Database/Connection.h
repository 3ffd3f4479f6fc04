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

// One open SQLite connection. Handed to read/write closures by DatabasePool;
// it belongs to one thread at a time and is never kept beyond the closure.
class Connection {
public:
    // Opens the file (the writer creates it 0600 when missing; an existing file
    // is never truncated), checks that it is a readable database and applies
    // the connection settings. It waits up to busyTimeoutMs on a lock held by
    // another connection (default: readers 10 s, the writer 100 ms, as in
    // PoolConfiguration). Throws DatabaseError naming the path.
    Connection(const QString& path, bool readOnly);
    Connection(const QString& path, bool readOnly, int busyTimeoutMs);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Runs SQL that may hold several statements, without parameters.
    void executeScript(const QString& sql);
    // One statement with bound parameters, prepared for this call only; use
    // cached() for statements that run often.
    void execute(const QString& sql, const Params& params = {});
    std::vector<Row> query(const QString& sql, const Params& params = {});
    std::optional<Row> queryOne(const QString& sql, const Params& params = {});
    // The first column of the first row; nullopt when there is no row.
    std::optional<SqlValue> queryValue(const QString& sql, const Params& params = {});

    // A statement prepared once per connection and reused (cached by SQL text).
    // It comes back reset; do not hold it across another cached(sql) of the
    // same text, which resets it again.
    Statement& cached(const QString& sql);
    Statement prepare(const QString& sql);

    // Resets every statement of this connection that is still stepping, so a
    // transaction can end without an open read keeping its snapshot alive.
    void resetActiveStatements() noexcept;

    qint64 changes() const;
    qint64 lastInsertRowId() const;
    bool inTransaction() const;

    // Schema helpers for migrations. Names are bound as values, never put into
    // the SQL, and compare as SQLite compares identifiers (ASCII letters
    // without regard to case).
    bool tableExists(const QString& table);
    bool columnExists(const QString& table, const QString& column);
    std::vector<ColumnInfo> tableInfo(const QString& table);

    sqlite3* handle() const { return m_db; }

private:
    void open(bool readOnly, int busyTimeoutMs);
    void close() noexcept;
    sqlite3* m_db = nullptr;
    QString m_path;
    QHash<QString, std::shared_ptr<Statement>> m_cache;
};

}  // namespace corvantile::db
