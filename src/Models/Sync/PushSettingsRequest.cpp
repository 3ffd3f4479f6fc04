/*
 * Builds and parses the body of a settings push: the resource name plus a required "changes" list
 * of PushSettingChangeDTO.
 */
#include "Models/Sync/PushSettingsRequest.h"

#include "Models/Json/JsonObjectReader.h"
#include "Models/Json/JsonObjectWriter.h"

namespace corvantile {

// Both keys use the required readers, unlike the optional list of the item and group pull pages.
PushSettingsRequest PushSettingsRequest::fromJson(const QJsonValue& value) {
    const JsonObjectReader r(value);
    return PushSettingsRequest{
        .resource = r.string(QStringLiteral("resource")),
        .changes = r.array<PushSettingChangeDTO>(QStringLiteral("changes")),
    };
}

QJsonObject PushSettingsRequest::toJson() const {
    JsonObjectWriter w;
    w.string(QStringLiteral("resource"), resource).array(QStringLiteral("changes"), changes);
    return w.object();
}

}  // namespace corvantile
