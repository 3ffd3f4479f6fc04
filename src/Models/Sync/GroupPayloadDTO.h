/*
 * Declares one group change in a push, converted through the field table in GroupPayloadDTO.cpp.
 */
#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

namespace corvantile {

// One group change that a push sends.
struct GroupPayloadDTO {
    // Sent as "client_op_id". It is the only field GroupRecordDTO lacks, and that type carries
    // version in its place.
    QString clientOpId;
    QString groupId;
    QString name;
    std::optional<QString> colorHex;
    qint64 sortOrder = 0;
    bool isSystem = false;
    std::optional<QString> lastModifiedDeviceId;
    qint64 lastModifiedAt = 0;
    bool isDeleted = false;
    std::optional<qint64> deletedAt;

    static GroupPayloadDTO fromJson(const QJsonValue& value);
    QJsonObject toJson() const;
};

}  // namespace corvantile
