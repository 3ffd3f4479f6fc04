#pragma once

#include "Models/Json/JsonFields.h"

#include <tuple>

namespace corvantile {

// The keys of each synced resource, once, for both the change a push sends
// and the record the server returns; each record adds its own keys around
// these (the operation id of a change, the version of a record, …).

template <typename DTO>
auto groupWireFields() {
    return std::tuple{
        jsonField(QStringLiteral("group_id"), &DTO::groupId),
        jsonField(QStringLiteral("name"), &DTO::name),
        jsonField(QStringLiteral("color_hex"), &DTO::colorHex),
        jsonField(QStringLiteral("sort_order"), &DTO::sortOrder),
        jsonField(QStringLiteral("is_system"), &DTO::isSystem),
        jsonField(QStringLiteral("last_modified_device_id"), &DTO::lastModifiedDeviceId),
        jsonField(QStringLiteral("last_modified_at"), &DTO::lastModifiedAt),
        jsonField(QStringLiteral("is_deleted"), &DTO::isDeleted),
        jsonField(QStringLiteral("deleted_at"), &DTO::deletedAt),
    };
}

// Item keys shared by both records, in two runs: the record the server
// returns has its own keys between them.
template <typename DTO>
auto itemContentWireFields() {
    return std::tuple{
        jsonField(QStringLiteral("group_id"), &DTO::groupId),
        jsonField(QStringLiteral("content_type"), &DTO::contentType),
        jsonField(QStringLiteral("text_content"), &DTO::textContent),
        jsonField(QStringLiteral("thumbnail_b64"), &DTO::thumbnailB64),
    };
}

template <typename DTO>
auto itemStateWireFields() {
    return std::tuple{
        jsonField(QStringLiteral("source_file_name"), &DTO::sourceFileName),
        jsonField(QStringLiteral("source_app_bundle_id"), &DTO::sourceAppBundleId),
        jsonField(QStringLiteral("visibility_type"), &DTO::visibilityType),
        jsonField(QStringLiteral("sort_order"), &DTO::sortOrder),
        jsonField(QStringLiteral("created_device_os"), &DTO::createdDeviceOs),
        jsonField(QStringLiteral("created_device_id"), &DTO::createdDeviceId),
        jsonField(QStringLiteral("last_modified_device_os"), &DTO::lastModifiedDeviceOs),
        jsonField(QStringLiteral("last_modified_device_id"), &DTO::lastModifiedDeviceId),
        jsonField(QStringLiteral("last_modified_at"), &DTO::lastModifiedAt),
        jsonField(QStringLiteral("is_deleted"), &DTO::isDeleted),
        jsonField(QStringLiteral("deleted_at"), &DTO::deletedAt),
    };
}

}  // namespace corvantile
