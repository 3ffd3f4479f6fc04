/*
 * Converts the answer to an item push: a single required "acks" list, each element a SyncAckDTO.
 */
#include "Models/Sync/PushItemsResponse.h"

#include "Models/Json/JsonObjectReader.h"
#include "Models/Json/JsonObjectWriter.h"

namespace corvantile {

PushItemsResponse PushItemsResponse::fromJson(const QJsonValue& value) {
    const JsonObjectReader r(value);
    return PushItemsResponse{.acks = r.array<SyncAckDTO>(QStringLiteral("acks"))};
}

QJsonObject PushItemsResponse::toJson() const {
    JsonObjectWriter w;
    w.array(QStringLiteral("acks"), acks);
    return w.object();
}

}  // namespace corvantile
