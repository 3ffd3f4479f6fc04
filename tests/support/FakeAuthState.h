#pragma once

#include "Services/AuthStateProviding.h"

#include <QString>

#include <optional>

namespace corvantile::test {

// An account state whose signed-in user a test sets directly.
class FakeAuthState final : public AuthStateProviding {
public:
    FakeAuthState() = default;
    explicit FakeAuthState(std::optional<QString> signedInUserId)
        : m_userId(std::move(signedInUserId)) {}

    std::optional<QString> signedInUserId() const override { return m_userId; }

    void signIn(const QString& userId) { m_userId = userId; }
    void signOut() { m_userId.reset(); }

private:
    std::optional<QString> m_userId;
};

}  // namespace corvantile::test
