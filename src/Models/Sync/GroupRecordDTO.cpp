/*
 * Converts one server-held group to and from JSON through a single table used by both fromJson and
 * toJson.
 */
#include "Models/Sync/GroupRecordDTO.h"

#include "Models/Sync/SyncWireFields.h"

namespace corvantile {

namespace {

// The table is the group fields shared with GroupPayloadDTO, then "version". It is built once as a
// function-local static.
const auto& fields() {
    static const auto table =
        std::tuple_cat(groupWireFields<GroupRecordDTO>(),
                       std::tuple{jsonField(QStringLiteral("version"), &GroupRecordDTO::version)});
    return table;
}

}  // namespace

GroupRecordDTO GroupRecordDTO::fromJson(const QJsonValue& value) {
    return readJsonFields(value, fields());
}

QJsonObject GroupRecordDTO::toJson() const {
    return writeJsonFields(*this, fields());
}

}  // namespace corvantile
