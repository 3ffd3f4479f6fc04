/*
 * Asks the server for the newest version on a platform, without credentials or extra headers, and
 * returns the decoded data.
 */
#include "Account/Network/AppAPI.h"

#include "Account/Network/APIClient.h"

namespace corvantile {

QCoro::Task<LatestVersionDTO> AppAPI::latestVersion(QString platform, APIClient& client) {
    // Named first (docs/coroutines.md).
    const QString path = QStringLiteral("app/latest-version?platform=") + platform;
    const APIClient::HeaderList noHeaders;
    co_return co_await client.performRequest<LatestVersionDTO>(
        path, QStringLiteral("GET"), APIClient::AuthMode::none, std::nullopt, noHeaders, true);
}

}  // namespace corvantile
