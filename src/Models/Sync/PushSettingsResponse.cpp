/*
 * Converts the answer to a settings push: a single required "acks" list, each element a
 * SyncAckDTO.
 */
#include "Models/Sync/PushSettingsResponse.h"

#include "Models/Json/JsonObjectReader.h"
#include "Models/Json/JsonObjectWriter.h"

namespace corvantile {

PushSettingsResponse PushSettingsResponse::fromJson(const QJsonValue& value) {
    const JsonObjectReader r(value);
    return PushSettingsResponse{.acks = r.array<SyncAckDTO>(QStringLiteral("acks"))};
}

QJsonObject PushSettingsResponse::toJson() const {
    JsonObjectWriter w;
    w.array(QStringLiteral("acks"), acks);
    return w.object();
}

}  // namespace corvantile
