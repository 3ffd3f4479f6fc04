/*
 * Builds and parses the body of an item push: the resource name plus the "changes" list, each
 * element an ItemPayloadDTO.
 */
#include "Models/Sync/PushItemsRequest.h"

#include "Models/Json/JsonObjectReader.h"
#include "Models/Json/JsonObjectWriter.h"

namespace corvantile {

// Both keys use the required readers, unlike the optional list of a pull page.
PushItemsRequest PushItemsRequest::fromJson(const QJsonValue& value) {
    const JsonObjectReader r(value);
    return PushItemsRequest{
        .resource = r.string(QStringLiteral("resource")),
        .changes = r.array<ItemPayloadDTO>(QStringLiteral("changes")),
    };
}

QJsonObject PushItemsRequest::toJson() const {
    JsonObjectWriter w;
    w.string(QStringLiteral("resource"), resource).array(QStringLiteral("changes"), changes);
    return w.object();
}

}  // namespace corvantile
