#pragma once

#include "Account/Sync/SyncAPIError.h"

#include <exception>
#include <optional>
#include <string>

namespace corvantile {

// The error that the sync coordinators throw.
class SyncError : public std::exception {
public:
    enum class Kind {
        rateLimited,  // retryAfter(): the wait the server asked for, if any
        serverError,  // apiError(): the refusal
        transport,    // transportError(): the failure underneath
        unknown,      // apiError(): a refusal with a code of no case
        resourceNotFound,
        blobTooLarge,
        checksumMismatch,
        idConflict,
        systemGroupForbidden,
        unknownSettingKey,
        clientVersionRequired,
        unauthorized,
        forbidden,
    };

    static SyncError rateLimited(std::optional<double> retryAfterSeconds);
    static SyncError serverError(SyncAPIError error);
    static SyncError transport(std::exception_ptr error);
    static SyncError unknown(SyncAPIError error);
    // One of the cases without a payload.
    static SyncError of(Kind kind);

    Kind kind() const { return m_kind; }
    const std::optional<double>& retryAfter() const { return m_retryAfter; }
    const std::optional<SyncAPIError>& apiError() const { return m_apiError; }
    std::exception_ptr transportError() const { return m_transport; }

    // "SyncError." + the case name; never a message or a trace id.
    const char* what() const noexcept override { return m_what.c_str(); }

private:
    explicit SyncError(Kind kind);

    Kind m_kind;
    std::optional<double> m_retryAfter;
    std::optional<SyncAPIError> m_apiError;
    std::exception_ptr m_transport;
    std::string m_what;
};

}  // namespace corvantile
