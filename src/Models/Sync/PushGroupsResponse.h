#pragma once

#include "Models/Sync/SyncAckDTO.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QList>

namespace corvantile {

// The answer to a group push: one acknowledgement per change.
struct PushGroupsResponse {
    QList<SyncAckDTO> acks;

    static PushGroupsResponse fromJson(const QJsonValue& value);
    QJsonObject toJson() const;
};

}  // namespace corvantile
