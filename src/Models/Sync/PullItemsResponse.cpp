#include "Models/Sync/PullItemsResponse.h"

#include "Models/Json/JsonObjectReader.h"
#include "Models/Json/JsonObjectWriter.h"

#include <QJsonArray>
#include <QtConcurrent/QtConcurrentMap>

#include <atomic>
#include <numeric>
#include <optional>

namespace corvantile {

namespace {

// A page holds up to 500 records, each with a thumbnail of tens of kilobytes
// whose text is copied out of the parsed document: the records are read on
// several threads. Should any of them fail, the one-by-one reading runs and
// throws the error naming the first failing record.
QList<ItemRecordDTO> pageItems(const JsonObjectReader& r) {
    const QString key = QStringLiteral("items");
    const QJsonValue value = r.json().value(key);
    if (!value.isArray() || value.toArray().size() < 2)
        return r.optionalArray<ItemRecordDTO>(key).value_or(QList<ItemRecordDTO>{});
    const QJsonArray elements = value.toArray();
    QList<qsizetype> indexes(elements.size());
    std::iota(indexes.begin(), indexes.end(), qsizetype(0));
    std::atomic<bool> failed{false};
    auto read = [&elements, &failed](qsizetype i) -> std::optional<ItemRecordDTO> {
        if (failed.load(std::memory_order_relaxed)) return std::nullopt;
        try {
            return ItemRecordDTO::fromJson(elements.at(i));
        } catch (...) {
            failed = true;
            return std::nullopt;
        }
    };
    const QList<std::optional<ItemRecordDTO>> records_ =
        QtConcurrent::blockingMapped<QList<std::optional<ItemRecordDTO>>>(indexes, read);
    if (failed) return r.optionalArray<ItemRecordDTO>(key).value_or(QList<ItemRecordDTO>{});
    QList<ItemRecordDTO> records;
    records.reserve(records_.size());
    for (const std::optional<ItemRecordDTO>& record : records_) records.append(*record);
    return records;
}

}  // namespace

PullItemsResponse PullItemsResponse::fromJson(const QJsonValue& value) {
    const JsonObjectReader r(value);
    return PullItemsResponse{
        .resource = r.string(QStringLiteral("resource")),
        .items = pageItems(r),
        .nextCursor = r.int64(QStringLiteral("next_cursor")),
        .hasMore = r.boolean(QStringLiteral("has_more")),
    };
}

QJsonObject PullItemsResponse::toJson() const {
    JsonObjectWriter w;
    w.string(QStringLiteral("resource"), resource)
        .array(QStringLiteral("items"), items)
        .int64(QStringLiteral("next_cursor"), nextCursor)
        .boolean(QStringLiteral("has_more"), hasMore);
    return w.object();
}

}  // namespace corvantile
