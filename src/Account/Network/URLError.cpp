/*
 * Defines the transfer-failure exception and translates Qt network-reply errors into its numeric
 * codes. Each proxy error folds into the code of its direct counterpart.
 */
#include "Account/Network/URLError.h"

namespace corvantile {

// what() is built once here, so the pointer it returns stays valid as long as the error does. For
// example, code -1004 gives "URLError(code=-1004)".
URLError::URLError(int code)
    : m_code(code), m_what("URLError(code=" + std::to_string(code) + ")") {}

int URLError::codeFor(QNetworkReply::NetworkError error) {
    switch (error) {
        case QNetworkReply::TimeoutError:
        case QNetworkReply::OperationCanceledError:
        case QNetworkReply::ProxyTimeoutError:
            return timedOut;
        case QNetworkReply::HostNotFoundError:
        case QNetworkReply::ProxyNotFoundError:
            return cannotFindHost;
        case QNetworkReply::ConnectionRefusedError:
        case QNetworkReply::ProxyConnectionRefusedError:
            return cannotConnectToHost;
        case QNetworkReply::RemoteHostClosedError:
        case QNetworkReply::ProxyConnectionClosedError:
            return networkConnectionLost;
        // Every TLS failure Qt reports lands here; this table never yields the
        // certificate-specific codes.
        case QNetworkReply::SslHandshakeFailedError:
            return secureConnectionFailed;
        case QNetworkReply::TemporaryNetworkFailureError:
        case QNetworkReply::NetworkSessionFailedError:
        case QNetworkReply::BackgroundRequestNotAllowedError:
            return notConnectedToInternet;
        case QNetworkReply::ProtocolUnknownError:
            return unsupportedURL;
        case QNetworkReply::TooManyRedirectsError:
            return tooManyRedirects;
        case QNetworkReply::ProtocolFailure:
        case QNetworkReply::ProtocolInvalidOperationError:
            return badServerResponse;
        // Any other Qt error, including the HTTP-level ones, maps to unknown (-1).
        default:
            return unknown;
    }
}

}  // namespace corvantile
