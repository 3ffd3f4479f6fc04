#pragma once

#include <QString>

#include <stdexcept>

struct sqlite3;

namespace corvantile::db {

// A failed SQLite call: its result code, extended code and message, the
// statement it ran (without bound values), and for a failure of the file
// system the system's own error (a full disk is often reported by SQLite as
// a mere "disk I/O error").
class DatabaseError : public std::runtime_error {
public:
    DatabaseError(int resultCode, int extendedCode, const QString& message, const QString& sql = {},
                  int systemErrno = 0);

    int resultCode() const { return m_resultCode; }
    int extendedResultCode() const { return m_extendedCode; }
    const QString& message() const { return m_message; }
    const QString& sql() const { return m_sql; }
    // The errno of the system call that failed, or 0.
    int systemErrno() const { return m_systemErrno; }
    // The errno that `db`'s last failed system call left, for a result code
    // that comes from the file system (I/O, full, cannot open, read-only);
    // 0 for every other code, whose cause is not a system call.
    static int systemErrnoOf(sqlite3* db, int resultCode);
    // "SQLite error <code>: <message>", followed by " (<system error>)" when
    // the file system failed — safe to log, holds no bound values.
    QString description() const;

private:
    int m_resultCode;
    int m_extendedCode;
    QString m_message;
    QString m_sql;
    int m_systemErrno;
};

}  // namespace corvantile::db
