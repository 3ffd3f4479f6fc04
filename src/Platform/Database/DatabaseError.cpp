#include "Platform/Database/DatabaseError.h"

namespace corvantile::db {

namespace {

QString describe(int resultCode, const QString& message) {
    return QStringLiteral("SQLite error %1: %2").arg(resultCode).arg(message);
}

}  // namespace

DatabaseError::DatabaseError(int resultCode, int extendedCode, const QString& message,
                             const QString& sql)
    : std::runtime_error(describe(resultCode, message).toStdString()),
      m_resultCode(resultCode),
      m_extendedCode(extendedCode),
      m_message(message),
      m_sql(sql) {}

QString DatabaseError::description() const {
    return describe(m_resultCode, m_message);
}

}  // namespace corvantile::db
