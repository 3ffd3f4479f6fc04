#pragma once

#include "Models/Sync/GroupPayloadDTO.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

namespace corvantile {

// The whole body of one group push request.
struct PushGroupsRequest {
    QString resource;
    QList<GroupPayloadDTO> changes;

    static PushGroupsRequest fromJson(const QJsonValue& value);
    QJsonObject toJson() const;
};

}  // namespace corvantile
