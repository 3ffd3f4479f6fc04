/*
 * Holds a signed-in user id, a copy-refusal text and a bootstrap keychain error code that a test
 * sets directly. Each AuthServicing query returns the stored value unchanged, so a test changes
 * what the code under test sees by calling signIn, signOut or the setters between its steps.
 */
#pragma once

#include "Account/Auth/AuthServicing.h"

#include <QString>

#include <optional>

namespace corvantile::test {

// An account service whose signed-in user and copy refusal a test sets.
class FakeAuthService final : public AuthServicing {
public:
    FakeAuthService() = default;
    // Passing std::nullopt starts signed out, as the default constructor does.
    explicit FakeAuthService(std::optional<QString> signedInUserId)
        : m_userId(std::move(signedInUserId)) {}

    std::optional<QString> signedInUserId() const override { return m_userId; }
    QString pasteDisabledReason() const override { return m_pasteDisabledReason; }
    std::optional<QString> bootstrapKeychainErrorCode() const override {
        return m_keychainErrorCode;
    }

    void signIn(const QString& userId) { m_userId = userId; }
    // Leaves the refusal text and the keychain error code as they are.
    void signOut() { m_userId.reset(); }
    // The empty text allows copying again.
    void setPasteDisabledReason(const QString& reason) { m_pasteDisabledReason = reason; }
    void setBootstrapKeychainErrorCode(std::optional<QString> code) {
        m_keychainErrorCode = std::move(code);
    }

private:
    std::optional<QString> m_userId;
    QString m_pasteDisabledReason;
    std::optional<QString> m_keychainErrorCode;
};

}  // namespace corvantile::test
