#pragma once

#include "Account/Network/APIClient.h"
#include "Account/Network/APITransportError.h"
#include "Account/Sync/SyncError.h"
#include "Models/Json/JsonCoding.h"
#include "Platform/SystemLog.h"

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
// (40000), a row or key the server does not have or take (10011, 10014,
// 10015, 10016) or an image over the server's limit (10012). Such a change
// is set aside: its row is marked clean without a version, stays on this
// device and goes out again once it changes here. It no longer holds back
// the rows after it. A checksum refusal (10013) is not among them: the image
// goes up again after the rows, and the row may be taken then.
bool refusesChangeForGood(qint64 code);

// Whether a refused push request would be refused again however often it is
// sent: too large for the server (HTTP 413, whatever the body says), or its
// content refused as invalid (40000 with HTTP 200, 400 or 422). A missing
// route (404, 405), an expired session, a busy or failing server and a
// transport failure say nothing about the changes it carried. A request of
// several changes is split; a single change is set aside.
bool refusesRequestForGood(const std::exception_ptr& error);

// The log text of such a refusal: "code=<sanitised code> status=<HTTP status>".
QString requestRefusalLogText(const std::exception_ptr& error);

// One pull page of `resource` after `since`, asking for at most `*limit` rows.
// An answer larger than the client takes in is asked again for half as many
// rows, down to one; `*limit` keeps the count that was answered, for the
// pages after it. Logs "<logName> pull smaller-page resource=<resource>
// limit=<n>" for each smaller request. Every other failure is thrown as the
// request threw it.
template <JsonDecodable Page>
QCoro::Task<Page> pullPageWithin(APIClient& client, QString resource, qint64 since, int* limit,
                                 QString logName, std::stop_token stop) {
    for (;;) {
        checkCancellation(stop);
        const QString path = syncPullPath(resource, since, *limit);
        const APIClient::HeaderList noHeaders;
        std::optional<Page> page;
        try {
            page = co_await client.performRequest<Page>(path, QStringLiteral("GET"),
                                                        APIClient::AuthMode::bearer, std::nullopt,
                                                        noHeaders, true, stop);
        } catch (const APITransportError& error) {
            if (!error.answerTooLarge() || *limit <= 1) throw;
        }
        checkCancellation(stop);
        if (page) co_return std::move(*page);
        *limit = std::max(1, *limit / 2);
        SystemLog::log(QStringLiteral("%1 pull smaller-page resource=%2 limit=%3")
                           .arg(logName, resource)
                           .arg(*limit));
    }
}

}  // namespace corvantile
