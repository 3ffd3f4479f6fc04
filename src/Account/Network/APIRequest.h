#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <optional>
#include <utility>

namespace corvantile {

// A request as the client builds it, before it is handed to the network
// layer: address, method, header fields in the order they were set, body.
struct APIRequest {
    QUrl url;
    QByteArray method;
    QList<std::pair<QString, QString>> headers;
    std::optional<QByteArray> body;
    // No data for this long fails the transfer (the session may set less).
    qint64 timeoutMs = 30'000;

    // Sets a header field; a field of the same name (in any letter case) is
    // replaced where it stands.
    void setHeader(const QString& name, const QString& value);
    std::optional<QString> header(const QString& name) const;

    // A header value as it may go on the wire: line breaks and NUL never
    // belong in one (a value taken from an answer, the keyring or the
    // environment could otherwise end the header early and add lines of its
    // own).
    static QByteArray fieldValue(const QString& value);
};

}  // namespace corvantile
