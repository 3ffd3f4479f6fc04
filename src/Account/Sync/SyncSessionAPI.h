#pragma once

#include "Models/Sync/SyncSessionEndResponse.h"
#include "Models/Sync/SyncSessionStartResponse.h"

#include <QCoro/QCoroTask>

#include <stop_token>

namespace corvantile {

class APIClient;

// The two requests that frame every sync cycle. Both are POSTs with the
// session's bearer headers and no body ("X-Device-Id" is the only place they
// name the device), and may renew the access token once. They throw what the
// client throws, unchanged: AuthAPIError for a refusal, decodeFailed for an
// answer that misses a key or carries an unknown status, URLError for a
// transfer failure, CancellationError once `stop` ended the request.
class SyncSessionAPI {
public:
    SyncSessionAPI() = delete;

    // POST "sync/session/start".
    static QCoro::Task<SyncSessionStartResponse> startSyncSession(APIClient& client,
                                                                  std::stop_token stop = {});
    // POST "sync/session/end"; the answer must decode but is not used.
    static QCoro::Task<SyncSessionEndResponse> endSyncSession(APIClient& client,
                                                              std::stop_token stop = {});
};

}  // namespace corvantile
