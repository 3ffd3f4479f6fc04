#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

namespace corvantile {

// One local setting change as the device sends it. Every field is always
// written: a setting without a value goes out as "", one without a device id
// with this device's id.
struct PushSettingChangeDTO {
    QString clientOpId;
    QString key;
    QString value;
    QString lastModifiedDeviceId;
    qint64 lastModifiedAt = 0;
    bool isDeleted = false;

    static PushSettingChangeDTO fromJson(const QJsonValue& value);
    QJsonObject toJson() const;
};

}  // namespace corvantile
