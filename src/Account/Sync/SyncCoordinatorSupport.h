#pragma once

#include "Account/Network/APIClient.h"
#include "Account/Network/APITransportError.h"
#include "Account/Sync/SyncError.h"
#include "Models/Json/JsonCoding.h"
#include "Platform/SystemLog.h"
#include "Services/CaptureLimits.h"

#include <QString>

#include <QCoro/QCoroTask>

#include <algorithm>
#include <exception>
#include <optional>
#include <stop_token>

namespace corvantile {

// What the item, group and settings coordinators share.

// Throws CancellationError once the cycle asked to stop.
void checkCancellation(const std::stop_token& stop);

// "sync/pull?resource=<resource>&since=<since>&limit=<limit>".
QString syncPullPath(const QString& resource, qint64 since, int limit);

// A server that asks for more pages without moving its cursor would be asked
// the same page for ever: the pull ends with this error instead.
SyncError stuckPullCursorError();

// Posts syncDidApplyRemoteChanges for the user and resource.
void postRemoteChangesApplied(const QString& userId, const QString& resource);

// Whether an acknowledgement's error code refuses the change for good, so
// that sending it again as it stands gets the same answer: an invalid change
// (40000), an image over the server's limit (10012), an id taken by another
// row (10014), a system group (10015) or a setting key the server does not
// keep (10016). Such a change is set aside: its row is marked clean without a
// version, stays on this device and goes out again once it changes here.
// Every other code may pass by waiting and keeps the row dirty: a row the
// server does not find (10011; an item whose new group goes up after it), a
// checksum refusal (10013), a busy server, a rate limit, a code this client
// does not know.
bool refusesChangeForGood(qint64 code);

// What a push request refused as a whole says about the changes it carried.
enum class RequestRefusal {
    // Nothing: a missing route (404, 405), an expired session, a busy or
    // failing server, a transport failure. The push ends with it.
    notAboutTheChanges,
    // Too large for the server, in its own words: HTTP 413 with its
    // envelope.
    tooLarge,
    // Too large for something on the way (a proxy, a gateway in front of the
    // server): HTTP 413 with a page that is no envelope of the server's. It
    // says nothing of what the server takes, so it never sets a row aside;
    // behind a proxy that refuses a body over its limit, it comes back at
    // every push until the proxy takes larger bodies.
    tooLargeOnTheWay,
    // Its content refused as invalid: 40000 with HTTP 200, 400 or 422.
    invalid,
};
RequestRefusal requestRefusalOf(const std::exception_ptr& error);

// The log text of such a refusal: "code=<sanitised code> status=<HTTP status>".
QString requestRefusalLogText(const std::exception_ptr& error);

// The most a pull page of one row may measure: the largest row this program
// itself pushes, a text of CaptureLimits::maxTextBytes, as the server writes
// it in JSON (a byte of text grows to at most six, "\u001f"), with room for
// the rest of its record and the envelope. Only a row larger than this fails
// the pull.
inline constexpr qint64 largestRowAnswerBytes =
    CaptureLimits::maxTextBytes * 6 + qint64(1024) * 1024;

// One pull page of `resource` after `since`, asking for at most `*limit` rows.
// An answer larger than the client takes in for a page of several rows
// (APIClient::syncAnswerLimitBytes) is asked again for half as many rows,
// down to one, whose answer may be as large as largestRowAnswerBytes. Once a
// page is taken, `*limit` becomes the count for the next one: twice the count
// answered, up to `firstLimit`, so that one very large row does not leave the
// rest of the pull on pages of a few rows. Logs
// "<logName> pull smaller-page resource=<resource> limit=<n>" for each
// smaller request, and "<logName> pull row-too-large resource=<resource>
// since=<since>" before it throws for a single row larger than that. Every
// other failure is thrown as the request threw it.
template <JsonDecodable Page>
QCoro::Task<Page> pullPageWithin(APIClient& client, QString resource, qint64 since, int* limit,
                                 int firstLimit, QString logName, std::stop_token stop) {
    for (;;) {
        checkCancellation(stop);
        const QString path = syncPullPath(resource, since, *limit);
        const APIClient::HeaderList noHeaders;
        const std::optional<qint64> answerLimit =
            *limit == 1 ? std::optional<qint64>(largestRowAnswerBytes) : std::nullopt;
        std::optional<Page> page;
        try {
            page = co_await client.performRequest<Page>(path, QStringLiteral("GET"),
                                                        APIClient::AuthMode::bearer, std::nullopt,
                                                        noHeaders, true, stop, answerLimit);
        } catch (const APITransportError& error) {
            if (!error.answerTooLarge()) throw;
            if (*limit <= 1) {
                SystemLog::log(QStringLiteral("%1 pull row-too-large resource=%2 since=%3")
                                   .arg(logName, resource)
                                   .arg(since));
                throw;
            }
        }
        checkCancellation(stop);
        if (page) {
            *limit = std::min(firstLimit, *limit * 2);
            co_return std::move(*page);
        }
        *limit = std::max(1, *limit / 2);
        SystemLog::log(QStringLiteral("%1 pull smaller-page resource=%2 limit=%3")
                           .arg(logName, resource)
                           .arg(*limit));
    }
}

}  // namespace corvantile
