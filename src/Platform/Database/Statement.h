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
    Statement& bind(int position, const SqlValue& value);

    // Advances to the next row; false when done. Throws DatabaseError.
    bool step();
    // The current row after step() returned true.
    Row row() const;
    SqlValue column(int index) const;
    int columnCount() const;

    // Runs to completion (for statements without rows) and resets.
    void execute();
    // Runs and collects every row, then resets.
    std::vector<Row> fetchAll();
    std::optional<Row> fetchOne();

    void reset();
    const QString& sql() const { return m_sql; }

private:
    void throwError(int rc) const;
    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_stmt = nullptr;
    QString m_sql;
    std::shared_ptr<const QStringList> m_columns;
};

}  // namespace corvantile::db
