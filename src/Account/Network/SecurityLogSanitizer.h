#pragma once

#include <QString>

#include <exception>

namespace corvantile {

// The only forms in which errors and request paths reach the system log: a
// short code per error, and a path without its query. Neither ever holds a
// message, a token, a trace id or a query value.
class SecurityLogSanitizer {
public:
    SecurityLogSanitizer() = delete;

    // "url-<code>" for a transfer failure, "auth-<raw code>" for a refusal of
    // the server, "sync-<raw code>" for a refused sync request, the transport
    // error's own code, the fixed name of another error of ours
    // ("KeychainError", "SecretStoreError", ...), else "unknown".
    static QString errorCode(const std::exception& error);
    // The same for a caught exception of any type (non-standard ones give
    // "unknown").
    static QString errorCode(const std::exception_ptr& error);

    // "invalid-path" for an empty path, one that begins with "//" or with
    // "file:" in any letter case, or that holds "://" or a backslash;
    // otherwise the first non-empty piece between question marks.
    static QString path(const QString& path);
};

}  // namespace corvantile
