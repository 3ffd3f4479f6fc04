#pragma once

#include "Account/Network/APIClient.h"
#include "support/AwaitTask.h"
#include "support/RawJsonRecord.h"

namespace corvantile::test {

// Sends one more request through `client`, on a route that nothing answers
// but with a refusal, and waits for that refusal. The client hands its
// requests to the server in the order they were made, so a test that shows
// the client sent nothing more waits for this instead of sleeping for a
// guessed while.
inline void passEarlierRequests(APIClient& client) {
    try {
        awaitTask(client.performRequest<RawJsonRecord>(QStringLiteral("request-witness"), "GET",
                                                       APIClient::AuthMode::none, std::nullopt, {},
                                                       false));
    } catch (const TaskTimedOut&) {
        throw;
    } catch (const std::exception&) {
        // The refusal is the answer waited for.
    }
}

}  // namespace corvantile::test
