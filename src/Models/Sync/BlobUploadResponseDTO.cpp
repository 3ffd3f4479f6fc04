/*
 * Converts the server's answer to an image upload between JSON and BlobUploadResponseDTO. fromJson
 * reads five snake_case keys with the plain string and int64 readers, and toJson writes the same
 * five keys with the matching writers.
 */
#include "Models/Sync/BlobUploadResponseDTO.h"

#include "Models/Json/JsonObjectReader.h"
#include "Models/Json/JsonObjectWriter.h"

namespace corvantile {

BlobUploadResponseDTO BlobUploadResponseDTO::fromJson(const QJsonValue& value) {
    const JsonObjectReader r(value);
    // No reader here is an optional one, so a reply lacking any of these keys is not given a zero
    // default by this code.
    return BlobUploadResponseDTO{
        .itemId = r.string(QStringLiteral("item_id")),
        .size = r.int64(QStringLiteral("size")),
        .etag = r.string(QStringLiteral("etag")),
        .version = r.int64(QStringLiteral("version")),
        .storedAt = r.int64(QStringLiteral("stored_at")),
    };
}

QJsonObject BlobUploadResponseDTO::toJson() const {
    JsonObjectWriter w;
    w.string(QStringLiteral("item_id"), itemId)
        .int64(QStringLiteral("size"), size)
        .string(QStringLiteral("etag"), etag)
        .int64(QStringLiteral("version"), version)
        .int64(QStringLiteral("stored_at"), storedAt);
    return w.object();
}

}  // namespace corvantile
