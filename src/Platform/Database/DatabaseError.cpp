/*
 * Builds the text of a failed SQLite call, which the constructor hands to std::runtime_error and
 * description() rebuilds identically, and picks the system errno only for result codes caused by
 * the file system.
 */
#include "Platform/Database/DatabaseError.h"

#include <sqlite3.h>

#include <system_error>

namespace corvantile::db {

namespace {

QString describe(int resultCode, const QString& message, int systemErrno) {
    QString text = QStringLiteral("SQLite error %1: %2").arg(resultCode).arg(message);
    // A zero errno adds nothing; any other is appended as the standard library's generic text for
    // it.
    if (systemErrno != 0)
        text += QStringLiteral(" (%1)").arg(QString::fromStdString(
            std::error_code(systemErrno, std::generic_category()).message()));
    return text;
}

}  // namespace

DatabaseError::DatabaseError(int resultCode, int extendedCode, const QString& message,
                             const QString& sql, int systemErrno)
    : std::runtime_error(describe(resultCode, message, systemErrno).toStdString()),
      m_resultCode(resultCode),
      m_extendedCode(extendedCode),
      m_message(message),
      m_sql(sql),
      m_systemErrno(systemErrno) {}

int DatabaseError::systemErrnoOf(sqlite3* db, int resultCode) {
    if (!db) return 0;
    // Masking to the low byte maps an extended code to its primary one, e.g. SQLITE_IOERR_WRITE
    // (778) & 0xff gives SQLITE_IOERR (10).
    switch (resultCode & 0xff) {
        case SQLITE_IOERR:
        case SQLITE_FULL:
        case SQLITE_CANTOPEN:
        case SQLITE_READONLY:
            return sqlite3_system_errno(db);
        default:
            return 0;
    }
}

QString DatabaseError::description() const {
    return describe(m_resultCode, m_message, m_systemErrno);
}

}  // namespace corvantile::db
