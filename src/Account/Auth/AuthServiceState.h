#pragma once

#include "Account/Auth/AuthCredentials.h"

#include <optional>

namespace corvantile {

// The account state the rest of the program follows. Two states are equal
// when they are the same case and, while signed in, every field of their
// credentials is equal; subscribers may rely on that to drop repeats.
class AuthServiceState {
public:
    enum class Kind { loggedIn, loggedOut, loggingIn };

    AuthServiceState() = default;  // loggedOut
    static AuthServiceState loggedIn(AuthCredentials credentials) {
        return AuthServiceState(Kind::loggedIn, std::move(credentials));
    }
    static AuthServiceState loggedOut() { return {}; }
    static AuthServiceState loggingIn() { return AuthServiceState(Kind::loggingIn, {}); }

    Kind kind() const { return m_kind; }
    bool isLoggedIn() const { return m_kind == Kind::loggedIn; }
    // The signed-in session; none unless loggedIn.
    const std::optional<AuthCredentials>& credentials() const { return m_credentials; }
    // True while signed in as `userId`.
    bool isLoggedInAs(const QString& userId) const {
        return m_credentials && m_credentials->userId == userId;
    }

    bool operator==(const AuthServiceState& other) const = default;

private:
    AuthServiceState(Kind kind, std::optional<AuthCredentials> credentials)
        : m_kind(kind), m_credentials(std::move(credentials)) {}

    Kind m_kind = Kind::loggedOut;
    std::optional<AuthCredentials> m_credentials;
};

}  // namespace corvantile
