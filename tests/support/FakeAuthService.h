#pragma once

#include "Services/Auth/AuthServicing.h"

#include <QString>

#include <optional>

namespace corvantile::test {

// An account service whose signed-in user and copy refusal a test sets.
class FakeAuthService final : public AuthServicing {
public:
    FakeAuthService() = default;
    explicit FakeAuthService(std::optional<QString> signedInUserId)
        : m_userId(std::move(signedInUserId)) {}

    std::optional<QString> signedInUserId() const override { return m_userId; }
    QString pasteDisabledReason() const override { return m_pasteDisabledReason; }

    void signIn(const QString& userId) { m_userId = userId; }
    void signOut() { m_userId.reset(); }
    // The empty text allows copying again.
    void setPasteDisabledReason(const QString& reason) { m_pasteDisabledReason = reason; }

private:
    std::optional<QString> m_userId;
    QString m_pasteDisabledReason;
};

}  // namespace corvantile::test
