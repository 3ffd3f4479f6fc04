#pragma once

#include "Platform/Database/Row.h"
#include "Platform/Database/SqlValue.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace corvantile {

// A group of items (table "groups"): the temporary group or a custom one.
struct ClipboardGroup {
    // Column names for queries. There is deliberately no constant for "color":
    // the store never filters or orders by it.
    struct Columns {
        static constexpr const char* id = "id";
        static constexpr const char* userId = "user_id";
        static constexpr const char* name = "name";
        static constexpr const char* isSystem = "is_system";
        static constexpr const char* sortOrder = "sort_order";
        static constexpr const char* createdAt = "created_at";
        static constexpr const char* lastModifiedAt = "last_modified_at";
        static constexpr const char* lastModifiedDeviceId = "last_modified_device_id";
        static constexpr const char* dirty = "dirty";
        static constexpr const char* isDeleted = "is_deleted";
        static constexpr const char* deletedAt = "deleted_at";
        static constexpr const char* remoteVersion = "remote_version";
    };

    static QString tableName() { return QStringLiteral("groups"); }
    // All 13 column names in field order ("color" included): the order of
    // columnValues().
    static const QStringList& columnNames();

    QString id;
    QString userId;
    QString name;
    bool isSystem = false;
    qint64 sortOrder = 0;
    qint64 createdAt = 0;
    std::optional<QString> color;
    std::optional<qint64> lastModifiedAt;
    std::optional<QString> lastModifiedDeviceId;
    qint64 dirty = 0;
    qint64 isDeleted = 0;
    std::optional<qint64> deletedAt;
    qint64 remoteVersion = 0;

    // Strict decoding; throws RecordDecodingError.
    static ClipboardGroup fromRow(const db::Row& row);
    std::vector<db::SqlValue> columnValues() const;

    bool operator==(const ClipboardGroup& other) const = default;

    // The temporary group's id, alike in every account and on every device:
    // UUID v5 of "system_temporary" in namespace
    // 6c0d5e2a-8d4f-4f7c-b1a5-8c3d2e1f0a99 (937e8e03-8e2d-5986-9902-0c5e5803224a).
    static const QString& systemTemporaryId();
    // The palette new groups take their colour from, in order.
    static const QStringList& availableColors();
};

}  // namespace corvantile
