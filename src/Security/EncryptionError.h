#pragma once

#include <QString>

#include <cstdint>
#include <exception>
#include <string>
#include <utility>

namespace corvantile {

// The error of the data-key store and of sealing. The cases of the key's own
// life have no text of their own: description() is the generic "operation
// could not be completed" line with the case number, which is what the
// recovery-code card shows. The two cases that only the user can end (the key
// that sealed the history is not in the keyring, or another key is) say so.
class EncryptionError : public std::exception {
public:
    enum class Kind {
        keychainFailure,             // a secret-store call failed (status())
        corruptKeyFile,              // key bytes are not exactly 32 bytes
        invalidRecoveryCode,         // reserved; nothing throws it
        keychainVerificationFailed,  // the key read back differs from the key written
        legacyKeyDeletionFailed,     // the old key file could not be removed
        decryptionFailed,            // a sealed value could not be made or opened
        // The keyring answered "no such entry" while the history holds values
        // sealed with the key: a new key would make them unreadable for good.
        dataKeyMissing,
        // The keyring holds a key that opens none of the history's sealed values.
        dataKeyMismatch,
    };

    // `detail`: the secret store's own message, for the log.
    static EncryptionError keychainFailure(std::int32_t status, QString detail = {}) {
        return {Kind::keychainFailure, status, std::move(detail)};
    }
    static EncryptionError corruptKeyFile() { return {Kind::corruptKeyFile}; }
    static EncryptionError invalidRecoveryCode() { return {Kind::invalidRecoveryCode}; }
    static EncryptionError keychainVerificationFailed() {
        return {Kind::keychainVerificationFailed};
    }
    static EncryptionError legacyKeyDeletionFailed() { return {Kind::legacyKeyDeletionFailed}; }
    static EncryptionError decryptionFailed() { return {Kind::decryptionFailed}; }
    static EncryptionError dataKeyMissing() { return {Kind::dataKeyMissing}; }
    static EncryptionError dataKeyMismatch() { return {Kind::dataKeyMismatch}; }

    Kind kind() const { return m_kind; }
    // The secret store's status for keychainFailure, else 0.
    std::int32_t status() const { return m_status; }

    QString description() const;
    // What happened, in words, for the log: the case and, for a secret store
    // that failed, its status and its own message. Never the key nor content.
    QString reason() const;
    const char* what() const noexcept override { return m_what.c_str(); }

    bool operator==(const EncryptionError& other) const {
        return m_kind == other.m_kind && m_status == other.m_status;
    }

private:
    EncryptionError(Kind kind, std::int32_t status = 0, QString detail = {});
    Kind m_kind;
    std::int32_t m_status;
    QString m_detail;
    std::string m_what;
};

}  // namespace corvantile
