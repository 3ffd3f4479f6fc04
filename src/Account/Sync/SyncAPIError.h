#pragma once

#include "Account/Network/ServerRefusal.h"
#include "Account/Sync/SyncErrorCode.h"

namespace corvantile {

// A sync request that the server refused. Its text form is
// "SyncAPIError(code=<raw>, http=<status>, trace=<masked>)"; the message is
// shown to the user when it is not empty.
class SyncAPIError : public ServerRefusal {
public:
    SyncAPIError(qint64 rawCode, QString message, std::optional<QString> traceId, qint64 httpStatus)
        : ServerRefusal("SyncAPIError", rawCode, std::move(message), std::move(traceId),
                        httpStatus) {}

    // The recognised code; none for a number the client does not know.
    std::optional<SyncErrorCode> code() const { return syncErrorCodeFromRaw(rawCode()); }

    bool operator==(const SyncAPIError& other) const { return sameAs(other); }
};

}  // namespace corvantile
