#pragma once

#include "Account/Auth/AuthCredentials.h"

#include <QString>

#include <exception>
#include <optional>
#include <string>

namespace corvantile {

class SecretStore;

// Keeps the signed-in session as one JSON secret (account "credentials") in
// the system keyring. Every call blocks on the keyring, so it is made on a
// worker thread, never on the GUI thread. The store keeps no state.
class KeychainStore {
public:
    class KeychainError : public std::exception {
    public:
        enum class Kind { unhandledStatus, decodeFailed, encodeFailed };

        static KeychainError unhandledStatus(qint32 status);
        static KeychainError decodeFailed();
        static KeychainError encodeFailed();

        Kind kind() const { return m_kind; }
        qint32 status() const { return m_status; }
        // "KeychainStore.unhandledStatus(<status>)", "KeychainStore.decodeFailed",
        // "KeychainStore.encodeFailed".
        QString description() const;
        const char* what() const noexcept override { return m_what.c_str(); }
        bool operator==(const KeychainError& other) const {
            return m_kind == other.m_kind && m_status == other.m_status;
        }

    private:
        KeychainError(Kind kind, qint32 status);
        Kind m_kind;
        qint32 m_status;
        std::string m_what;
    };

    static inline const QString credentialsAccount = QStringLiteral("credentials");

    // Uses the process-wide secret store as it is at each call.
    explicit KeychainStore(QString service);
    // Uses `secrets`, which must outlive this store.
    KeychainStore(QString service, SecretStore& secrets);

    // Service "com.corvantile.auth"; lives for the process.
    static KeychainStore& shared();

    const QString& service() const { return m_service; }

    // The stored session, or none when there is no item. A keyring failure
    // throws KeychainError::unhandledStatus; a stored document that is not a
    // session throws the JSON reader's JsonDecodingError unchanged.
    std::optional<AuthCredentials> loadCredentials() const;
    // Replaces any stored session in one write; a failed write leaves the
    // stored item as it was and throws KeychainError::unhandledStatus.
    void saveCredentials(const AuthCredentials& credentials) const;
    // Never fails; a missing item is not an error.
    void deleteCredentials() const noexcept;
    // The same, for callers that must know whether the item is gone: a
    // keyring failure throws KeychainError::unhandledStatus.
    void removeCredentials() const;

private:
    SecretStore& secrets() const;

    QString m_service;
    SecretStore* m_fixedSecrets = nullptr;  // not owned; null: the shared store
};

}  // namespace corvantile
