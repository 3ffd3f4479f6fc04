/*
 * Builds the version answer's data from a JSON value, taking platform, version and download_url as
 * strings and force_update as an optional integer, under the keys the server uses.
 */
#include "Account/Network/LatestVersionDTO.h"

#include "Models/Json/JsonObjectReader.h"

namespace corvantile {

LatestVersionDTO LatestVersionDTO::fromJson(const QJsonValue& value) {
    const JsonObjectReader reader(value);
    return LatestVersionDTO{
        .platform = reader.string(QStringLiteral("platform")),
        .version = reader.string(QStringLiteral("version")),
        .downloadUrl = reader.string(QStringLiteral("download_url")),
        .forceUpdate = reader.optionalInt64(QStringLiteral("force_update")),
    };
}

}  // namespace corvantile
