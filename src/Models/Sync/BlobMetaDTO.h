#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

namespace corvantile {

// The full-size image the server stores for an item (inside ItemRecordDTO).
struct BlobMetaDTO {
    qint64 size = 0;
    QString sha256;
    QString etag;
    std::optional<QString> sourceAppBundleId;
    std::optional<qint64> originalImageWidth;
    std::optional<qint64> originalImageHeight;
    std::optional<qint64> originalImageByteCount;

    static BlobMetaDTO fromJson(const QJsonValue& value);
    QJsonObject toJson() const;
};

}  // namespace corvantile
