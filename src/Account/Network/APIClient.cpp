/*
 * Builds and checks the addresses the client sends requests to, and holds its shared settings. The
 * base address comes from the environment or the build and gets "/api/v1/" appended. It is checked
 * once in the constructor; a failure there is kept and thrown again by validatedURL on each
 * request instead of at construction. validatedURL accepts only a relative path that resolves to
 * the base's origin. The same checks decide whether plain http and a development CA are allowed:
 * both only for loopback hosts in a local or development setup. Paths also select the timeout set
 * and the JSON size limit, and the token refresher is swapped under a mutex.
 */
#include "Account/Network/APIClient.h"

#include "Account/Auth/KeychainStore.h"
#include "Account/Network/URLError.h"
#include "BuildConfig.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QThread>

namespace corvantile {

namespace {

// The hosts to which plain http may go in local development; the same hosts
// decide whether a development CA may be trusted.
bool isLoopbackHost(const QString& host) {
    // Compared on the lowercased host, so "LocalHost" counts too.
    const QString lower = host.toLower();
    return lower == QStringLiteral("localhost") || lower == QStringLiteral("127.0.0.1") ||
           lower == QStringLiteral("::1");
}

std::optional<QUrl> apiBaseFrom(QString address) {
    if (address.endsWith(u'/')) address.chop(1);
    const QUrl url(address + QStringLiteral("/api/v1/"), QUrl::StrictMode);
    if (!url.isValid()) return std::nullopt;
    return url;
}

std::optional<QString> environmentValue(const char* name) {
    // A variable that is set but empty gives an empty string, not nothing; the callers below treat
    // that case differently.
    if (!qEnvironmentVariableIsSet(name)) return std::nullopt;
    return qEnvironmentVariable(name);
}

QSslConfiguration trustConfiguration(const QList<QSslCertificate>& extraCACertificates) {
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    // With no extra CAs, the default configuration is kept untouched.
    if (!extraCACertificates.isEmpty()) {
        // Setting the list replaces the system's CAs, so they are put back
        // first (read once: the system's store takes a while to load).
        static const QList<QSslCertificate> system = QSslConfiguration::systemCaCertificates();
        QList<QSslCertificate> trusted = system;
        trusted += extraCACertificates;
        configuration.setCaCertificates(trusted);
    }
    return configuration;
}

}  // namespace

// Network failures that another try may get past; every other code, including any code the switch
// does not name, is not retried.
bool APIClient::isRetriableURLErrorCode(int code) {
    switch (code) {
        case URLError::timedOut:
        case URLError::cannotFindHost:
        case URLError::cannotConnectToHost:
        case URLError::networkConnectionLost:
        case URLError::dnsLookupFailed:
        case URLError::secureConnectionFailed:
            return true;
        default:
            return false;
    }
}

APIClient::Timeouts APIClient::defaultTimeouts() {
    return Timeouts{};
}

// A null session gets the default one. A missing or invalid base URL does not throw here: the
// error is stored and m_baseURL stays empty, so validatedURL throws that error before it reads
// m_baseURL.
APIClient::APIClient(std::unique_ptr<QNetworkAccessManager> session, std::optional<QUrl> baseURL,
                     KeychainStore& keychain, bool allowsInsecureHTTPForTesting,
                     QList<QSslCertificate> extraCACertificates, Clock& clock, Timeouts timeouts,
                     QObject* parent)
    : QObject(parent),
      m_session(session ? std::move(session) : makeDefaultSession()),
      m_keychain(keychain),
      m_clock(clock),
      m_timeouts(timeouts),
      m_sslConfiguration(trustConfiguration(extraCACertificates)) {
    if (!baseURL) {
        m_baseURLValidationError = APITransportError::of(APITransportError::Kind::invalidBaseURL);
        return;
    }
    try {
        // Plain http is admitted by the test flag or by a local development setup, and even then
        // only to a loopback host.
        m_baseURL = validatedBaseURL(*baseURL,
                                     allowsInsecureHTTPForTesting || allowsLocalDevelopmentHTTP());
    } catch (const APITransportError& error) {
        m_baseURLValidationError = error;
    }
}

// A transfer still running keeps its coroutine suspended; the client lives for
// the process in the program, so that happens only in tests that end early.
APIClient::~APIClient() = default;

APIClient& APIClient::shared() {
    // Built once on first use and never deleted, so callers may keep the reference for the life of
    // the process.
    static APIClient* const client = [] {
        const std::optional<QUrl> base = resolveBaseURL();
        auto* created = new APIClient(makeDefaultSession(), base, KeychainStore::shared(), false,
                                      developmentTrustedCertificates(base));
        // Its transfers belong on the GUI thread whoever asked first.
        if (auto* app = QCoreApplication::instance(); app && created->thread() != app->thread()) {
            // The session is owned through a unique_ptr and has no Qt parent, so it must be moved
            // on its own; moving only the client would leave it on the old thread.
            created->m_session->moveToThread(app->thread());
            created->moveToThread(app->thread());
        }
        return created;
    }();
    return *client;
}

std::unique_ptr<QNetworkAccessManager> APIClient::makeDefaultSession() {
    auto session = std::make_unique<QNetworkAccessManager>();
    // NoProxy sends every request straight to the server, whatever the system proxy settings are.
    session->setProxy(QNetworkProxy::NoProxy);
    return session;
}

std::optional<QUrl> APIClient::resolveBaseURL() {
    return resolveBaseURL(environmentValue("CORVANTILE_SERVER_BASE_URL"),
                          QString::fromUtf8(buildconfig::serverBaseUrl));
}

std::optional<QUrl> APIClient::resolveBaseURL(const std::optional<QString>& environmentValue,
                                              const QString& builtInValue) {
    if (environmentValue) {
        const QString trimmed = environmentValue->trimmed();
        if (!trimmed.isEmpty()) return apiBaseFrom(trimmed);
    }
    // The build's value is used as it stands: a stray space makes it fail
    // rather than quietly point somewhere.
    if (!builtInValue.isEmpty()) return apiBaseFrom(builtInValue);
    return std::nullopt;
}

bool APIClient::allowsLocalDevelopmentHTTP() {
    return allowsLocalDevelopmentHTTP(environmentValue("CORVANTILE_ENV"),
                                      QString::fromUtf8(buildconfig::environment));
}

bool APIClient::allowsLocalDevelopmentHTTP(const std::optional<QString>& environmentValue,
                                           const QString& builtInValue) {
    // A set environment value wins even when it is empty: CORVANTILE_ENV="" turns local http off
    // even when the build says "local".
    const QString environment = (environmentValue ? *environmentValue : builtInValue).toLower();
    return environment == QStringLiteral("local") || environment == QStringLiteral("development");
}

QList<QSslCertificate> APIClient::developmentTrustedCertificates(
    const std::optional<QUrl>& baseURL) {
    const QString file = qEnvironmentVariable("CORVANTILE_DEV_CA_FILE");
    // Only where plain http to this machine would be allowed anyway: a CA
    // file in the environment never widens what a released setup trusts.
    if (file.isEmpty() || !baseURL || !allowsLocalDevelopmentHTTP() ||
        !isLoopbackHost(baseURL->host()))
        return {};
    // FixedString reads the one named file rather than treating the path as a pattern;
    // trustConfiguration adds these certificates to the system's.
    return QSslCertificate::fromPath(file, QSsl::Pem, QSslCertificate::PatternSyntax::FixedString);
}

QUrl APIClient::validatedBaseURL(const QUrl& url, bool allowsInsecureHTTP) {
    const auto refuse = [] {
        return APITransportError::of(APITransportError::Kind::invalidBaseURL);
    };
    if (!url.isValid()) throw refuse();
    const QString scheme = url.scheme().toLower();
    const QString host = url.host().toLower();
    if (scheme.isEmpty() || host.isEmpty()) throw refuse();
    if (!url.userName().isEmpty() || !url.password().isEmpty() || url.hasFragment() ||
        url.hasQuery())
        throw refuse();
    const bool secure = scheme == QStringLiteral("https");
    const bool localHTTP =
        scheme == QStringLiteral("http") && allowsInsecureHTTP && isLoopbackHost(host);
    if (!secure && !localHTTP) throw refuse();

    QUrl validated = url;
    const QString path = validated.path();
    // Without the slash, resolving "sync/push" against ".../api/v1" would replace "v1" instead of
    // adding to it.
    if (!path.endsWith(u'/')) validated.setPath(path + u'/');
    if (!validated.isValid()) throw refuse();
    return validated;
}

// One leading slash is dropped, so "/sync/pull" and "sync/pull" are the same; "//x" is refused,
// since a second slash would name a host.
QString APIClient::validatedRelativePath(const QString& path) {
    const auto refuse = [] {
        return APITransportError::of(APITransportError::Kind::unsafeRequestPath);
    };
    const QString relative = path.startsWith(u'/') ? path.mid(1) : path;
    if (relative.isEmpty() || relative.startsWith(u'/')) throw refuse();
    if (relative.contains(QStringLiteral("://")) ||
        relative.startsWith(QStringLiteral("file:"), Qt::CaseInsensitive) ||
        relative.contains(u'\\') || relative.contains(u'#'))
        throw refuse();

    const QUrl components(relative, QUrl::StrictMode);
    if (!components.isValid() || !components.scheme().isEmpty() || !components.host().isEmpty() ||
        !components.userName().isEmpty() || !components.password().isEmpty())
        throw refuse();
    // Checked on the decoded path, so "%2e%2e" cannot climb out either.
    const QStringList pieces = components.path(QUrl::FullyDecoded).split(u'/', Qt::SkipEmptyParts);
    if (pieces.contains(QStringLiteral(".."))) throw refuse();
    return relative;
}

bool APIClient::isSameOrigin(const QUrl& first, const QUrl& second) {
    // An absent port and an explicit default port differ on purpose: the
    // comparison is of what was written, like the address checks above.
    return first.scheme().toLower() == second.scheme().toLower() &&
           first.host().toLower() == second.host().toLower() && first.port() == second.port();
}

std::optional<QUrl> APIClient::sitePageURL(const QString& pagePath) {
    const std::optional<QUrl> base = resolveBaseURL();
    if (!base) return std::nullopt;
    QUrl validated;
    try {
        validated = validatedBaseURL(*base, allowsLocalDevelopmentHTTP());
    } catch (const APITransportError&) {
        return std::nullopt;
    }
    const QString page = pagePath.startsWith(u'/') ? pagePath : u'/' + pagePath;
    const QUrl resolved = validated.resolved(QUrl(page));
    if (!resolved.isValid()) return std::nullopt;
    return resolved;
}

// Only paths that start with sync/push or sync/pull get the sync session; this function never
// picks the blob session.
APIClient::SessionKind APIClient::sessionFor(const QString& path) {
    const QString relative = path.startsWith(u'/') ? path.mid(1) : path;
    if (relative.startsWith(QStringLiteral("sync/push")) ||
        relative.startsWith(QStringLiteral("sync/pull")))
        return SessionKind::sync;
    return SessionKind::standard;
}

qint64 APIClient::jsonAnswerLimitBytes(const QString& path) {
    return sessionFor(path) == SessionKind::sync ? syncAnswerLimitBytes : smallAnswerLimitBytes;
}

// The stored construction error is thrown first, so no request is ever built from an unchecked
// base; the same-origin test catches anything the path checks let through.
QUrl APIClient::validatedURL(const QString& path) const {
    if (m_baseURLValidationError) throw *m_baseURLValidationError;
    const QString relative = validatedRelativePath(path);
    const QUrl resolved = m_baseURL->resolved(QUrl(relative, QUrl::StrictMode));
    if (!resolved.isValid() || resolved.isRelative() || !isSameOrigin(resolved, *m_baseURL))
        throw APITransportError::of(APITransportError::Kind::unsafeRequestPath);
    return resolved;
}

void APIClient::setRefresher(std::shared_ptr<TokenRefreshing> refresher) {
    // The mutex lets one thread replace the refresher while another reads it; a reader keeps the
    // old refresher alive through its shared_ptr copy.
    std::lock_guard lock(m_refresherMutex);
    m_refresher = std::move(refresher);
}

std::shared_ptr<TokenRefreshing> APIClient::refresher() const {
    std::lock_guard lock(m_refresherMutex);
    return m_refresher;
}

// Only these two codes count as asking for a refresh; every other refusal does not.
bool APIClient::asksForRefresh(const AuthAPIError& refusal) {
    return refusal.code() == AuthErrorCode::accessExpired ||
           refusal.code() == AuthErrorCode::unauthenticated;
}

// The standard session breaks out to the general timeouts, as does any value the switch does not
// list.
const APIClient::SessionTimeouts& APIClient::timeoutsFor(SessionKind session) const {
    switch (session) {
        case SessionKind::sync:
            return m_timeouts.sync;
        case SessionKind::blob:
            return m_timeouts.blob;
        case SessionKind::standard:
            break;
    }
    return m_timeouts.session;
}

}  // namespace corvantile
