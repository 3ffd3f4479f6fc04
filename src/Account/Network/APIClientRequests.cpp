// Building the three kinds of request: JSON, binary and the realtime upgrade.
#include "Account/Auth/DeviceInfoStore.h"
#include "Account/Auth/KeychainStore.h"
#include "Account/Network/APIClient.h"
#include "Models/GraphemeText.h"
#include "Models/Json/JsonObjectWriter.h"

#include <QSysInfo>
#include <QUuid>

namespace corvantile {

namespace {

// Set as the built request's own time-out; the session profile chosen at send time applies its
// limits as well.
constexpr qint64 kJSONRequestTimeoutMs = 30'000;
constexpr qint64 kBinaryRequestTimeoutMs = 3'600'000;
constexpr qint64 kWebSocketRequestTimeoutMs = 30'000;
// The OS name is cut to at most 32 graphemes by GraphemeText::prefix, so a long distribution name
// never splits a character.
constexpr int kMaxOSVersionLength = 32;

// Only bearer requests need https; a request without credentials may use the plain http that
// validatedBaseURL allowed for a loopback host. The scheme is compared in lower case, so "HTTPS"
// passes.
void requireTLSForCredentials(const QUrl& url, APIClient::AuthMode auth) {
    if (auth == APIClient::AuthMode::bearer && url.scheme().toLower() != QStringLiteral("https"))
        throw APITransportError::of(APITransportError::Kind::insecureAuthenticatedRequest);
}

// The stored session, read on a worker for every request that needs it, so a
// request built after a refresh carries the new token.
QCoro::Task<AuthCredentials> loadStoredSession(KeychainStore& keychain) {
    // The lambda keeps a pointer, not the reference, so it can be copied to the worker; the store
    // must outlive that call.
    KeychainStore* store = &keychain;
    auto load = [store] { return store->loadCredentials(); };
    const std::optional<AuthCredentials> credentials =
        co_await runOnWorker<std::optional<AuthCredentials>>(load);
    // No stored session fails the build with noStoredSession before any credential header is set.
    if (!credentials) throw AuthAPIError::noStoredSession();
    co_return *credentials;
}

void applyCredentials(APIRequest& request, const AuthCredentials& credentials) {
    request.setHeader(QStringLiteral("Authorization"),
                      QStringLiteral("Bearer ") + credentials.accessToken);
    request.setHeader(QStringLiteral("X-Device-Id"), credentials.deviceId);
}

}  // namespace

// Every build gets a fresh upper-case request id, so the second send after a token refresh, which
// builds again, carries a different id from the first.
void APIClient::applyClientHeaders(APIRequest& request) const {
    request.setHeader(QStringLiteral("X-Client-OS"), QStringLiteral("linux"));
    request.setHeader(QStringLiteral("X-Client-OS-Version"),
                      GraphemeText::prefix(QSysInfo::prettyProductName(), kMaxOSVersionLength));
    request.setHeader(QStringLiteral("X-Client-App-Version"), DeviceInfoStore::clientAppVersion());
    request.setHeader(QStringLiteral("X-Request-Id"),
                      QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
}

QCoro::Task<APIRequest> APIClient::buildRequest(QString path, QString method, AuthMode auth,
                                                qint64 timeoutMs,
                                                std::optional<QString> contentType,
                                                HeaderList extraHeaders) {
    APIRequest request;
    request.url = validatedURL(path);
    // Before the keyring is touched: a token never goes out over plain http.
    requireTLSForCredentials(request.url, auth);
    request.method = method.toUtf8();
    request.timeoutMs = timeoutMs;
    // Set before the client headers, as the declaration's order requires; a request without a
    // content type gets none.
    if (contentType) request.setHeader(QStringLiteral("Content-Type"), *contentType);
    applyClientHeaders(request);
    // The keyring is read only for bearer requests, and only after the address and TLS checks have
    // passed.
    if (auth == AuthMode::bearer) {
        const AuthCredentials credentials = co_await loadStoredSession(m_keychain);
        applyCredentials(request, credentials);
    }
    for (const auto& [name, value] : extraHeaders) request.setHeader(name, value);
    co_return request;
}

QCoro::Task<APIRequest> APIClient::buildURLRequest(QString path, QString method, AuthMode auth,
                                                   std::optional<QJsonObject> body,
                                                   HeaderList extraHeaders) {
    APIRequest request =
        co_await buildRequest(path, method, auth, kJSONRequestTimeoutMs,
                              QStringLiteral("application/json; charset=utf-8"), extraHeaders);
    // Without a body, the request carries none; a body is written in compact form.
    if (body) request.body = JsonObjectWriter::compact(*body);
    co_return request;
}

QCoro::Task<APIRequest> APIClient::buildBinaryURLRequest(QString path, QString method,
                                                         AuthMode auth,
                                                         std::optional<QByteArray> body,
                                                         std::optional<QString> contentType,
                                                         HeaderList extraHeaders) {
    APIRequest request = co_await buildRequest(path, method, auth, kBinaryRequestTimeoutMs,
                                               contentType, extraHeaders);
    if (body) {
        // An empty array is still a body, so it is sent with "Content-Length: 0".
        request.body = *body;
        // The real length, whatever an extra header said.
        request.setHeader(QStringLiteral("Content-Length"), QString::number(body->size()));
    }
    co_return request;
}

QCoro::Task<QNetworkRequest> APIClient::makeWebSocketRequest(QString path) {
    QUrl url = validatedURL(path);
    // validatedURL throws for a bad base or path; this check is for an address that still does not
    // parse.
    if (!url.isValid()) throw APITransportError::of(APITransportError::Kind::invalidBaseURL);
    // The channel demands https even where http to a loopback host is allowed for other requests,
    // so such a setup cannot open it.
    if (url.scheme().toLower() != QStringLiteral("https"))
        throw APITransportError::of(APITransportError::Kind::insecureAuthenticatedRequest);
    url.setScheme(QStringLiteral("wss"));
    if (!url.isValid()) throw APITransportError::of(APITransportError::Kind::missingBaseURL);

    // Read after every address check, so a refused address never touches the keyring.
    const AuthCredentials credentials = co_await loadStoredSession(m_keychain);
    QNetworkRequest request(url);
    request.setTransferTimeout(int(kWebSocketRequestTimeoutMs));
    // The same trust as the HTTP transfers: the system CAs plus the extra CAs.
    request.setSslConfiguration(m_sslConfiguration);
    // Exactly these two: the channel needs nothing else of the client. The
    // token is the server's text: it is cleaned as on every other request.
    request.setRawHeader("Authorization", APIRequest::fieldValue(QStringLiteral("Bearer ") +
                                                                 credentials.accessToken));
    request.setRawHeader("X-Device-Id", APIRequest::fieldValue(credentials.deviceId));
    co_return request;
}

}  // namespace corvantile
