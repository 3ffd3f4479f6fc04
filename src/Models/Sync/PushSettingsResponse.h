#pragma once

#include "Models/Sync/SyncAckDTO.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QList>

namespace corvantile {

// The answer to a settings push: one acknowledgement per change.
struct PushSettingsResponse {
    QList<SyncAckDTO> acks;

    static PushSettingsResponse fromJson(const QJsonValue& value);
    QJsonObject toJson() const;
};

}  // namespace corvantile
