#pragma once

#include <QString>

#include <exception>
#include <string>

namespace corvantile {

// No usable envelope arrived, or the request was refused on the device before
// anything was sent. Each case has a fixed log code (code()); the sanitised
// path of decodeFailed is kept for the caller but is not part of the code.
class APITransportError : public std::exception {
public:
    enum class Kind {
        decodeFailed,                  // status(), path()
        invalidResponse,               // the answer was not an HTTP answer
        missingBaseURL,                // the WebSocket address could not be formed
        invalidBaseURL,                // no server address, or one that was refused
        unsafeRequestPath,             // a relative path was refused
        insecureAuthenticatedRequest,  // credentials would have gone out without TLS
        offline,
        timeout,
    };

    static APITransportError decodeFailed(qint64 status, QString sanitizedPath);
    // decodeFailed for an answer whose body passed the client's limit, cut
    // off unread: the same case and log code, and answerTooLarge() tells a
    // caller that a request for less may be answered.
    static APITransportError answerTooLarge(qint64 status, QString sanitizedPath);
    static APITransportError of(Kind kind);

    Kind kind() const { return m_kind; }
    qint64 status() const { return m_status; }
    const QString& path() const { return m_path; }
    bool answerTooLarge() const { return m_answerTooLarge; }

    // "decode-<status>", "invalid-response", "missing-base-url", "invalid-base-url",
    // "unsafe-request-path", "insecure-authenticated-request", "offline", "timeout".
    QString code() const;
    const char* what() const noexcept override { return m_what.c_str(); }

    // Compares the case, status and path (what callers and logs see).
    bool operator==(const APITransportError& other) const;

private:
    APITransportError(Kind kind, qint64 status, QString path);

    Kind m_kind;
    qint64 m_status;
    QString m_path;
    bool m_answerTooLarge = false;
    std::string m_what;
};

}  // namespace corvantile
