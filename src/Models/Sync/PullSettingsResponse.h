#pragma once

#include "Models/Sync/SettingPayloadDTO.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

namespace corvantile {

// One page of a settings pull. Unlike the item and group pages, the list of
// settings is required (it may be empty).
struct PullSettingsResponse {
    QString resource;
    QList<SettingPayloadDTO> settings;
    qint64 nextCursor = 0;
    bool hasMore = false;

    static PullSettingsResponse fromJson(const QJsonValue& value);
    QJsonObject toJson() const;
};

}  // namespace corvantile
