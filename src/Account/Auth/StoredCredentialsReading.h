#pragma once

#include <QString>

#include <optional>

namespace corvantile {

// The user of the session kept from the last run, read once while the app
// model is created so that the history store starts on that user before the
// account service has restored the session. The credentials store is the one
// production implementation.
class StoredCredentialsReading {
public:
    virtual ~StoredCredentialsReading() = default;

    // The stored session's user id; nothing when no session is stored.
    // Throws when the secret store cannot be read.
    virtual std::optional<QString> storedUserId() const = 0;
};

}  // namespace corvantile
