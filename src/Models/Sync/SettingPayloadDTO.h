#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

namespace corvantile {

// One setting as the server holds it (settings pull pages). Its value is
// required: a row the server sends without one fails its whole page rather
// than arriving as an empty setting.
struct SettingPayloadDTO {
    QString key;
    QString value;
    std::optional<QString> lastModifiedDeviceId;
    qint64 lastModifiedAt = 0;
    bool isDeleted = false;
    qint64 version = 0;

    static SettingPayloadDTO fromJson(const QJsonValue& value);
    QJsonObject toJson() const;
};

}  // namespace corvantile
