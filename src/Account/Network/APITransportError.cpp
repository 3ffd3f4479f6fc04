/*
 * Builds transport errors and maps each kind to a fixed log code, which the constructor folds into
 * the text that what() returns.
 */
#include "Account/Network/APITransportError.h"

namespace corvantile {

APITransportError::APITransportError(Kind kind, qint64 status, QString path)
    : m_kind(kind), m_status(status), m_path(std::move(path)) {
    // what() hands out this string's buffer, so the text lives as long as the error; decodeFailed
    // with status 502, for example, gives "APITransportError(decode-502)".
    m_what = "APITransportError(" + code().toStdString() + ")";
}

APITransportError APITransportError::decodeFailed(qint64 status, QString sanitizedPath) {
    return APITransportError(Kind::decodeFailed, status, std::move(sanitizedPath));
}

APITransportError APITransportError::answerTooLarge(qint64 status, QString sanitizedPath) {
    // Reuses the decodeFailed case, so the log code stays decode-<status>; only the flag tells the
    // two apart.
    APITransportError error(Kind::decodeFailed, status, std::move(sanitizedPath));
    error.m_answerTooLarge = true;
    return error;
}

APITransportError APITransportError::of(Kind kind) {
    return APITransportError(kind, 0, {});
}

QString APITransportError::code() const {
    switch (m_kind) {
        case Kind::decodeFailed:
            return QStringLiteral("decode-%1").arg(m_status);
        case Kind::invalidResponse:
            return QStringLiteral("invalid-response");
        case Kind::missingBaseURL:
            return QStringLiteral("missing-base-url");
        case Kind::invalidBaseURL:
            return QStringLiteral("invalid-base-url");
        case Kind::unsafeRequestPath:
            return QStringLiteral("unsafe-request-path");
        case Kind::insecureAuthenticatedRequest:
            return QStringLiteral("insecure-authenticated-request");
        case Kind::offline:
            return QStringLiteral("offline");
        case Kind::timeout:
            return QStringLiteral("timeout");
    }
    // Reached only for a value outside the listed kinds.
    return QStringLiteral("unknown");
}

bool APITransportError::operator==(const APITransportError& other) const {
    // m_answerTooLarge is not compared, so an oversized answer equals a decode failure with the
    // same status and path.
    return m_kind == other.m_kind && m_status == other.m_status && m_path == other.m_path;
}

}  // namespace corvantile
