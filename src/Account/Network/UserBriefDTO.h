#pragma once

#include <QJsonValue>
#include <QString>

namespace corvantile {

// The account inside a sign-in or refresh answer.
struct UserBriefDTO {
    QString userId;
    QString email;

    static UserBriefDTO fromJson(const QJsonValue& value);
    bool operator==(const UserBriefDTO& other) const = default;
};

}  // namespace corvantile
