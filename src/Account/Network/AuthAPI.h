#pragma once

#include "Account/Network/LoginResponseDTO.h"

#include <QCoro/QCoroTask>

namespace corvantile {

class APIClient;

// The sign-in request. Throws what the client throws, unchanged; it neither
// catches, logs nor retries.
class AuthAPI {
public:
    AuthAPI() = delete;

    // POST "auth/login" without credentials, with this device's id in the body
    // and in "X-Device-Id".
    static QCoro::Task<LoginResponseDTO> login(QString email, QString password, APIClient& client);
};

}  // namespace corvantile
