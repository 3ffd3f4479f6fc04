#pragma once

#include "Platform/Database/Row.h"
#include "Platform/Database/SqlValue.h"

#include <QString>

#include <memory>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace corvantile::db {

using Params = std::vector<SqlValue>;

// A prepared statement with positional parameters (?1, ?2 … or ?). Reusable:
// bind, step through the rows, reset, bind again. Finalised on destruction.
// The SQL must hold exactly one statement (Connection::executeScript runs
// several), and bind(params) must give exactly as many values as it takes.
class Statement {
public:
    Statement(sqlite3* db, const QString& sql);
    ~Statement();
    Statement(Statement&&) noexcept;
    Statement& operator=(Statement&&) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // Binds all parameters (1-based positions in order); resets first.
    Statement& bind(const Params& params);
    // Binds one parameter (1-based), keeping the others; resets first.
    Statement& bind(int position, const SqlValue& value);

    // Advances to the next row; false when done. Throws DatabaseError.
    bool step();
    // The current row after step() returned true.
    Row row() const;
    SqlValue column(int index) const;
    int columnCount() const;

    // Runs to completion (for statements without rows), resets and lets go
    // of every bound value (see clearBindings).
    void execute();
    // Runs and collects every row, then resets.
    std::vector<Row> fetchAll();
    std::optional<Row> fetchOne();

    void reset();
    // Resets and lets go of every bound value (each reads as NULL until it
    // is bound again), so that a cached statement does not keep the bytes of
    // the last large value it wrote.
    void clearBindings();

private:
    void bindValue(int position, const SqlValue& value);
    [[noreturn]] void throwError(int rc) const;
    void keepAlive(int position, QByteArray bytes);
    void refreshColumnNames();
    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_stmt = nullptr;
    QString m_sql;
    // One list shared by every Row of this statement, so a row costs no names.
    std::shared_ptr<const QStringList> m_columns;
    std::vector<QByteArray> m_columnNamesUtf8;
    // SQLite re-prepares a statement after a schema change, and "SELECT *" may
    // then name other columns; the names are checked once per execution.
    bool m_checkColumns = true;
    bool m_stepped = false;  // stepped since the last reset
    // Text and blob parameters are bound without a copy: the bytes stay here
    // until that parameter is bound again or the statement is finalised.
    std::vector<QByteArray> m_boundBytes;
};

}  // namespace corvantile::db
