/*
 * Builds SyncError values. The private constructor fixes the kind and the what() text, and each
 * named factory adds only the payload its case carries, leaving the other optionals empty. The
 * what() text is composed once at construction from caseName, so the pointer it returns stays
 * valid for the life of the error object and never contains a server message.
 */
#include "Account/Sync/SyncError.h"

namespace corvantile {

namespace {

// Maps each Kind to the spelling used after "SyncError." in what(). A value outside the enum falls
// through the switch to "unknown", the same text that Kind::unknown produces.
const char* caseName(SyncError::Kind kind) {
    switch (kind) {
        case SyncError::Kind::rateLimited:
            return "rateLimited";
        case SyncError::Kind::serverError:
            return "serverError";
        case SyncError::Kind::transport:
            return "transport";
        case SyncError::Kind::unknown:
            return "unknown";
        case SyncError::Kind::resourceNotFound:
            return "resourceNotFound";
        case SyncError::Kind::blobTooLarge:
            return "blobTooLarge";
        case SyncError::Kind::checksumMismatch:
            return "checksumMismatch";
        case SyncError::Kind::idConflict:
            return "idConflict";
        case SyncError::Kind::systemGroupForbidden:
            return "systemGroupForbidden";
        case SyncError::Kind::unknownSettingKey:
            return "unknownSettingKey";
        case SyncError::Kind::clientVersionRequired:
            return "clientVersionRequired";
        case SyncError::Kind::unauthorized:
            return "unauthorized";
        case SyncError::Kind::forbidden:
            return "forbidden";
    }
    return "unknown";
}

}  // namespace

SyncError::SyncError(Kind kind)
    : m_kind(kind), m_what(std::string("SyncError.") + caseName(kind)) {}

SyncError SyncError::rateLimited(std::optional<double> retryAfterSeconds) {
    SyncError error(Kind::rateLimited);
    error.m_retryAfter = retryAfterSeconds;
    return error;
}

SyncError SyncError::serverError(SyncAPIError apiError) {
    SyncError error(Kind::serverError);
    error.m_apiError = std::move(apiError);
    return error;
}

SyncError SyncError::transport(std::exception_ptr underlying) {
    SyncError error(Kind::transport);
    error.m_transport = std::move(underlying);
    return error;
}

SyncError SyncError::unknown(SyncAPIError apiError) {
    SyncError error(Kind::unknown);
    error.m_apiError = std::move(apiError);
    return error;
}

// Attaches no payload, so retryAfter(), apiError() and transportError() stay empty. Passing a
// payload kind such as rateLimited yields that kind with its payload missing.
SyncError SyncError::of(Kind kind) {
    return SyncError(kind);
}

}  // namespace corvantile
