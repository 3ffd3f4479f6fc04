#include "Account/Network/AppAPI.h"

#include "Account/Network/APIClient.h"

namespace corvantile {

QCoro::Task<LatestVersionDTO> AppAPI::latestVersion(QString platform, APIClient& client) {
    co_return co_await client.performRequest<LatestVersionDTO>(
        QStringLiteral("app/latest-version?platform=") + platform, QStringLiteral("GET"),
        APIClient::AuthMode::none, std::nullopt, {}, true);
}

}  // namespace corvantile
