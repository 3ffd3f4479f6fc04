#pragma once

#include <QJsonObject>
#include <QString>

namespace corvantile {

// Body of POST "auth/login"; always five keys.
struct LoginRequestDTO {
    QString email;
    QString password;
    QString deviceId;
    QString deviceOs;  // "Linux"
    QString deviceName;

    QJsonObject toJson() const;
};

}  // namespace corvantile
