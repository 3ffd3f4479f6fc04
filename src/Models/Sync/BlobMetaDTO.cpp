/*
 * Converts the blob metadata record to and from JSON under the JsonObjectReader and
 * JsonObjectWriter rules. It uses the same snake_case keys both ways, so a written record reads
 * back with the same fields.
 */
#include "Models/Sync/BlobMetaDTO.h"

#include "Models/Json/JsonObjectReader.h"
#include "Models/Json/JsonObjectWriter.h"

namespace corvantile {

BlobMetaDTO BlobMetaDTO::fromJson(const QJsonValue& value) {
    // Designated initializers are evaluated in order, so the first failing key, e.g. a missing
    // sha256, is the one named in the error.
    const JsonObjectReader r(value);
    return BlobMetaDTO{
        .size = r.int64(QStringLiteral("size")),
        .sha256 = r.string(QStringLiteral("sha256")),
        .etag = r.string(QStringLiteral("etag")),
        .sourceAppBundleId = r.optionalString(QStringLiteral("source_app_bundle_id")),
        .originalImageWidth = r.optionalInt64(QStringLiteral("original_image_width")),
        .originalImageHeight = r.optionalInt64(QStringLiteral("original_image_height")),
        .originalImageByteCount = r.optionalInt64(QStringLiteral("original_image_byte_count")),
    };
}

QJsonObject BlobMetaDTO::toJson() const {
    JsonObjectWriter w;
    // size, sha256 and etag are always written; an empty optional leaves its key out.
    w.int64(QStringLiteral("size"), size)
        .string(QStringLiteral("sha256"), sha256)
        .string(QStringLiteral("etag"), etag)
        .optionalString(QStringLiteral("source_app_bundle_id"), sourceAppBundleId)
        .optionalInt64(QStringLiteral("original_image_width"), originalImageWidth)
        .optionalInt64(QStringLiteral("original_image_height"), originalImageHeight)
        .optionalInt64(QStringLiteral("original_image_byte_count"), originalImageByteCount);
    return w.object();
}

}  // namespace corvantile
