#pragma once

#include <QString>

#include <optional>

namespace corvantile {

// What a reader of the account state needs to know at start-up: who is signed
// in. The auth service is the one production implementation.
class AuthStateProviding {
public:
    virtual ~AuthStateProviding() = default;

    // The user id of the signed-in session; nothing while signed out or while a
    // sign-in is in progress. Main thread.
    virtual std::optional<QString> signedInUserId() const = 0;
};

}  // namespace corvantile
