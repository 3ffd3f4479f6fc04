/*
 * Converts one pushed group change to and from JSON. Both directions use one field table, so a key
 * added there is read and written alike.
 */
#include "Models/Sync/GroupPayloadDTO.h"

#include "Models/Sync/SyncWireFields.h"

namespace corvantile {

namespace {

// The table is client_op_id, then the group fields shared with GroupRecordDTO. It is built once,
// on the first call, as a function-local static.
const auto& fields() {
    static const auto table = std::tuple_cat(
        std::tuple{jsonField(QStringLiteral("client_op_id"), &GroupPayloadDTO::clientOpId)},
        groupWireFields<GroupPayloadDTO>());
    return table;
}

}  // namespace

GroupPayloadDTO GroupPayloadDTO::fromJson(const QJsonValue& value) {
    return readJsonFields(value, fields());
}

QJsonObject GroupPayloadDTO::toJson() const {
    return writeJsonFields(*this, fields());
}

}  // namespace corvantile
