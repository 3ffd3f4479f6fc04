#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

namespace corvantile {

// The client's heartbeat: {"type":"ping","client_time":<ms since 1970>}.
// Only ever encoded.
struct RealtimePingMessage {
    QString type = QStringLiteral("ping");
    qint64 clientTime = 0;

    // A ping stamped with a wall-clock time in milliseconds since 1970.
    static RealtimePingMessage at(qint64 nowMs) { return RealtimePingMessage{.clientTime = nowMs}; }

    QJsonObject toJson() const;
    // Compact JSON, sent as the UTF-8 text of one text frame.
    QString encoded() const;
};

}  // namespace corvantile
