/*
 * Converts one page of a group pull between JSON and PullGroupsResponse. Each row goes through
 * GroupRecordDTO, and the page's cursor and has_more use the required readers.
 */
#include "Models/Sync/PullGroupsResponse.h"

#include "Models/Json/JsonObjectReader.h"
#include "Models/Json/JsonObjectWriter.h"

namespace corvantile {

// The list is read with optionalArray, and value_or turns an absent result into an empty list. The
// page then still yields next_cursor and has_more.
PullGroupsResponse PullGroupsResponse::fromJson(const QJsonValue& value) {
    const JsonObjectReader r(value);
    return PullGroupsResponse{
        .resource = r.string(QStringLiteral("resource")),
        .groups = r.optionalArray<GroupRecordDTO>(QStringLiteral("groups"))
                      .value_or(QList<GroupRecordDTO>{}),
        .nextCursor = r.int64(QStringLiteral("next_cursor")),
        .hasMore = r.boolean(QStringLiteral("has_more")),
    };
}

// Always writes "groups", even when the list is empty.
QJsonObject PullGroupsResponse::toJson() const {
    JsonObjectWriter w;
    w.string(QStringLiteral("resource"), resource)
        .array(QStringLiteral("groups"), groups)
        .int64(QStringLiteral("next_cursor"), nextCursor)
        .boolean(QStringLiteral("has_more"), hasMore);
    return w.object();
}

}  // namespace corvantile
