#pragma once

#include "Platform/Database/Row.h"
#include "Platform/Database/SqlValue.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace corvantile {

// One setting of one user (table "app_settings"), identified by (userId, key).
// The value is the setting's own text form ("1"/"0", decimal, JSON, a
// retention level's stored form).
struct SettingRow {
    static QString tableName() { return QStringLiteral("app_settings"); }
    // The 9 column names in field order (the order of columnValues()).
    static const QStringList& columnNames();

    QString userId;
    QString key;
    std::optional<QString> value;
    std::optional<QString> lastModifiedDeviceId;
    std::optional<qint64> lastModifiedAt;
    qint64 dirty = 0;
    qint64 isDeleted = 0;
    std::optional<qint64> deletedAt;
    qint64 remoteVersion = 0;

    // Strict decoding; throws RecordDecodingError.
    static SettingRow fromRow(const db::Row& row);
    std::vector<db::SqlValue> columnValues() const;
};

}  // namespace corvantile
