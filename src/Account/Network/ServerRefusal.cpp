/*
 * Builds the server-refusal exception, masks trace ids for its text form, and lets subclasses
 * compare refusals field by field.
 */
#include "Account/Network/ServerRefusal.h"

namespace corvantile {

// m_what is formatted from the members, not the parameters. This works only because m_what is
// declared last and so is initialized after them.
ServerRefusal::ServerRefusal(const char* typeName, qint64 rawCode, QString message,
                             std::optional<QString> traceId, qint64 httpStatus)
    : m_rawCode(rawCode),
      m_message(std::move(message)),
      m_traceId(std::move(traceId)),
      m_httpStatus(httpStatus),
      m_what(QStringLiteral("%1(code=%2, http=%3, trace=%4)")
                 .arg(QString::fromLatin1(typeName))
                 .arg(m_rawCode)
                 .arg(m_httpStatus)
                 .arg(maskedTraceId(m_traceId))
                 .toStdString()) {}

QString ServerRefusal::maskedTraceId(const std::optional<QString>& traceId) {
    if (!traceId || traceId->isEmpty()) return QStringLiteral("-");
    // Example: the 12-character "abcdef123456" gives "abcd***3456". With 8 characters or fewer,
    // four at each end would show most or all of the id.
    if (traceId->size() <= 8) return QStringLiteral("***");
    return traceId->left(4) + QStringLiteral("***") + traceId->right(4);
}

// Only the four server fields are compared; the type name in the text form is not.
bool ServerRefusal::sameAs(const ServerRefusal& other) const {
    return m_rawCode == other.m_rawCode && m_message == other.m_message &&
           m_traceId == other.m_traceId && m_httpStatus == other.m_httpStatus;
}

}  // namespace corvantile
