#pragma once

#include <QJsonValue>

namespace corvantile {

// Data of the sign-out answer; the client does not read the count.
struct LogoutResponseDTO {
    qint64 revokedCount = 0;

    static LogoutResponseDTO fromJson(const QJsonValue& value);
};

}  // namespace corvantile
