#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

namespace corvantile {

// One group as the server holds it (group pull pages).
struct GroupRecordDTO {
    QString groupId;
    QString name;
    std::optional<QString> colorHex;
    qint64 sortOrder = 0;
    bool isSystem = false;
    std::optional<QString> lastModifiedDeviceId;
    qint64 lastModifiedAt = 0;
    bool isDeleted = false;
    std::optional<qint64> deletedAt;
    qint64 version = 0;

    static GroupRecordDTO fromJson(const QJsonValue& value);
    QJsonObject toJson() const;
};

}  // namespace corvantile
