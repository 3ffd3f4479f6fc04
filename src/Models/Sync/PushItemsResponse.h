#pragma once

#include "Models/Sync/SyncAckDTO.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QList>

namespace corvantile {

// The answer to a item push: one acknowledgement per change.
struct PushItemsResponse {
    QList<SyncAckDTO> acks;

    static PushItemsResponse fromJson(const QJsonValue& value);
    QJsonObject toJson() const;
};

}  // namespace corvantile
