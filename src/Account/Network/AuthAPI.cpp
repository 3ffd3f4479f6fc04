/*
 * Signs in with email and password, sending this device's id both in the JSON body and as the
 * X-Device-Id header, along with its OS and stored name.
 */
#include "Account/Network/AuthAPI.h"

#include "Account/Auth/DeviceInfoStore.h"
#include "Account/Network/APIClient.h"
#include "Account/Network/LoginRequestDTO.h"
#include "Models/DeviceInfo.h"

namespace corvantile {

QCoro::Task<LoginResponseDTO> AuthAPI::login(QString email, QString password, APIClient& client) {
    // Read once so that the body and the header carry the same id.
    const QString deviceId = DeviceInfo::deviceId();
    const LoginRequestDTO request{
        .email = email,
        .password = password,
        .deviceId = deviceId,
        .deviceOs = QStringLiteral("Linux"),
        .deviceName = DeviceInfoStore::deviceName(),
    };
    const APIClient::HeaderList headers{{QStringLiteral("X-Device-Id"), deviceId}};
    co_return co_await client.performRequest<LoginResponseDTO>(
        QStringLiteral("auth/login"), QStringLiteral("POST"), APIClient::AuthMode::none, request,
        headers, true);
}

}  // namespace corvantile
