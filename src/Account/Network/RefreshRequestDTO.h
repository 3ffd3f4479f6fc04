#pragma once

#include <QJsonObject>
#include <QString>

namespace corvantile {

// Body of POST "auth/refresh".
struct RefreshRequestDTO {
    QString refreshToken;

    QJsonObject toJson() const;
};

}  // namespace corvantile
