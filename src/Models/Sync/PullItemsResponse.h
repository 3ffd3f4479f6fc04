#pragma once

#include "Models/Sync/ItemRecordDTO.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

namespace corvantile {

// One page of a item pull. A page without "items", or with null there, is
// a valid empty page whose cursor still applies.
struct PullItemsResponse {
    QString resource;
    QList<ItemRecordDTO> items;
    qint64 nextCursor = 0;
    bool hasMore = false;

    static PullItemsResponse fromJson(const QJsonValue& value);
    QJsonObject toJson() const;
};

}  // namespace corvantile
