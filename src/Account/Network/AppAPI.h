#pragma once

#include "Account/Network/LatestVersionDTO.h"

#include <QCoro/QCoroTask>

namespace corvantile {

class APIClient;

// The question for the newest published version. Callers pass the platform
// "linux". Throws what the client throws, unchanged.
class AppAPI {
public:
    AppAPI() = delete;

    // GET "app/latest-version?platform=" + the platform as given (not escaped),
    // without credentials.
    static QCoro::Task<LatestVersionDTO> latestVersion(QString platform, APIClient& client);
};

}  // namespace corvantile
