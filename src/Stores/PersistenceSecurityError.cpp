/*
 * Builds the store's ownership error from one of four kinds, keeping the record owner's id and the
 * caller's id, with an empty string wherever a kind has no such id. The message is composed once
 * when the error is built and kept as a std::string, so what() returns a pointer that stays valid
 * as long as the error itself.
 */
#include "Stores/PersistenceSecurityError.h"

#include <utility>

namespace corvantile {

PersistenceSecurityError::PersistenceSecurityError(Kind kind, QString recordUserId,
                                                   QString providedUserId)
    : m_kind(kind),
      m_recordUserId(std::move(recordUserId)),
      m_providedUserId(std::move(providedUserId)) {
    // Runs after the ids were moved into the members, because description() reads the members and
    // the moved-from parameters may be empty.
    m_what = description().toStdString();
}

PersistenceSecurityError PersistenceSecurityError::userIdMismatch(const QString& itemUserId,
                                                                  const QString& providedUserId) {
    return {Kind::userIdMismatch, itemUserId, providedUserId};
}

PersistenceSecurityError PersistenceSecurityError::groupUserIdMismatch(
    const QString& groupUserId, const QString& providedUserId) {
    return {Kind::groupUserIdMismatch, groupUserId, providedUserId};
}

PersistenceSecurityError PersistenceSecurityError::invalidMigrationTargetUserId(
    const QString& providedUserId) {
    // A migration target has no record owner, so only the caller's id is kept.
    return {Kind::invalidMigrationTargetUserId, QString(), providedUserId};
}

PersistenceSecurityError PersistenceSecurityError::missingUserId() {
    return {Kind::missingUserId, QString(), QString()};
}

QString PersistenceSecurityError::description() const {
    switch (m_kind) {
        case Kind::userIdMismatch:
            return QStringLiteral("条目属于其他用户（条目用户 %1，当前用户 %2），已拒绝操作")
                .arg(m_recordUserId, m_providedUserId);
        case Kind::groupUserIdMismatch:
            return QStringLiteral("分组属于其他用户（分组用户 %1，当前用户 %2），已拒绝操作")
                .arg(m_recordUserId, m_providedUserId);
        case Kind::invalidMigrationTargetUserId:
            return QStringLiteral("无法把未登录时的数据迁移到用户 %1").arg(m_providedUserId);
        case Kind::missingUserId:
            return QStringLiteral("缺少用户 ID，已拒绝操作");
    }
    // Reached only for a value outside the four kinds, which yields an empty description.
    return QString();
}

const char* PersistenceSecurityError::what() const noexcept {
    return m_what.c_str();
}

// m_what is left out because it follows from the three compared fields.
bool PersistenceSecurityError::operator==(const PersistenceSecurityError& other) const {
    return m_kind == other.m_kind && m_recordUserId == other.m_recordUserId &&
           m_providedUserId == other.m_providedUserId;
}

}  // namespace corvantile
