/*
 * Declares one item change in a push, converted through the field table in ItemPayloadDTO.cpp.
 */
#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

namespace corvantile {

// One item change that a push sends.
struct ItemPayloadDTO {
    // Has no counterpart in ItemRecordDTO, which carries user_id, the blob fields and version
    // instead.
    QString clientOpId;
    QString itemId;
    QString groupId;
    QString contentType;
    std::optional<QString> textContent;
    std::optional<QString> thumbnailB64;
    std::optional<QString> sourceFileName;
    std::optional<QString> sourceAppBundleId;
    qint64 visibilityType = 0;
    qint64 sortOrder = 0;
    std::optional<QString> createdDeviceOs;
    std::optional<QString> createdDeviceId;
    std::optional<QString> lastModifiedDeviceOs;
    // A plain QString here, while ItemRecordDTO holds the same key as optional.
    QString lastModifiedDeviceId;
    qint64 lastModifiedAt = 0;
    bool isDeleted = false;
    std::optional<qint64> deletedAt;

    static ItemPayloadDTO fromJson(const QJsonValue& value);
    QJsonObject toJson() const;
};

}  // namespace corvantile
