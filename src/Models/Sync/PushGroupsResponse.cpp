/*
 * Converts the answer to a group push: a single required "acks" list, each element a SyncAckDTO.
 */
#include "Models/Sync/PushGroupsResponse.h"

#include "Models/Json/JsonObjectReader.h"
#include "Models/Json/JsonObjectWriter.h"

namespace corvantile {

PushGroupsResponse PushGroupsResponse::fromJson(const QJsonValue& value) {
    const JsonObjectReader r(value);
    return PushGroupsResponse{.acks = r.array<SyncAckDTO>(QStringLiteral("acks"))};
}

QJsonObject PushGroupsResponse::toJson() const {
    JsonObjectWriter w;
    w.array(QStringLiteral("acks"), acks);
    return w.object();
}

}  // namespace corvantile
