#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <memory>
#include <optional>
#include <utility>

class QIODevice;

namespace corvantile::server {

// What the local server sends back: status, header fields and body.
struct ContractResponse {
    int status = 200;
    QList<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;
    // The rest of the body, read from an open file as the answer goes out:
    // a picture of 64 MiB is never held whole to be sent. Written only by
    // the HTTP connection (a copy of the answer shares the file).
    std::shared_ptr<QIODevice> bodyFile;
    qint64 bodyFileBytes = 0;

    qint64 bodySize() const { return body.size() + bodyFileBytes; }

    // The server's JSON envelope {"code", "message", "data"?, "trace_id"}; a
    // data of undefined is left out. Without a trace id a new one is made.
    static ContractResponse envelope(qint64 code, const QString& message,
                                     const QJsonValue& data = QJsonValue(QJsonValue::Undefined),
                                     int status = 200,
                                     std::optional<QString> traceId = std::nullopt);
    static ContractResponse success(const QJsonValue& data);
    static ContractResponse bytes(int status, QByteArray body, QByteArray contentType);
};

}  // namespace corvantile::server
