/*
 * Converts the server's acknowledgement of one pushed change. clientOpId, pk and status are
 * required. version, code and message are optional. server_item, when present, is decoded as a
 * full ItemRecordDTO, with the same rules as a row of an item pull page.
 */
#include "Models/Sync/SyncAckDTO.h"

#include "Models/Json/JsonObjectReader.h"
#include "Models/Json/JsonObjectWriter.h"

namespace corvantile {

SyncAckDTO SyncAckDTO::fromJson(const QJsonValue& value) {
    const JsonObjectReader r(value);
    // status is kept as raw text here, and no set of accepted values is checked, unlike the
    // session start status.
    return SyncAckDTO{
        .clientOpId = r.string(QStringLiteral("client_op_id")),
        .pk = r.string(QStringLiteral("pk")),
        .status = r.string(QStringLiteral("status")),
        .version = r.optionalInt64(QStringLiteral("version")),
        .code = r.optionalInt64(QStringLiteral("code")),
        .message = r.optionalString(QStringLiteral("message")),
        .serverItem = r.optionalRecord<ItemRecordDTO>(QStringLiteral("server_item")),
    };
}

// Each optional field goes through its optional writer, so the JSON this builds mirrors what
// optionalInt64, optionalString and optionalRecord read back.
QJsonObject SyncAckDTO::toJson() const {
    JsonObjectWriter w;
    w.string(QStringLiteral("client_op_id"), clientOpId)
        .string(QStringLiteral("pk"), pk)
        .string(QStringLiteral("status"), status)
        .optionalInt64(QStringLiteral("version"), version)
        .optionalInt64(QStringLiteral("code"), code)
        .optionalString(QStringLiteral("message"), message)
        .optionalRecord(QStringLiteral("server_item"), serverItem);
    return w.object();
}

}  // namespace corvantile
