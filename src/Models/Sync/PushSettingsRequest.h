#pragma once

#include "Models/Sync/PushSettingChangeDTO.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

namespace corvantile {

// The whole body of one settings push request.
struct PushSettingsRequest {
    QString resource;
    QList<PushSettingChangeDTO> changes;

    static PushSettingsRequest fromJson(const QJsonValue& value);
    QJsonObject toJson() const;
};

}  // namespace corvantile
