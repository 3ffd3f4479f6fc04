#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

namespace corvantile {

// The data of the answer to "sync/session/start". Every key is required; a
// status other than the three below fails the read.
struct SyncSessionStartResponse {
    enum class Status {
        started,   // the session is open: the cycle goes on
        syncing,   // a sync of this account already runs
        cooldown,  // this device has to wait
    };

    QString deviceId;
    Status status = Status::started;
    qint64 syncStartAt = 0;
    // The wait the server suggests; read, never acted on: the next trigger
    // decides when the next attempt runs.
    qint64 retryAfterMs = 0;

    static SyncSessionStartResponse fromJson(const QJsonValue& value);
    QJsonObject toJson() const;

    static QString statusText(Status status);
};

}  // namespace corvantile
