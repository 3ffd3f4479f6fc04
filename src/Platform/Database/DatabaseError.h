#pragma once

#include <QString>

#include <stdexcept>

namespace corvantile::db {

// A failed SQLite call: its result code, extended code and message, and the
// statement it ran (without bound values).
class DatabaseError : public std::runtime_error {
public:
    DatabaseError(int resultCode, int extendedCode, const QString& message,
                  const QString& sql = {});

    int resultCode() const { return m_resultCode; }
    int extendedResultCode() const { return m_extendedCode; }
    const QString& message() const { return m_message; }
    const QString& sql() const { return m_sql; }
    // "SQLite error <code>: <message>" — safe to log, holds no bound values.
    QString description() const;

private:
    int m_resultCode;
    int m_extendedCode;
    QString m_message;
    QString m_sql;
};

}  // namespace corvantile::db
