#include "devserver/ServerContract.h"

#include "Models/Json/JsonDecodingError.h"
#include "Models/Json/JsonObjectReader.h"
#include "Platform/Clock.h"
#include "Security/BlobCipher.h"
#include "Security/DataKey.h"
#include "Security/PrivacyPasswordHash.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>
#include <QUuid>

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <utility>

namespace corvantile::server {

namespace {

const QJsonValue kNoData(QJsonValue::Undefined);

ContractResponse refusal(qint64 code, const QString& message, int status) {
    return ContractResponse::envelope(code, message, kNoData, status);
}

constexpr qsizetype kMaxEmailLength = 254;
constexpr qsizetype kMaxPasswordLength = 1024;

ContractResponse invalidParameters() {
    return refusal(40000, QStringLiteral("参数错误"), 400);
}

QString newToken(const char* prefix) {
    quint32 words[8];
    QRandomGenerator::system()->fillRange(words);
    return QString::fromLatin1(prefix) +
           QString::fromLatin1(
               QByteArray(reinterpret_cast<const char*>(words), sizeof words).toHex());
}

// The key that seals the pair a refresh issued: derived from the refresh
// token it replaced, which the server keeps only as a digest, so the pair
// can be opened only by whoever presents that token again. HKDF-SHA256
// (RFC 5869) with the token as the input keying material, i.e. as the
// message of the extracting HMAC: taken as the HMAC's key instead, a token
// longer than SHA-256's block (a refresh token is 67 bytes) would be
// shortened to its SHA-256 digest, which is exactly what the file keeps.
DataKey graceKey(const QString& replacedToken) {
    static const QByteArray salt = QByteArrayLiteral("corvantile.refresh-grace.salt.v2");
    static const QByteArray info = QByteArrayLiteral("corvantile.refresh-grace.v2");
    // QMessageAuthenticationCode::hash(message, key, method).
    const QByteArray extracted =
        QMessageAuthenticationCode::hash(replacedToken.toUtf8(), salt, QCryptographicHash::Sha256);
    const QByteArray expanded =
        QMessageAuthenticationCode::hash(info + '\x01', extracted, QCryptographicHash::Sha256);
    return DataKey::fromBytes(expanded);
}

QByteArray sealTokens(const QString& replacedToken, const QString& accessToken,
                      const QString& refreshToken) {
    const QByteArray pair =
        QJsonDocument(QJsonObject{{"access_token", accessToken}, {"refresh_token", refreshToken}})
            .toJson(QJsonDocument::Compact);
    return BlobCipher::seal(pair, graceKey(replacedToken));
}

std::optional<std::pair<QString, QString>> openTokens(const QString& replacedToken,
                                                      const QByteArray& sealed) {
    const std::optional<QByteArray> pair = BlobCipher::tryOpen(sealed, graceKey(replacedToken));
    if (!pair) return std::nullopt;
    const QJsonObject tokens = QJsonDocument::fromJson(*pair).object();
    return std::pair(tokens.value(QStringLiteral("access_token")).toString(),
                     tokens.value(QStringLiteral("refresh_token")).toString());
}

// Whole seconds from `nowMs` until `atMs`, rounded up, never negative.
qint64 secondsUntil(qint64 atMs, qint64 nowMs) {
    return std::max<qint64>(0, (atMs - nowMs + 999) / 1000);
}

std::optional<QString> bearerToken(const ContractRequest& request) {
    const std::optional<QByteArray> header = request.header("Authorization");
    if (!header || !header->startsWith("Bearer ")) return std::nullopt;
    const QString token = QString::fromUtf8(header->mid(7));
    if (token.isEmpty()) return std::nullopt;
    return token;
}

// The success answer of a pull, with the records spliced in as they were
// serialized when stored: the same bytes as writing the whole answer out,
// without doing it again for megabytes of thumbnails on every page.
ContractResponse pulledAnswer(const SyncStore::PulledPage& page) {
    const QString marker = QStringLiteral("\u0001records\u0001");
    QJsonObject data = page.data;
    data.insert(page.listKey, marker);
    ContractResponse answer = ContractResponse::success(data);
    // The marker as the writer puts it down: quoted, its control characters escaped.
    QByteArray written = QJsonDocument(QJsonArray{marker}).toJson(QJsonDocument::Compact);
    written = written.mid(1, written.size() - 2);
    const qsizetype at = answer.body.indexOf(written);
    qsizetype size = answer.body.size() - written.size() + 2 + page.records.size();
    for (const QByteArray& record : page.records) size += record.size();
    QByteArray body;
    body.reserve(size);
    body.append(QByteArrayView(answer.body).first(at)).append('[');
    for (qsizetype i = 0; i < page.records.size(); ++i) {
        if (i > 0) body.append(',');
        body.append(page.records[i]);
    }
    body.append(']').append(QByteArrayView(answer.body).sliced(at + written.size()));
    answer.body = std::move(body);
    return answer;
}

}  // namespace

ServerContract::ServerContract(Clock& clock, Options options, QObject* parent)
    : QObject(parent),
      m_clock(clock),
      m_options(std::move(options)),
      m_store(
          clock, m_options.maxBlobBytes,
          SyncStore::AckBounds{m_options.ackRetentionSeconds * 1000, m_options.maxRememberedAcks}),
      m_realtime(std::make_unique<RealtimeHub>(clock, m_options.heartbeatIntervalSeconds)) {}

ServerContract::~ServerContract() = default;

// ---------------------------------------------------------------- accounts and sessions

QByteArray ServerContract::digest(const QString& token) {
    return QCryptographicHash::hash(token.toUtf8(), QCryptographicHash::Sha256);
}

SessionRecord ServerContract::recordOf(const SessionState& state) {
    return SessionRecord{
        state.accessDigest,         state.refreshDigest,           state.session.userId,
        state.session.deviceId,     state.session.accessExpiresAt, state.session.refreshExpiresAt,
        state.accessExpiredByServer};
}

void ServerContract::record(StateChange change) {
    if (m_journal) m_changes.push_back(std::move(change));
}

void ServerContract::flush() {
    if (m_changes.empty()) return;
    std::vector<StateChange> changes;
    changes.swap(m_changes);
    if (m_journal) m_journal->commit(changes);
}

void ServerContract::restore(const StateSnapshot& snapshot, StateJournal* journal) {
    for (const AccountRecord& account : snapshot.accounts)
        m_accounts.insert(account.email.toLower(), account);
    for (const SessionRecord& record : snapshot.sessions) {
        const AccountRecord* account = accountById(record.userId);
        Session session{record.userId,
                        account ? account->email : QString(),
                        record.deviceId,
                        {},
                        {},
                        record.accessExpiresAt,
                        record.refreshExpiresAt,
                        ++m_lastSessionId};
        m_sessions.insert(record.accessDigest,
                          SessionState{session, record.accessDigest, record.refreshDigest,
                                       record.accessExpiredByServer});
        m_accessDigestByRefresh.insert(record.refreshDigest, record.accessDigest);
    }
    for (const RefreshGraceRecord& grace : snapshot.refreshGraces) {
        m_graces.insert(grace.replacedDigest, grace);
        m_graceByAccess.insert(grace.accessDigest, grace.replacedDigest);
    }
    m_store.keepPicturesIn(journal ? &journal->pictures() : nullptr);
    m_store.restore(snapshot);
    m_journal = journal;
    m_store.setChangeLog(journal ? &m_changes : nullptr);
    // Graces that ended while the server was down go from the file at once,
    // and so does what the store keeps beyond its use.
    forgetEndedGraces();
    m_store.dropStale();
    flush();
    scheduleGraceEnd();
}

bool ServerContract::hasAccount(const QString& email) const {
    return m_accounts.contains(email.toLower());
}

QString ServerContract::addAccount(const QString& email, const QString& password) {
    if (hasAccount(email)) throw std::invalid_argument("an account with this e-mail exists");
    AccountRecord account;
    account.userId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    account.email = email;
    account.passwordSalt = QByteArray(PrivacyPasswordHash::saltLength, Qt::Uninitialized);
    QRandomGenerator::system()->generate(account.passwordSalt.begin(), account.passwordSalt.end());
    account.passwordIterations = m_options.passwordHashIterations;
    account.passwordHash =
        PrivacyPasswordHash::derive(password, account.passwordSalt, account.passwordIterations);
    m_accounts.insert(email.toLower(), account);
    record(account);
    flush();
    return account.userId;
}

bool ServerContract::PasswordCheck::matches() const {
    return PrivacyPasswordHash::constantTimeEquals(
        PrivacyPasswordHash::derive(password, salt, iterations), expectedHash);
}

qint64 ServerContract::recordFailedSignIn(const QString& email) {
    // Bounded: past this many addresses the ones whose wait is over go.
    constexpr qsizetype kMaxTrackedAddresses = 10000;
    const qint64 now = m_clock.nowMs();
    if (m_signInFailures.size() >= kMaxTrackedAddresses)
        m_signInFailures.removeIf(
            [now](const auto& entry) { return entry.value().delayEndsAt <= now; });
    SignInFailures& failures = m_signInFailures[email.toLower()];
    const qint64 previousFailureAt = failures.count > 0 ? failures.lastFailureAt : now;
    ++failures.count;
    failures.lastFailureAt = now;
    const int beyond = failures.count - m_options.failedSignInsBeforeDelay - 1;
    if (beyond < 0) return now;
    qint64 delay = m_options.firstSignInDelayMs;
    for (int i = 0; i < beyond && delay < m_options.maxSignInDelayMs; ++i) delay *= 2;
    delay = std::min(delay, m_options.maxSignInDelayMs);
    failures.delayEndsAt = now + delay;
    return previousFailureAt + delay;
}

const AccountRecord* ServerContract::accountById(const QString& userId) const {
    for (const AccountRecord& account : m_accounts)
        if (account.userId == userId) return &account;
    return nullptr;
}

AccountRecord* ServerContract::accountByEmail(const QString& email) {
    const QString key = email.toLower();
    auto account = m_accounts.find(key);
    if (account != m_accounts.end()) return &*account;
    // Another process may have added it since the state was read.
    if (!m_journal) return nullptr;
    std::optional<AccountRecord> added = m_journal->findAccount(key);
    if (!added) return nullptr;
    return &*m_accounts.insert(key, *added);
}

void ServerContract::setAccountDisabled(const QString& userId, bool disabled) {
    for (AccountRecord& account : m_accounts) {
        if (account.userId != userId) continue;
        account.disabled = disabled;
        record(account);
    }
    flush();
}

void ServerContract::issueTokens(Session& session) {
    const qint64 now = m_clock.nowMs();
    if (session.sessionId == 0) session.sessionId = ++m_lastSessionId;
    session.accessToken = newToken("at_");
    session.refreshToken = newToken("rt_");
    session.accessExpiresAt = now + m_options.accessLifetimeSeconds * 1000;
    session.refreshExpiresAt = now + m_options.refreshLifetimeSeconds * 1000;
    const SessionState state{session, digest(session.accessToken), digest(session.refreshToken),
                             false};
    m_sessions.insert(state.accessDigest, state);
    m_accessDigestByRefresh.insert(state.refreshDigest, state.accessDigest);
    record(recordOf(state));
}

ServerContract::Session ServerContract::openSession(const QString& userId,
                                                    const QString& deviceId) {
    const AccountRecord* account = accountById(userId);
    if (!account) throw std::invalid_argument("no such account");
    Session session{userId, account->email, deviceId, {}, {}, 0, 0};
    issueTokens(session);
    flush();
    return session;
}

void ServerContract::expireAccessTokens(const QString& userId) {
    for (SessionState& state : m_sessions) {
        if (state.session.userId != userId) continue;
        state.accessExpiredByServer = true;
        record(recordOf(state));
    }
    flush();
}

void ServerContract::revokeSessions(const QString& userId) {
    for (auto it = m_sessions.begin(); it != m_sessions.end();) {
        if (it->session.userId == userId) {
            m_accessDigestByRefresh.remove(it->refreshDigest);
            forgetGraceOf(it->accessDigest);
            record(SessionRemoval{it->accessDigest});
            it = m_sessions.erase(it);
        } else {
            ++it;
        }
    }
    flush();
}

std::optional<ServerContract::Session> ServerContract::sessionForAccessToken(
    const QString& accessToken) const {
    const auto state = m_sessions.constFind(digest(accessToken));
    if (state == m_sessions.cend()) return std::nullopt;
    return state->session;
}

QList<ServerContract::Session> ServerContract::sessions(const QString& userId) const {
    QList<Session> result;
    for (const SessionState& state : m_sessions)
        if (state.session.userId == userId) result.append(state.session);
    return result;
}

std::variant<const ServerContract::SessionState*, ContractResponse> ServerContract::authenticate(
    const ContractRequest& request) const {
    const std::optional<QString> token = bearerToken(request);
    if (!token) return refusal(40100, QStringLiteral("未登录"), 401);
    const auto state = m_sessions.constFind(digest(*token));
    if (state == m_sessions.cend()) return refusal(40100, QStringLiteral("登录已失效"), 401);
    const std::optional<QByteArray> device = request.header("X-Device-Id");
    if (!device || device->isEmpty()) return refusal(20014, QStringLiteral("缺少设备标识"), 400);
    if (QString::fromUtf8(*device) != state->session.deviceId)
        return refusal(40100, QStringLiteral("登录已失效"), 401);
    if (state->accessExpiredByServer || m_clock.nowMs() >= state->session.accessExpiresAt)
        return refusal(20016, QStringLiteral("登录已过期"), 401);
    const AccountRecord* account = accountById(state->session.userId);
    if (!account || account->disabled) {
        // Sync requests name the disabled account with the sync layer's own
        // code, which is what the client acts on there; the account routes
        // (and the realtime upgrade) with the account code.
        if (request.route.startsWith(QStringLiteral("sync/")))
            return refusal(10021, QStringLiteral("账号已被禁用"), 403);
        return refusal(20009, QStringLiteral("账号已被禁用"), 403);
    }
    return &*state;
}

// ---------------------------------------------------------------- routes

bool ServerContract::needsSession(const QString& route) {
    return route == QStringLiteral("auth/logout") ||
           route == QStringLiteral("sync/session/start") ||
           route == QStringLiteral("sync/session/end") || route == QStringLiteral("sync/pull") ||
           route == QStringLiteral("sync/push") || route.startsWith(QStringLiteral("sync/blob/")) ||
           route == QStringLiteral("realtime/ws");
}

std::optional<ContractResponse> ServerContract::refuseBodyLength(const QString& route,
                                                                 qint64 bodyBytes) const {
    // What anyone may send: a sign-in or a refresh is a small record.
    if (!needsSession(route)) {
        if (bodyBytes > m_options.maxUnsignedBodyBytes)
            return refusal(40000, QStringLiteral("请求过大"), 413);
        return std::nullopt;
    }
    // Image uploads have their own limit.
    if (route.startsWith(QStringLiteral("sync/blob/"))) {
        if (bodyBytes > m_store.maxBlobBytes()) return SyncStore::blobTooLarge();
        return std::nullopt;
    }
    // A JSON body this large is no request of the client's.
    if (bodyBytes > m_options.maxJsonBodyBytes)
        return refusal(40000, QStringLiteral("请求过大"), 413);
    return std::nullopt;
}

std::optional<ContractResponse> ServerContract::refuseSession(const ContractRequest& head) const {
    if (!needsSession(head.route)) return std::nullopt;
    const auto authenticated = authenticate(head);
    if (const auto* refused = std::get_if<ContractResponse>(&authenticated)) return *refused;
    return std::nullopt;
}

std::optional<ContractResponse> ServerContract::refusePicture(const ContractRequest& head) const {
    if (!head.route.startsWith(QStringLiteral("sync/blob/")) || head.method != "POST")
        return std::nullopt;
    const auto authenticated = authenticate(head);
    const auto* state = std::get_if<const SessionState*>(&authenticated);
    if (!state) return std::nullopt;
    const QString itemId = head.route.mid(QStringLiteral("sync/blob/").size());
    if (!SyncStore::isPlainId(itemId)) return std::nullopt;
    switch (m_store.itemPresence((*state)->session.userId, itemId)) {
        case SyncStore::ItemPresence::live:
            return std::nullopt;
        case SyncStore::ItemPresence::deleted:
            // Its picture would never be shown: refused as for no item. A
            // client uploads pictures only of items it holds live, so it
            // meets this only when another device deleted the item since;
            // the pull of the same cycle brings it the deletion, and the
            // picture leaves its upload queue.
            return SyncStore::noSuchItem();
        case SyncStore::ItemPresence::none:
            break;
    }
    if (!m_options.picturesNeedTheirItem) return std::nullopt;
    return SyncStore::noSuchItem();
}

ContractResponse ServerContract::handle(const ContractRequest& request) {
    // The listener refuses such a body before reading it; this holds for
    // requests handed over by other means.
    if (const auto refused = refuseBodyLength(request.route, request.body.size())) return *refused;
    return guarded([&] { return route(request); });
}

ContractResponse ServerContract::guarded(const std::function<ContractResponse()>& work) {
    // After a failed write the memory holds changes the file does not: the
    // server answers nothing more until a restart reads the file again.
    if (m_journalFailed) return refusal(50000, QStringLiteral("服务器内部错误"), 503);
    try {
        ContractResponse response = work();
        flush();
        return response;
    } catch (const std::exception&) {
        // A request that could not be handled whole, or whose changes could
        // not be written, is answered with an error and never acknowledged.
        m_changes.clear();
        m_journalFailed = m_journal != nullptr;
        return refusal(50000, QStringLiteral("服务器内部错误"), 500);
    }
}

ContractResponse ServerContract::route(const ContractRequest& request) {
    const QString& route = request.route;
    const auto requireMethod = [&](const char* method) { return request.method == method; };

    if (route == QStringLiteral("auth/login"))
        return requireMethod("POST") ? signIn(request) : refusal(40000, "方法不允许", 405);
    if (route == QStringLiteral("auth/refresh"))
        return requireMethod("POST") ? refresh(request) : refusal(40000, "方法不允许", 405);
    if (route == QStringLiteral("app/latest-version"))
        return requireMethod("GET") ? latestVersion(request) : refusal(40000, "方法不允许", 405);

    if (!needsSession(route)) return refusal(40000, QStringLiteral("接口不存在"), 404);

    const auto authenticated = authenticate(request);
    if (const auto* refused = std::get_if<ContractResponse>(&authenticated)) return *refused;
    const SessionState& state = *std::get<const SessionState*>(authenticated);

    // The realtime channel is reached only by a WebSocket handshake, which
    // never comes here.
    if (route == QStringLiteral("realtime/ws")) return invalidParameters();
    if (route.startsWith(QStringLiteral("sync/blob/"))) return blob(request, state);
    if (route == QStringLiteral("sync/pull"))
        return requireMethod("GET") ? pull(request, state) : refusal(40000, "方法不允许", 405);
    if (!requireMethod("POST")) return refusal(40000, QStringLiteral("方法不允许"), 405);
    if (route == QStringLiteral("auth/logout")) return signOut(state);
    if (route == QStringLiteral("sync/push")) return push(request, state);
    return syncSession(request, state);
}

ContractResponse ServerContract::tokensAnswer(const Session& session) const {
    // What is left of each lifetime: all of it for a pair just issued, less
    // for one given again within its grace.
    const qint64 now = m_clock.nowMs();
    return ContractResponse::success(QJsonObject{
        {"access_token", session.accessToken},
        {"refresh_token", session.refreshToken},
        {"access_expires_in", QJsonValue(secondsUntil(session.accessExpiresAt, now))},
        {"refresh_expires_in", QJsonValue(secondsUntil(session.refreshExpiresAt, now))},
        {"user", QJsonObject{{"user_id", session.userId}, {"email", session.email}}},
    });
}

bool ServerContract::isSignIn(const ContractRequest& request) {
    return request.route == QStringLiteral("auth/login") && request.method == "POST";
}

ContractResponse ServerContract::signIn(const ContractRequest& request) {
    auto begun = beginSignIn(request);
    if (auto* answer = std::get_if<ContractResponse>(&begun)) return *answer;
    const PasswordCheck& check = std::get<PasswordCheck>(begun);
    return finishSignIn(check, check.matches()).response;
}

std::variant<ServerContract::PasswordCheck, ContractResponse> ServerContract::beginSignIn(
    const ContractRequest& request) {
    PasswordCheck check;
    try {
        const JsonObjectReader body = JsonObjectReader::parse(request.body);
        check.email = body.string(QStringLiteral("email"));
        check.password = body.string(QStringLiteral("password"));
        check.deviceId = body.string(QStringLiteral("device_id"));
        body.string(QStringLiteral("device_os"));
        body.string(QStringLiteral("device_name"));
    } catch (const JsonDecodingError&) {
        return invalidParameters();
    }
    // No address is longer, and no password a person types nearly so long:
    // anything more is refused before it costs a derivation or becomes a
    // key of the failures kept per address.
    if (check.email.size() > kMaxEmailLength || check.password.size() > kMaxPasswordLength)
        return invalidParameters();
    const std::optional<QByteArray> deviceHeader = request.header("X-Device-Id");
    if (check.deviceId.isEmpty() || !deviceHeader ||
        QString::fromUtf8(*deviceHeader) != check.deviceId)
        return refusal(20014, QStringLiteral("缺少设备标识"), 400);

    // An address without an account costs the same derivation, compared
    // like a real hash: the time does not tell whether it has one.
    if (const AccountRecord* account = accountByEmail(check.email)) {
        check.salt = account->passwordSalt;
        check.iterations = account->passwordIterations;
        check.expectedHash = account->passwordHash;
    } else {
        check.salt = QByteArray(PrivacyPasswordHash::saltLength, '\x5a');
        check.iterations = m_options.passwordHashIterations;
        check.expectedHash = QByteArray(PrivacyPasswordHash::keyLength, '\0');
    }
    return check;
}

ServerContract::SignInAnswer ServerContract::finishSignIn(const PasswordCheck& check,
                                                          std::optional<bool> matches) {
    SignInAnswer answer;
    if (!matches) {
        answer.response = refusal(50000, QStringLiteral("服务器内部错误"), 500);
        return answer;
    }
    answer.response = guarded([&] {
        // An address without an account counts its failures the same way:
        // the answers do not tell whether it has one either. Failures slow
        // the answers to the next wrong passwords of the address instead of
        // locking the account, which anyone who knows the address could
        // otherwise do to its owner.
        AccountRecord* account = accountByEmail(check.email);
        // The account is looked up again: it may have come or gone while
        // the check ran.
        if (!*matches || !account || account->passwordHash != check.expectedHash) {
            const qint64 answerAt = recordFailedSignIn(check.email);
            answer.delayMs = std::max<qint64>(0, answerAt - m_clock.nowMs());
            return refusal(20002, QStringLiteral("邮箱或密码错误"), 401);
        }
        if (account->disabled) return refusal(20009, QStringLiteral("账号已被禁用"), 403);
        m_signInFailures.remove(check.email.toLower());
        Session session{account->userId, account->email, check.deviceId, {}, {}, 0, 0};
        issueTokens(session);
        return tokensAnswer(session);
    });
    return answer;
}

ContractResponse ServerContract::refresh(const ContractRequest& request) {
    QString refreshToken;
    try {
        refreshToken =
            JsonObjectReader::parse(request.body).string(QStringLiteral("refresh_token"));
    } catch (const JsonDecodingError&) {
        return invalidParameters();
    }
    forgetEndedGraces();
    const QByteArray refreshDigest = digest(refreshToken);
    const auto access = m_accessDigestByRefresh.constFind(refreshDigest);
    if (access == m_accessDigestByRefresh.cend())
        return answerReplacedToken(refreshToken, refreshDigest);
    SessionState state = m_sessions.take(*access);
    m_accessDigestByRefresh.remove(refreshDigest);
    // Only the token this refresh replaces keeps a grace, not the one
    // replaced before it.
    forgetGraceOf(state.accessDigest);
    record(SessionRemoval{state.accessDigest});
    if (m_clock.nowMs() >= state.session.refreshExpiresAt)
        return refusal(20011, QStringLiteral("refresh token 已过期"), 401);
    const AccountRecord* account = accountById(state.session.userId);
    if (!account || account->disabled) return refusal(20009, QStringLiteral("账号已被禁用"), 403);
    // Rotation: the old pair is gone, a new one takes its place.
    issueTokens(state.session);
    keepGrace(refreshToken, refreshDigest, state.session);
    return tokensAnswer(state.session);
}

ContractResponse ServerContract::answerReplacedToken(const QString& refreshToken,
                                                     const QByteArray& refreshDigest) {
    const ContractResponse refused = refusal(20010, QStringLiteral("refresh token 已失效"), 401);
    const auto grace = m_graces.constFind(refreshDigest);
    if (grace == m_graces.cend()) return refused;
    // forgetEndedGraces() has run: the grace lasts, and its session too
    // (a session that ends takes its grace along).
    const auto successor = m_sessions.constFind(grace->accessDigest);
    if (successor == m_sessions.cend()) return refused;
    const auto tokens = openTokens(refreshToken, grace->sealedTokens);
    if (!tokens || digest(tokens->first) != successor->accessDigest ||
        digest(tokens->second) != successor->refreshDigest)
        return refused;
    if (m_clock.nowMs() >= successor->session.refreshExpiresAt)
        return refusal(20011, QStringLiteral("refresh token 已过期"), 401);
    const AccountRecord* account = accountById(successor->session.userId);
    if (!account || account->disabled) return refusal(20009, QStringLiteral("账号已被禁用"), 403);
    // The same pair again: a grace never issues tokens of its own.
    Session session = successor->session;
    session.accessToken = tokens->first;
    session.refreshToken = tokens->second;
    return tokensAnswer(session);
}

void ServerContract::keepGrace(const QString& replacedToken, const QByteArray& replacedDigest,
                               const Session& successor) {
    if (m_options.refreshGraceSeconds <= 0) return;
    RefreshGraceRecord grace{
        replacedDigest, digest(successor.accessToken),
        sealTokens(replacedToken, successor.accessToken, successor.refreshToken),
        m_clock.nowMs() + m_options.refreshGraceSeconds * 1000};
    m_graceByAccess.insert(grace.accessDigest, replacedDigest);
    m_graces.insert(replacedDigest, grace);
    record(std::move(grace));
    scheduleGraceEnd();
}

void ServerContract::scheduleGraceEnd() {
    if (m_graceTimer) m_clock.cancel(*m_graceTimer);
    m_graceTimer.reset();
    if (m_graces.isEmpty()) return;
    qint64 next = std::numeric_limits<qint64>::max();
    for (const RefreshGraceRecord& grace : std::as_const(m_graces))
        next = std::min(next, grace.endsAt);
    m_graceTimer = m_clock.singleShot(std::max<qint64>(0, next - m_clock.nowMs()), this, [this] {
        m_graceTimer.reset();
        guarded([this] {
            forgetEndedGraces();
            return ContractResponse();
        });
        scheduleGraceEnd();
    });
}

void ServerContract::forgetGrace(const QByteArray& replacedDigest) {
    const auto grace = m_graces.constFind(replacedDigest);
    if (grace == m_graces.cend()) return;
    m_graceByAccess.remove(grace->accessDigest);
    m_graces.erase(grace);
    record(RefreshGraceRemoval{replacedDigest});
}

void ServerContract::forgetGraceOf(const QByteArray& accessDigest) {
    const auto replaced = m_graceByAccess.constFind(accessDigest);
    if (replaced != m_graceByAccess.cend()) forgetGrace(QByteArray(*replaced));
}

void ServerContract::forgetEndedGraces() {
    const qint64 now = m_clock.nowMs();
    QList<QByteArray> ended;
    for (const RefreshGraceRecord& grace : std::as_const(m_graces))
        if (now >= grace.endsAt || !m_sessions.contains(grace.accessDigest))
            ended.append(grace.replacedDigest);
    for (const QByteArray& replacedDigest : ended) forgetGrace(replacedDigest);
}

ContractResponse ServerContract::signOut(const SessionState& state) {
    const QByteArray accessDigest = state.accessDigest;
    const quint64 sessionId = state.session.sessionId;
    forgetGraceOf(accessDigest);
    m_accessDigestByRefresh.remove(state.refreshDigest);
    m_sessions.remove(accessDigest);
    record(SessionRemoval{accessDigest});
    // Its realtime socket goes with it: the socket would otherwise go on
    // carrying the account's events to whoever held the session.
    m_realtime->disconnectSession(sessionId);
    return ContractResponse::success(QJsonObject{{"revoked_count", 1}});
}

ContractResponse ServerContract::latestVersion(const ContractRequest& request) const {
    const QString platform = request.query.queryItemValue(QStringLiteral("platform"));
    if (platform.isEmpty()) return invalidParameters();
    QJsonObject data{{"platform", platform},
                     {"version", m_options.latestVersion},
                     {"download_url", m_options.downloadUrl}};
    if (m_options.forceUpdate)
        data.insert(QStringLiteral("force_update"), QJsonValue(*m_options.forceUpdate));
    return ContractResponse::success(data);
}

ContractResponse ServerContract::syncSession(const ContractRequest& request,
                                             const SessionState& state) const {
    const qint64 now = m_clock.nowMs();
    if (request.route == QStringLiteral("sync/session/start")) {
        const bool waits = m_options.syncSessionStatus != QStringLiteral("started");
        return ContractResponse::success(
            QJsonObject{{"device_id", state.session.deviceId},
                        {"status", m_options.syncSessionStatus},
                        {"sync_start_at", QJsonValue(now)},
                        {"retry_after_ms", QJsonValue(qint64(waits ? 30'000 : 0))}});
    }
    if (request.route == QStringLiteral("sync/session/end"))
        return ContractResponse::success(
            QJsonObject{{"device_id", state.session.deviceId}, {"sync_end_at", QJsonValue(now)}});
    return refusal(40000, QStringLiteral("接口不存在"), 404);
}

ContractResponse ServerContract::pull(const ContractRequest& request, const SessionState& state) {
    const QString resource = request.query.queryItemValue(QStringLiteral("resource"));
    bool sinceOk = true, limitOk = true;
    const QString sinceText = request.query.queryItemValue(QStringLiteral("since"));
    const QString limitText = request.query.queryItemValue(QStringLiteral("limit"));
    const qint64 since = sinceText.isEmpty() ? 0 : sinceText.toLongLong(&sinceOk);
    const int limit = limitText.isEmpty() ? 500 : limitText.toInt(&limitOk);
    if (!sinceOk || !limitOk || since < 0 || limit < 1 || limit > 500) return invalidParameters();
    try {
        return pulledAnswer(
            m_store.pull(state.session.userId, resource, since, limit, m_options.maxPullPageBytes));
    } catch (const std::invalid_argument&) {
        return invalidParameters();
    }
}

ContractResponse ServerContract::push(const ContractRequest& request, const SessionState& state) {
    QString resource;
    QJsonArray changes;
    try {
        const JsonObjectReader body = JsonObjectReader::parse(request.body);
        resource = body.string(QStringLiteral("resource"));
        const QJsonValue list = body.json().value(QStringLiteral("changes"));
        if (!list.isArray()) return invalidParameters();
        changes = list.toArray();
    } catch (const JsonDecodingError&) {
        return invalidParameters();
    }
    if (changes.size() > 100) return invalidParameters();
    try {
        return ContractResponse::success(m_store.push(state.session.userId, resource, changes));
    } catch (const std::invalid_argument&) {
        return invalidParameters();
    }
}

ContractResponse ServerContract::blob(const ContractRequest& request, const SessionState& state) {
    const QString itemId = request.route.mid(QStringLiteral("sync/blob/").size());
    if (!SyncStore::isPlainId(itemId)) return invalidParameters();
    if (const auto refused = refusePicture(request)) return *refused;
    if (request.method == "POST")
        return m_store.uploadBlob(state.session.userId, itemId, request.body,
                                  request.header("X-Blob-SHA256"));
    if (request.method == "GET")
        return m_store.downloadBlob(state.session.userId, itemId, request.header("If-None-Match"));
    return refusal(40000, QStringLiteral("方法不允许"), 405);
}

// ---------------------------------------------------------------- realtime

ServerContract::UpgradeDecision ServerContract::decideUpgrade(
    const ContractRequest& request) const {
    if (request.route != QStringLiteral("realtime/ws"))
        return {std::nullopt, refusal(40000, QStringLiteral("接口不存在"), 404)};
    const auto authenticated = authenticate(request);
    if (const auto* refused = std::get_if<ContractResponse>(&authenticated))
        return {std::nullopt, *refused};
    return {std::get<const SessionState*>(authenticated)->session, {}};
}

}  // namespace corvantile::server
