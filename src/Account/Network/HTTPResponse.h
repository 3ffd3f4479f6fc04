#pragma once

#include <QByteArray>
#include <QList>
#include <QSharedPointer>

#include <optional>
#include <utility>

namespace corvantile {

// An HTTP answer as it arrived: status, header fields and body.
struct HTTPResponse {
    int statusCode = 0;
    QList<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;
    // Set when `body` is not a copy but a view of the network layer's own
    // buffer (a large answer that is only decoded, never kept): the view is
    // valid only while this share of the buffer is held, so the two travel
    // together and `body` is never kept apart from it.
    QSharedPointer<char> bodyBuffer;
    // The body grew past the limit the caller set and the transfer was
    // stopped there; `body` is then empty.
    bool bodyLimitExceeded = false;

    // The value of a header field, matched without regard to case.
    std::optional<QByteArray> header(const QByteArray& name) const;
};

}  // namespace corvantile
