#pragma once

#include "Account/Auth/AuthCredentials.h"

#include <QString>

#include <exception>
#include <mutex>
#include <optional>
#include <string>

namespace corvantile {

class SecretStore;

// Keeps the signed-in session as one JSON secret (account "credentials") in
// the system keyring. Every call blocks on the keyring, so it is made on a
// worker thread, never on the GUI thread; calls from several threads take
// their turn. The one thing the store keeps itself is a refreshed session
// that the keyring would not take (saveRefreshedCredentials()).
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
    // Saves the session a refresh returned. By then the server has replaced
    // the tokens that the keyring holds, so a write the keyring refuses (a
    // keyring locked for a moment) must not lose them: they are kept in
    // memory for the life of the process, loadCredentials() answers them
    // and first tries the write again, until a write succeeds, another save
    // replaces them or a removal ends them. Returns the refused write's
    // error; nothing once they are in the keyring.
    std::optional<KeychainError> saveRefreshedCredentials(const AuthCredentials& credentials) const;
    // Never fails; a missing item is not an error.
    void deleteCredentials() const noexcept;
    // The same, for callers that must know whether the item is gone: a
    // keyring failure throws KeychainError::unhandledStatus.
    void removeCredentials() const;

private:
    SecretStore& secrets() const;
    // The keyring calls, with m_mutex held.
    std::optional<AuthCredentials> read() const;
    void write(const AuthCredentials& credentials) const;

    QString m_service;
    SecretStore* m_fixedSecrets = nullptr;  // not owned; null: the shared store
    mutable std::mutex m_mutex;             // a keyring call, and the unsaved session
    mutable std::optional<AuthCredentials> m_unsaved;
};

}  // namespace corvantile
