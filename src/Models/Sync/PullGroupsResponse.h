#pragma once

#include "Models/Sync/GroupRecordDTO.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

namespace corvantile {

// One page of a group pull. A page without "groups", or with null there, is
// a valid empty page whose cursor still applies.
struct PullGroupsResponse {
    QString resource;
    QList<GroupRecordDTO> groups;
    qint64 nextCursor = 0;
    bool hasMore = false;

    static PullGroupsResponse fromJson(const QJsonValue& value);
    QJsonObject toJson() const;
};

}  // namespace corvantile
