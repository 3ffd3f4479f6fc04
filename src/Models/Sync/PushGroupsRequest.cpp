/*
 * Builds and parses the body of a group push: the resource name plus the "changes" list, each
 * element a GroupPayloadDTO.
 */
#include "Models/Sync/PushGroupsRequest.h"

#include "Models/Json/JsonObjectReader.h"
#include "Models/Json/JsonObjectWriter.h"

namespace corvantile {

// Both keys use the required readers, unlike the optional list of a pull page.
PushGroupsRequest PushGroupsRequest::fromJson(const QJsonValue& value) {
    const JsonObjectReader r(value);
    return PushGroupsRequest{
        .resource = r.string(QStringLiteral("resource")),
        .changes = r.array<GroupPayloadDTO>(QStringLiteral("changes")),
    };
}

QJsonObject PushGroupsRequest::toJson() const {
    JsonObjectWriter w;
    w.string(QStringLiteral("resource"), resource).array(QStringLiteral("changes"), changes);
    return w.object();
}

}  // namespace corvantile
