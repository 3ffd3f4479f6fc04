/*
 * Converts one page of an item pull between JSON and PullItemsResponse. Each row goes through
 * ItemRecordDTO, and the page's cursor and has_more use the required readers.
 */
#include "Models/Sync/PullItemsResponse.h"

#include "Models/Json/JsonObjectReader.h"
#include "Models/Json/JsonObjectWriter.h"

namespace corvantile {

// The list is read with optionalArray, and value_or turns an absent result into an empty list. The
// page then still yields next_cursor and has_more.
PullItemsResponse PullItemsResponse::fromJson(const QJsonValue& value) {
    const JsonObjectReader r(value);
    return PullItemsResponse{
        .resource = r.string(QStringLiteral("resource")),
        .items = r.optionalArray<ItemRecordDTO>(QStringLiteral("items"))
                     .value_or(QList<ItemRecordDTO>{}),
        .nextCursor = r.int64(QStringLiteral("next_cursor")),
        .hasMore = r.boolean(QStringLiteral("has_more")),
    };
}

// Always writes "items", even when the list is empty.
QJsonObject PullItemsResponse::toJson() const {
    JsonObjectWriter w;
    w.string(QStringLiteral("resource"), resource)
        .array(QStringLiteral("items"), items)
        .int64(QStringLiteral("next_cursor"), nextCursor)
        .boolean(QStringLiteral("has_more"), hasMore);
    return w.object();
}

}  // namespace corvantile
