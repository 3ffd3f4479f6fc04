#pragma once

#include <QString>

#include <exception>
#include <string>

namespace corvantile {

// Thrown when the user id an operation needs is empty, or when a record
// belongs to another user than the caller's. The write is not made.
class PersistenceSecurityError : public std::exception {
public:
    enum class Kind {
        userIdMismatch,
        groupUserIdMismatch,
        invalidMigrationTargetUserId,
        missingUserId,
    };

    static PersistenceSecurityError userIdMismatch(const QString& itemUserId,
                                                   const QString& providedUserId);
    static PersistenceSecurityError groupUserIdMismatch(const QString& groupUserId,
                                                        const QString& providedUserId);
    static PersistenceSecurityError invalidMigrationTargetUserId(const QString& providedUserId);
    static PersistenceSecurityError missingUserId();

    Kind kind() const { return m_kind; }
    // The owner of the record (userIdMismatch, groupUserIdMismatch).
    const QString& itemUserId() const { return m_recordUserId; }
    const QString& groupUserId() const { return m_recordUserId; }
    // The caller's user id (all cases but missingUserId).
    const QString& providedUserId() const { return m_providedUserId; }

    // A short Chinese text for logs and messages.
    QString description() const;
    const char* what() const noexcept override;

    bool operator==(const PersistenceSecurityError& other) const;

private:
    PersistenceSecurityError(Kind kind, QString recordUserId, QString providedUserId);

    Kind m_kind;
    QString m_recordUserId;
    QString m_providedUserId;
    std::string m_what;
};

}  // namespace corvantile
