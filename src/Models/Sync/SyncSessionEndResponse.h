#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

namespace corvantile {

// The data of the answer to "sync/session/end"; both keys are required.
struct SyncSessionEndResponse {
    QString deviceId;
    qint64 syncEndAt = 0;

    static SyncSessionEndResponse fromJson(const QJsonValue& value);
    QJsonObject toJson() const;
};

}  // namespace corvantile
