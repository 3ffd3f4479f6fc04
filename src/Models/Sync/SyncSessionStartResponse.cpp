/*
 * Converts the answer to a sync session start. statusText maps each Status to its wire word.
 * statusFrom maps a word back by trying every listed Status through statusText, so both directions
 * rest on one switch. device_id, sync_start_at and retry_after_ms are required integers or
 * strings, with no check on their values.
 */
#include "Models/Sync/SyncSessionStartResponse.h"

#include "Models/Json/JsonObjectReader.h"
#include "Models/Json/JsonObjectWriter.h"

namespace corvantile {

namespace {

// The comparison is exact and case-sensitive. For example, "cooldown" gives Status::cooldown,
// while "Cooldown" or "" throws.
SyncSessionStartResponse::Status statusFrom(const QString& text, const QString& path) {
    using Status = SyncSessionStartResponse::Status;
    // A new Status needs a case in statusText and an entry in this list. Without the entry, its
    // own word would be rejected as unknown.
    for (const Status status : {Status::started, Status::syncing, Status::cooldown})
        if (text == SyncSessionStartResponse::statusText(status)) return status;
    // The error carries the given path, "status" from fromJson, so the failure names the key that
    // held the bad word.
    throw JsonDecodingError(path, QStringLiteral("unknown status"));
}

}  // namespace

// Returns the wire word for each of the three Status values. toJson and statusFrom both depend on
// it.
QString SyncSessionStartResponse::statusText(Status status) {
    switch (status) {
        case Status::started:
            return QStringLiteral("started");
        case Status::syncing:
            return QStringLiteral("syncing");
        case Status::cooldown:
            return QStringLiteral("cooldown");
    }
    // Reached only for a value outside the three enumerators; the switch itself returns on every
    // listed case.
    return QStringLiteral("started");
}

SyncSessionStartResponse SyncSessionStartResponse::fromJson(const QJsonValue& value) {
    const JsonObjectReader r(value);
    // Status is read into a local before the aggregate is built, so its text is fetched before
    // device_id and is then checked by statusFrom.
    const QString status = r.string(QStringLiteral("status"));
    return SyncSessionStartResponse{
        .deviceId = r.string(QStringLiteral("device_id")),
        .status = statusFrom(status, QStringLiteral("status")),
        .syncStartAt = r.int64(QStringLiteral("sync_start_at")),
        .retryAfterMs = r.int64(QStringLiteral("retry_after_ms")),
    };
}

// Writes the status through statusText, so it uses exactly the word statusFrom accepts.
QJsonObject SyncSessionStartResponse::toJson() const {
    JsonObjectWriter w;
    w.string(QStringLiteral("device_id"), deviceId)
        .string(QStringLiteral("status"), statusText(status))
        .int64(QStringLiteral("sync_start_at"), syncStartAt)
        .int64(QStringLiteral("retry_after_ms"), retryAfterMs);
    return w.object();
}

}  // namespace corvantile
