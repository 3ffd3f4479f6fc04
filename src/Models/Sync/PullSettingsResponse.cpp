/*
 * Converts one page of a settings pull between JSON and PullSettingsResponse, with each row going
 * through SettingPayloadDTO.
 */
#include "Models/Sync/PullSettingsResponse.h"

#include "Models/Json/JsonObjectReader.h"
#include "Models/Json/JsonObjectWriter.h"

namespace corvantile {

// "settings" uses the plain array reader, not optionalArray with value_or as the item and group
// pages do. So this code gives no empty-list fallback for it.
PullSettingsResponse PullSettingsResponse::fromJson(const QJsonValue& value) {
    const JsonObjectReader r(value);
    return PullSettingsResponse{
        .resource = r.string(QStringLiteral("resource")),
        .settings = r.array<SettingPayloadDTO>(QStringLiteral("settings")),
        .nextCursor = r.int64(QStringLiteral("next_cursor")),
        .hasMore = r.boolean(QStringLiteral("has_more")),
    };
}

QJsonObject PullSettingsResponse::toJson() const {
    JsonObjectWriter w;
    w.string(QStringLiteral("resource"), resource)
        .array(QStringLiteral("settings"), settings)
        .int64(QStringLiteral("next_cursor"), nextCursor)
        .boolean(QStringLiteral("has_more"), hasMore);
    return w.object();
}

}  // namespace corvantile
