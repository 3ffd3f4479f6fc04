#pragma once

#include "Account/Auth/AuthCredentials.h"

#include <QCoro/QCoroTask>

namespace corvantile {

// Trades the stored refresh token for new tokens. The client asks for it when
// the server refuses the access token of a request, then sends the request
// once more with what the secret store holds afterwards.
class TokenRefreshing {
public:
    virtual ~TokenRefreshing() = default;

    // Returns only after the new credentials are stored; throws when the
    // refresh failed. Called on the client's thread.
    virtual QCoro::Task<AuthCredentials> refresh() = 0;
};

}  // namespace corvantile
