#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

namespace corvantile {

// The answer to an image upload; every field is required.
struct BlobUploadResponseDTO {
    QString itemId;
    qint64 size = 0;
    QString etag;
    qint64 version = 0;
    qint64 storedAt = 0;

    static BlobUploadResponseDTO fromJson(const QJsonValue& value);
    QJsonObject toJson() const;
};

}  // namespace corvantile
