#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrlQuery>

#include <optional>
#include <utility>

namespace corvantile::server {

// One request as the local server received it, copied out of the HTTP layer.
struct ContractRequest {
    QByteArray method;  // "GET", "POST", ...
    QString path;       // the whole path, "/api/v1/sync/pull"
    QString route;      // the path below "/api/v1/", without the query: "sync/pull"
    QUrlQuery query;
    QList<std::pair<QByteArray, QByteArray>> headers;  // as sent, in order
    QByteArray body;
    bool isWebSocketUpgrade = false;

    // A header's value, matched without regard to case.
    std::optional<QByteArray> header(const QByteArray& name) const;
    // The header names, as sent.
    QList<QByteArray> headerNames() const;
};

}  // namespace corvantile::server
