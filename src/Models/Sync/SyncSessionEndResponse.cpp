/*
 * Converts the answer to "sync/session/end" between JSON and SyncSessionEndResponse, using the
 * required string and int64 readers and writers for device_id and sync_end_at.
 */
#include "Models/Sync/SyncSessionEndResponse.h"

#include "Models/Json/JsonObjectReader.h"
#include "Models/Json/JsonObjectWriter.h"

namespace corvantile {

SyncSessionEndResponse SyncSessionEndResponse::fromJson(const QJsonValue& value) {
    const JsonObjectReader r(value);
    // sync_end_at is kept as a plain qint64, read with no range or unit check.
    return SyncSessionEndResponse{
        .deviceId = r.string(QStringLiteral("device_id")),
        .syncEndAt = r.int64(QStringLiteral("sync_end_at")),
    };
}

QJsonObject SyncSessionEndResponse::toJson() const {
    JsonObjectWriter w;
    w.string(QStringLiteral("device_id"), deviceId).int64(QStringLiteral("sync_end_at"), syncEndAt);
    return w.object();
}

}  // namespace corvantile
