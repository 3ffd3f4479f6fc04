#pragma once

#include "Models/Sync/ItemPayloadDTO.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

namespace corvantile {

// The whole body of one item push request.
struct PushItemsRequest {
    QString resource;
    QList<ItemPayloadDTO> changes;

    static PushItemsRequest fromJson(const QJsonValue& value);
    QJsonObject toJson() const;
};

}  // namespace corvantile
