#pragma once

#include "Account/Network/APIEnvelope.h"
#include "Account/Network/APIRequest.h"
#include "Account/Network/APITransportError.h"
#include "Account/Network/AnyEncodable.h"
#include "Account/Network/AuthAPIError.h"
#include "Account/Network/CancellationError.h"
#include "Account/Network/HTTPResponse.h"
#include "Account/Network/SecurityLogSanitizer.h"
#include "Account/Network/TokenRefreshing.h"
#include "Models/Json/JsonCoding.h"
#include "Platform/Clock.h"
#include "Platform/WorkerTask.h"

#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

namespace corvantile {

class KeychainStore;

// The one HTTP client of the program. It finds the server's address once,
// turns relative API paths into addresses that cannot leave the server's
// origin, builds requests with the client's headers and, when asked, the
// stored session's token, sends them with short retries on transient network
// failures, reads the server's JSON envelope and renews the access token once
// when the server refuses it.
//
// Thread rules: the client lives on the GUI thread and its operations are
// called there; they never block it (reading the keyring and decoding answers
// run on workers). Transfers of every kind share one QNetworkAccessManager
// with three time-out profiles. Certificates are checked against the system's
// CAs plus the extra CAs given at construction; nothing ever skips a
// certificate check. No redirect to another origin is followed.
class APIClient : public QObject {
    Q_OBJECT

public:
    enum class AuthMode {
        none,    // no credentials
        bearer,  // the stored session's "Authorization" and "X-Device-Id"
    };

    // Which time-out profile a transfer gets.
    enum class SessionKind {
        standard,  // account requests and every JSON request that is not a pull or push
        sync,      // JSON requests whose path begins "sync/push" or "sync/pull"
        blob,      // image uploads and downloads
    };

    // `requestMs`: no data for this long fails the transfer; `resourceMs`:
    // the whole transfer may take at most this long. Both fail as a time-out.
    struct SessionTimeouts {
        qint64 requestMs;
        qint64 resourceMs;
    };
    struct Timeouts {
        SessionTimeouts session{30'000, 60'000};
        SessionTimeouts blob{120'000, 3'600'000};
        SessionTimeouts sync{60'000, 90'000};
    };
    static Timeouts defaultTimeouts();

    using HeaderList = QList<std::pair<QString, QString>>;

    // How much of an answer's body a transfer takes in, by status: a body
    // announced or received beyond the limit for its status stops the
    // transfer there (HTTPResponse::bodyLimitExceeded). None: no limit.
    struct BodyLimits {
        std::optional<qint64> ok;     // the body of a 200
        std::optional<qint64> other;  // the body of any other status

        static BodyLimits uniform(qint64 bytes) { return {bytes, bytes}; }
        std::optional<qint64> forStatus(int status) const { return status == 200 ? ok : other; }
    };

    // JSON answers are bounded (beyond the bound a request fails as a
    // malformed answer). Pull pages run to about 14 MB (500 items with their
    // thumbnails), and a push answer may carry the server's copy of each item
    // it refused, so both sync paths get the large bound; every other answer
    // (version check, sign-in, refresh, sign-out, upload answers) is a small
    // record. The small bound also caps what a download keeps of the body of
    // an answer other than 200, which nobody reads.
    static constexpr qint64 syncAnswerLimitBytes = qint64(32) * 1024 * 1024;
    static constexpr qint64 smallAnswerLimitBytes = 256 * 1024;
    static qint64 jsonAnswerLimitBytes(const QString& path);

    // Transfer failures worth another try: time-out, host not found, cannot
    // connect, connection lost, DNS failure, secure connection failure.
    static bool isRetriableURLErrorCode(int code);
    // The waits before the second and the third try.
    static constexpr std::array<qint64, 2> transientRetryDelaysMs{500, 1500};

    // `session` carries the transfers (tests may hand in their own manager);
    // `baseURL` is the server's address as configured (none: every request is
    // refused with invalidBaseURL); `allowsInsecureHTTPForTesting` allows plain
    // http to a loopback host without the environment setting;
    // `extraCACertificates` are trusted beside the system's CAs.
    APIClient(std::unique_ptr<QNetworkAccessManager> session, std::optional<QUrl> baseURL,
              KeychainStore& keychain, bool allowsInsecureHTTPForTesting,
              QList<QSslCertificate> extraCACertificates = {}, Clock& clock = Clock::system(),
              Timeouts timeouts = defaultTimeouts(), QObject* parent = nullptr);
    ~APIClient() override;

    // The process's client: the configured address, the shared keychain
    // store, and the development CA only under the conditions of
    // developmentTrustedCertificates(). Created on first use, on the GUI thread.
    static APIClient& shared();

    // A manager with no proxy; caching is switched off per request.
    static std::unique_ptr<QNetworkAccessManager> makeDefaultSession();

    // CORVANTILE_SERVER_BASE_URL (trimmed), else the build's address
    // (untrimmed), with one trailing "/" dropped and "/api/v1/" appended; none
    // when neither is set or the text does not parse.
    static std::optional<QUrl> resolveBaseURL();
    static std::optional<QUrl> resolveBaseURL(const std::optional<QString>& environmentValue,
                                              const QString& builtInValue);
    // CORVANTILE_ENV when set (whatever its value), else the build's
    // environment, is "local" or "development" in any letter case.
    static bool allowsLocalDevelopmentHTTP();
    static bool allowsLocalDevelopmentHTTP(const std::optional<QString>& environmentValue,
                                           const QString& builtInValue);
    // The certificates of the file named by CORVANTILE_DEV_CA_FILE, only
    // while allowsLocalDevelopmentHTTP() holds and `baseURL`'s host is a
    // loopback host; otherwise none.
    static QList<QSslCertificate> developmentTrustedCertificates(
        const std::optional<QUrl>& baseURL);

    // Throws APITransportError::invalidBaseURL for an address that is not
    // https (or http to a loopback host when allowed), or that carries a
    // user, password, query or fragment. The result's path ends with "/".
    static QUrl validatedBaseURL(const QUrl& url, bool allowsInsecureHTTP);
    // Throws APITransportError::unsafeRequestPath for a path that could leave
    // the API's folder or the server; returns it without one leading "/".
    static QString validatedRelativePath(const QString& path);
    static bool isSameOrigin(const QUrl& first, const QUrl& second);
    // A web page at the root of the server's site ("/download.html"); none
    // without a valid configured address. Reads the configuration afresh.
    static std::optional<QUrl> sitePageURL(const QString& pagePath);
    static SessionKind sessionFor(const QString& path);

    const std::optional<QUrl>& baseURL() const { return m_baseURL; }
    const std::optional<APITransportError>& baseURLValidationError() const {
        return m_baseURLValidationError;
    }
    // What a socket to the server must trust (the realtime channel sets it on
    // its own socket).
    const QSslConfiguration& sslConfiguration() const { return m_sslConfiguration; }

    // The absolute address of an API path; throws the stored base error or
    // unsafeRequestPath.
    QUrl validatedURL(const QString& path) const;

    // A JSON request. With `bearer` the address must be https, and the stored
    // session is read (on a worker) for every request built.
    QCoro::Task<APIRequest> buildURLRequest(QString path, QString method, AuthMode auth,
                                            std::optional<QJsonObject> body,
                                            HeaderList extraHeaders);
    // A binary request: its own content type (if any) and the body's real
    // "Content-Length".
    QCoro::Task<APIRequest> buildBinaryURLRequest(QString path, QString method, AuthMode auth,
                                                  std::optional<QByteArray> body,
                                                  std::optional<QString> contentType,
                                                  HeaderList extraHeaders);
    // The realtime channel's upgrade request: "wss", GET, and exactly the
    // headers "Authorization" and "X-Device-Id".
    QCoro::Task<QNetworkRequest> makeWebSocketRequest(QString path);

    // Sends `request` on the profile of `session`; a transient failure is tried
    // again after 0.5 s and then 1.5 s of the client's clock. Any other failure,
    // or the third transient one, is thrown: URLError for a transfer that got no
    // HTTP answer, CancellationError when `stop` ended it. An answer of any
    // HTTP status is returned.
    // A body that grows past the limit of `limits` for its status stops the
    // transfer and comes back empty with `bodyLimitExceeded` set. With
    // `viewLargeBody`, a large body may come back as a view of the network
    // layer's buffer (see HTTPResponse::bodyBuffer), for a caller that only
    // decodes it.
    QCoro::Task<HTTPResponse> dataWithTransientRetry(APIRequest request, SessionKind session,
                                                     std::stop_token stop = {},
                                                     BodyLimits limits = {},
                                                     bool viewLargeBody = false);

    // Sends a JSON request and returns the envelope's data. Throws the
    // builder's errors, URLError, APITransportError::decodeFailed for an
    // answer that is not an envelope of T (or, marked answerTooLarge(), one
    // larger than `answerLimitBytes`, by default jsonAnswerLimitBytes() of its
    // path), and AuthAPIError for an envelope that is not a success. With
    // `bearer` and `allowRefresh`, a refusal with 20016 or 40100 asks the
    // refresher once and sends the request once more.
    template <JsonDecodable T>
    QCoro::Task<T> performRequest(QString path, QString method, AuthMode auth,
                                  std::optional<AnyEncodable> body, HeaderList extraHeaders,
                                  bool allowRefresh, std::stop_token stop = {},
                                  std::optional<qint64> answerLimitBytes = std::nullopt);

    // POSTs raw bytes and reads the envelope like performRequest (an answer
    // of at most smallAnswerLimitBytes), without any refresh.
    template <JsonDecodable T>
    QCoro::Task<T> upload(QString path, AuthMode auth, QByteArray body, QString contentType,
                          HeaderList extraHeaders, std::stop_token stop = {});

    // GETs raw bytes; the answer comes back whatever its status (a 304 or a
    // 404 is returned, not thrown), without a refresh. A 200's body larger
    // than `maxBodyBytes`, or another status's body larger than
    // smallAnswerLimitBytes, is not buffered: the transfer stops as soon as
    // the announced or received size passes it, and the answer comes back
    // with its status, `bodyLimitExceeded` and no body.
    QCoro::Task<HTTPResponse> download(QString path, AuthMode auth, HeaderList extraHeaders,
                                       std::stop_token stop = {},
                                       std::optional<qint64> maxBodyBytes = {});

    // The refresher asked for new tokens; installed by the auth service.
    void setRefresher(std::shared_ptr<TokenRefreshing> refresher);
    std::shared_ptr<TokenRefreshing> refresher() const;

private:
    template <typename T>
    struct DecodedAnswer {
        std::optional<T> data;
        std::optional<AuthAPIError> refusal;
    };

    // Reads the envelope of an answer: its data, or the refusal it carries.
    // The answer's bytes are let go as soon as they are parsed, before the
    // records are made of them: a page of one large row is otherwise held in
    // three forms at once. Throws decodeFailed with the status and the
    // log-safe path.
    template <JsonDecodable T>
    static DecodedAnswer<T> decodeAnswer(HTTPResponse response, const QString& path) {
        const int status = response.statusCode;
        std::optional<APIEnvelope<T>> envelope;
        try {
            const JsonObjectReader parsed = JsonObjectReader::parse(response.body);
            response.body = QByteArray();
            response.bodyBuffer.reset();
            envelope = APIEnvelope<T>::read(parsed);
        } catch (const std::exception&) {
            throw APITransportError::decodeFailed(status, SecurityLogSanitizer::path(path));
        }
        if (envelope->code == 0 && envelope->data) return {std::move(envelope->data), {}};
        return {{}, AuthAPIError(envelope->code, envelope->message, envelope->traceId, status)};
    }

    // Decodes on a worker so that a large answer never holds up the GUI thread.
    template <JsonDecodable T>
    static QCoro::Task<DecodedAnswer<T>> decodeOnWorker(HTTPResponse response, QString path) {
        // An answer cut off at its limit is no envelope.
        if (response.bodyLimitExceeded)
            throw APITransportError::answerTooLarge(response.statusCode,
                                                    SecurityLogSanitizer::path(path));
        auto decode = [answer = std::move(response), path]() mutable {
            return decodeAnswer<T>(std::move(answer), path);
        };
        // Moved, so the body is freed with the worker's copy, off the GUI thread.
        co_return co_await runOnWorker<DecodedAnswer<T>>(std::move(decode));
    }

    static bool asksForRefresh(const AuthAPIError& refusal);

    QCoro::Task<HTTPResponse> sendJSON(QString path, QString method, AuthMode auth,
                                       std::optional<QJsonObject> body, HeaderList extraHeaders,
                                       std::stop_token stop, qint64 answerLimitBytes);
    QCoro::Task<HTTPResponse> sendOnce(APIRequest request, SessionKind session,
                                       std::stop_token stop, BodyLimits limits, bool viewLargeBody);
    // The steps both request kinds share: address, TLS rule, method, the
    // content type (first), the client headers, the session, the extras.
    QCoro::Task<APIRequest> buildRequest(QString path, QString method, AuthMode auth,
                                         qint64 timeoutMs, std::optional<QString> contentType,
                                         HeaderList extraHeaders);
    void applyClientHeaders(APIRequest& request) const;
    QNetworkRequest toNetworkRequest(const APIRequest& request, SessionKind session) const;
    const SessionTimeouts& timeoutsFor(SessionKind session) const;

    std::unique_ptr<QNetworkAccessManager> m_session;
    std::optional<QUrl> m_baseURL;
    std::optional<APITransportError> m_baseURLValidationError;
    KeychainStore& m_keychain;
    Clock& m_clock;
    Timeouts m_timeouts;
    QSslConfiguration m_sslConfiguration;

    mutable std::mutex m_refresherMutex;
    std::shared_ptr<TokenRefreshing> m_refresher;
};

template <JsonDecodable T>
QCoro::Task<T> APIClient::performRequest(QString path, QString method, AuthMode auth,
                                         std::optional<AnyEncodable> body, HeaderList extraHeaders,
                                         bool allowRefresh, std::stop_token stop,
                                         std::optional<qint64> answerLimitBytes) {
    QPointer<APIClient> self(this);
    std::optional<QJsonObject> json;
    if (body) json = body->json();
    const qint64 limit = answerLimitBytes.value_or(jsonAnswerLimitBytes(path));
    HTTPResponse response = co_await sendJSON(path, method, auth, json, extraHeaders, stop, limit);
    if (!self) throw CancellationError();
    DecodedAnswer<T> answer = co_await decodeOnWorker<T>(std::move(response), path);
    if (!self) throw CancellationError();
    if (answer.data) co_return std::move(*answer.data);

    const AuthAPIError refusal = std::move(*answer.refusal);
    if (!(allowRefresh && auth == AuthMode::bearer && asksForRefresh(refusal))) throw refusal;
    const std::shared_ptr<TokenRefreshing> tokenRefresher = refresher();
    if (!tokenRefresher) throw refusal;
    // The refresh's own failure replaces the refusal; the new credentials
    // are read back from the keyring by the second build.
    co_await tokenRefresher->refresh();
    if (!self || stop.stop_requested()) throw CancellationError();
    co_return co_await performRequest<T>(path, method, auth, body, extraHeaders, false, stop,
                                         answerLimitBytes);
}

template <JsonDecodable T>
QCoro::Task<T> APIClient::upload(QString path, AuthMode auth, QByteArray body, QString contentType,
                                 HeaderList extraHeaders, std::stop_token stop) {
    QPointer<APIClient> self(this);
    APIRequest request = co_await buildBinaryURLRequest(path, QStringLiteral("POST"), auth, body,
                                                        contentType, extraHeaders);
    if (!self) throw CancellationError();
    const BodyLimits limits = BodyLimits::uniform(smallAnswerLimitBytes);
    HTTPResponse response =
        co_await dataWithTransientRetry(request, SessionKind::blob, stop, limits);
    if (!self) throw CancellationError();
    DecodedAnswer<T> answer = co_await decodeOnWorker<T>(std::move(response), path);
    if (answer.data) co_return std::move(*answer.data);
    throw *answer.refusal;
}

}  // namespace corvantile
