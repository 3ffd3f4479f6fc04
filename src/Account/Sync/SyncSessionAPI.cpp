/*
 * Sends the two sync-session requests through the shared API client. Each is a bodiless,
 * bearer-authenticated POST, and its decoded answer or its error goes straight back to the caller.
 */
#include "Account/Sync/SyncSessionAPI.h"

#include "Account/Network/APIClient.h"

namespace corvantile {

QCoro::Task<SyncSessionStartResponse> SyncSessionAPI::startSyncSession(APIClient& client,
                                                                       std::stop_token stop) {
    // Neither request adds headers of its own or sends a body (std::nullopt). The stop token is
    // handed to the client, so stopping it ends the request.
    const APIClient::HeaderList noHeaders;
    co_return co_await client.performRequest<SyncSessionStartResponse>(
        QStringLiteral("sync/session/start"), QStringLiteral("POST"), APIClient::AuthMode::bearer,
        std::nullopt, noHeaders, true, stop);
}

QCoro::Task<SyncSessionEndResponse> SyncSessionAPI::endSyncSession(APIClient& client,
                                                                   std::stop_token stop) {
    const APIClient::HeaderList noHeaders;
    co_return co_await client.performRequest<SyncSessionEndResponse>(
        QStringLiteral("sync/session/end"), QStringLiteral("POST"), APIClient::AuthMode::bearer,
        std::nullopt, noHeaders, true, stop);
}

}  // namespace corvantile
