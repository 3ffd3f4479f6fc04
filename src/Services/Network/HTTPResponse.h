#pragma once

#include <QByteArray>
#include <QList>

#include <optional>
#include <utility>

namespace corvantile {

// An HTTP answer as it arrived: status, header fields and body.
struct HTTPResponse {
    int statusCode = 0;
    QList<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;
    // The body grew past the limit the caller set and the transfer was
    // stopped there; `body` is then empty.
    bool bodyLimitExceeded = false;

    // The value of a header field, matched without regard to case.
    std::optional<QByteArray> header(const QByteArray& name) const;
};

}  // namespace corvantile
