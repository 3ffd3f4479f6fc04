#pragma once

#include "Account/Network/UserBriefDTO.h"

#include <QJsonValue>
#include <QString>

namespace corvantile {

// Data of the sign-in and of the refresh answer. Lifetimes are whole seconds
// from now and may be zero or negative.
struct LoginResponseDTO {
    QString accessToken;
    QString refreshToken;
    qint64 accessExpiresIn = 0;
    qint64 refreshExpiresIn = 0;
    UserBriefDTO user;

    static LoginResponseDTO fromJson(const QJsonValue& value);
};

}  // namespace corvantile
