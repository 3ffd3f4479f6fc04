#pragma once

#include "Models/Sync/PushSettingChangeDTO.h"
#include "Models/Sync/SettingPayloadDTO.h"
#include "Models/Sync/SettingRow.h"
#include "Models/Sync/SyncAckDTO.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QString>

#include <stop_token>

namespace corvantile {

class APIClient;
class Clock;
class ClipboardPersisting;

// Moves the synchronised setting rows of one user between the local store
// and the server: the push sends the user's dirty rows in batches and
// settles them from the acknowledgements; the pull pages through the
// server's changes from the stored cursor. Only the rows of the user it is
// given are read or written; the privacy password's hash never leaves the
// device (the store neither hands it out for a push nor takes it from a pull).
//
// Keeps no state between calls. Runs its network waits on the GUI thread and
// every store call on a worker. A stop request ends the operation before the
// next request or after the current answer with CancellationError, and aborts
// a running request.
class SettingsSyncCoordinator {
public:
    static constexpr int pageSize = 500;
    static constexpr qint64 rowsPerRequest = 100;
    static constexpr int maxRequests = 10;
    // The code of an acknowledgement that refuses a key the server does not know.
    static constexpr qint64 unknownSettingKeyCode = 10016;
    // At most this many characters of a server's key reach the log.
    static constexpr qsizetype loggedKeyLength = 64;
    static const QString resource;

    // The store, the client and the clock must outlive the coordinator.
    SettingsSyncCoordinator(ClipboardPersisting& persistence, APIClient& apiClient, Clock& clock);

    QCoro::Task<> executeSettingsPull(QString userId, std::stop_token stop = {});
    QCoro::Task<> executeSettingsPush(QString userId, QString deviceId, std::stop_token stop = {});

    // The change sent for one dirty row; `nowMs` stands in for a missing
    // change time (the operation id then ends in ":0").
    static PushSettingChangeDTO settingChange(const SettingRow& row, const QString& userId,
                                              const QString& deviceId, qint64 nowMs);
    // The clean local row of the user that a pulled setting becomes.
    static SettingRow localSetting(const SettingPayloadDTO& setting, const QString& userId);
    // A key as the server sent it, safe for one log line: printable ASCII
    // only (every other character as "?"), at most 64 characters.
    static QString loggableKey(const QString& key);

private:
    // Settles the acks of one request in one store write: "accepted" and
    // "conflict" with their version, a refusal for good of a row the request
    // carried without one (set aside).
    QCoro::Task<> handleSettingPushAcks(QList<SyncAckDTO> acks, QString userId,
                                        QHash<QString, std::optional<qint64>> pushedAt);

    ClipboardPersisting& m_persistence;
    APIClient& m_apiClient;
    Clock& m_clock;
};

}  // namespace corvantile
