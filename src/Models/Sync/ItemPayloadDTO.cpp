/*
 * Converts one pushed item change to and from JSON. A single table lists client_op_id and item_id,
 * then the content and state fields shared with ItemRecordDTO. Both fromJson and toJson go through
 * that table, so their keys cannot drift apart.
 */
#include "Models/Sync/ItemPayloadDTO.h"

#include "Models/Sync/SyncWireFields.h"

namespace corvantile {

namespace {

const auto& fields() {
    static const auto table = std::tuple_cat(
        std::tuple{jsonField(QStringLiteral("client_op_id"), &ItemPayloadDTO::clientOpId),
                   jsonField(QStringLiteral("item_id"), &ItemPayloadDTO::itemId)},
        itemContentWireFields<ItemPayloadDTO>(), itemStateWireFields<ItemPayloadDTO>());
    return table;
}

}  // namespace

ItemPayloadDTO ItemPayloadDTO::fromJson(const QJsonValue& value) {
    return readJsonFields(value, fields());
}

QJsonObject ItemPayloadDTO::toJson() const {
    return writeJsonFields(*this, fields());
}

}  // namespace corvantile
