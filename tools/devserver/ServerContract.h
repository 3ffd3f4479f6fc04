#pragma once

#include "devserver/ContractRequest.h"
#include "devserver/ContractResponse.h"
#include "devserver/RealtimeHub.h"
#include "devserver/StateChange.h"
#include "devserver/SyncStore.h"

#include "Services/CaptureLimits.h"

#include <QHash>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

namespace corvantile {
class Clock;
}

namespace corvantile::server {

// The account server's side of the API under "/api/v1/", independent of any
// test: accounts and sessions, the token rules, the version question, sync
// sessions, pull, push, blobs and the realtime channel.
//
// Token rules: a sign-in opens a session with an access token and a refresh
// token. A request that needs the session must carry "Authorization: Bearer
// <access token>" and the session's "X-Device-Id"; an unknown or revoked
// token is refused with 40100, an expired one with 20016 (both HTTP 401), a
// disabled account with 10021 on the sync routes and 20009 on the others
// (HTTP 403; a sign-in and a refresh get 20009). "auth/refresh" rotates both
// tokens: the old access token stops working at once, and so does the old
// refresh token (20010) but for one grace: for `refreshGraceSeconds` it gets
// the very pair that replaced it again, in case that answer was lost on its
// way back. The grace mints nothing, holds only for the token the session's
// last refresh replaced (not for one replaced before that), and ends with the
// session.
//
// Passwords are kept only as PBKDF2-HMAC-SHA256 hashes with a random salt,
// and tokens only as SHA-256 digests. With a journal, every change a request
// makes is written to it before the answer goes out.
class ServerContract : public QObject {
    Q_OBJECT

public:
    struct Options {
        qint64 accessLifetimeSeconds = 3600;
        qint64 refreshLifetimeSeconds = 30 * 86400;
        // The largest picture the client captures, and so uploads.
        qint64 maxBlobBytes = CaptureLimits::maxCapturedImageBytes;
        qint64 heartbeatIntervalSeconds = 30;
        // Failed sign-ins for one address answered at once; the answer to
        // each further wrong password waits until the delay after the
        // address's previous failure has passed, the first time
        // `firstSignInDelayMs`, then twice as long with each failure, up to
        // the maximum. Only wrong passwords wait: the right one is answered
        // as soon as it is checked, so guesses, however many are sent side
        // by side, never keep the owner out.
        int failedSignInsBeforeDelay = 3;
        qint64 firstSignInDelayMs = 1000;
        qint64 maxSignInDelayMs = 30000;
        QString latestVersion = QStringLiteral("0.1.0");
        QString downloadUrl = QStringLiteral("/download.html");
        std::optional<qint64> forceUpdate;
        QString syncSessionStatus = QStringLiteral("started");  // "syncing", "cooldown"
        qint64 passwordHashIterations = 600000;
        qint64 maxJsonBodyBytes = 8 * 1024 * 1024;
        // The body of a request that needs no session (a sign-in, a refresh),
        // and of one whose credentials open none: anyone can send those.
        qint64 maxUnsignedBodyBytes = 64 * 1024;
        // A pull page holds rows up to this many bytes of JSON (and at least
        // one row), however many the client asked for: far below the
        // client's limit for an answer.
        qint64 maxPullPageBytes = 8 * 1024 * 1024;
        // How long a refresh token that a refresh replaced still gets the
        // answer that replaced it. A client sends the token again only while
        // it has not seen that answer: in its own retries (three tries, each
        // given up after at most a minute, the last sent about two minutes
        // after the first) and, when all three failed, at the refresh of the
        // next sync cycle 30 s after that (about 3.5 minutes): five minutes
        // cover both with room. Longer would leave a copied old token good
        // for longer.
        qint64 refreshGraceSeconds = 300;
        // A picture is taken only for an item of the account: the client
        // pushes an item's row before its picture, and pictures for ids of
        // nothing would only fill the server's disk. (A picture for a
        // deleted item is refused either way.)
        bool picturesNeedTheirItem = true;
        // How long an accepted change's ack is given again to the same
        // change sent again. A client sends a change again while it has not
        // seen the answer: within one push (three tries, each given up after
        // at most 90 s, the last ending about 4.5 minutes after the first),
        // at each later cycle after a failed one (30 s, 2 and then 5 minutes
        // apart), and after a sleep that cut a push short, when it wakes: a
        // day covers those with room. A change sent later still is applied
        // again, which loses nothing: it carries the same time as the row it
        // made, so it is accepted again with the same content, or meets a
        // conflict with a newer row.
        qint64 ackRetentionSeconds = 24 * 3600;
        // And at most this many per account, the oldest going first: a
        // client resends only the answers it is waiting for, and every push
        // of its own waits for the one before it.
        qsizetype maxRememberedAcks = 10000;
    };
    static Options defaultOptions() { return Options{}; }

    struct Session {
        QString userId;
        QString email;
        QString deviceId;
        QString accessToken;
        QString refreshToken;
        qint64 accessExpiresAt = 0;  // milliseconds since 1970, server clock
        qint64 refreshExpiresAt = 0;
        // The same across the session's refreshes, for as long as the
        // server runs (not kept in the file).
        quint64 sessionId = 0;
    };

    // Whether a WebSocket upgrade may go ahead, and for whom.
    struct UpgradeDecision {
        std::optional<Session> session;  // accepted when set
        ContractResponse refusal;        // otherwise
    };

    explicit ServerContract(Clock& clock, Options options = defaultOptions(),
                            QObject* parent = nullptr);
    ~ServerContract() override;

    // Creates an account; returns its user id. An e-mail that has an account
    // (in any letter case) keeps it: throws std::invalid_argument.
    QString addAccount(const QString& email, const QString& password);
    bool hasAccount(const QString& email) const;
    void setAccountDisabled(const QString& userId, bool disabled);
    // A session as a sign-in from `deviceId` would open it.
    Session openSession(const QString& userId, const QString& deviceId);
    // From now on the account's access tokens count as expired (20016).
    void expireAccessTokens(const QString& userId);
    // Ends every session of the account (tokens unknown from now on).
    void revokeSessions(const QString& userId);
    std::optional<Session> sessionForAccessToken(const QString& accessToken) const;
    QList<Session> sessions(const QString& userId) const;

    // The answer to a request, the sign-in's password check included (on
    // the calling thread, and without its delay: see beginSignIn()).
    ContractResponse handle(const ContractRequest& request);
    Clock& clock() const { return m_clock; }

    // A sign-in in three steps, so that its password check, the costly part,
    // can run on another thread while the server answers other requests.
    struct PasswordCheck {
        QString email;
        QString password;
        QString deviceId;
        QByteArray salt;
        qint64 iterations = 0;
        QByteArray expectedHash;  // a dummy for an address without an account
        // Derives and compares; touches nothing else, so any thread may run it.
        // Throws when the derivation fails.
        bool matches() const;
    };
    static bool isSignIn(const ContractRequest& request);
    // The request's check, or its answer when it needs none (a malformed body).
    std::variant<PasswordCheck, ContractResponse> beginSignIn(const ContractRequest& request);
    // The answer once the check ran (`matches` is none when it failed), and
    // how long it must wait before it goes out: a wrong password's answer
    // goes out the address's delay after its previous failure, a right one
    // at once.
    struct SignInAnswer {
        ContractResponse response;
        qint64 delayMs = 0;
    };
    SignInAnswer finishSignIn(const PasswordCheck& check, std::optional<bool> matches);

    // Whether requests to `route` (below "/api/v1/") must carry a session.
    static bool needsSession(const QString& route);
    // The refusal of a request to `route` whose body is `bodyBytes` long,
    // decided before any of the body is read; nothing when the body may come.
    std::optional<ContractResponse> refuseBodyLength(const QString& route, qint64 bodyBytes) const;
    // The refusal of a request whose head carries no session that counts
    // (for a route that needs one); nothing when it does.
    std::optional<ContractResponse> refuseSession(const ContractRequest& head) const;
    // The refusal of a picture upload by its head, once its session counts:
    // one for no live item of the account.
    std::optional<ContractResponse> refusePicture(const ContractRequest& head) const;
    // The socket of an accepted upgrade joins the realtime channel by the
    // session decided here, and by nothing else the handshake carries.
    UpgradeDecision decideUpgrade(const ContractRequest& request) const;

    // Rebuilds the state of a snapshot, then writes every later change to
    // `journal` (which must outlive the contract), pictures to its folder.
    void restore(const StateSnapshot& snapshot, StateJournal* journal);

    SyncStore& store() { return m_store; }
    RealtimeHub& realtime() { return *m_realtime; }
    Options& options() { return m_options; }

private:
    struct SessionState {
        Session session;  // its tokens are empty when restored
        QByteArray accessDigest;
        QByteArray refreshDigest;
        bool accessExpiredByServer = false;
    };

    static QByteArray digest(const QString& token);
    static SessionRecord recordOf(const SessionState& state);
    // Failed sign-ins per address (in lower case), known to have an
    // account or not, kept in memory.
    struct SignInFailures {
        int count = 0;
        qint64 lastFailureAt = 0;  // server clock, milliseconds
        qint64 delayEndsAt = 0;
    };

    // Records a failed sign-in of the address; returns when its answer may
    // go out (server clock, milliseconds).
    qint64 recordFailedSignIn(const QString& email);
    AccountRecord* accountByEmail(const QString& email);
    // Writes the changes recorded since the last call to the journal; throws
    // when they could not be written.
    void flush();
    void record(StateChange change);
    ContractResponse route(const ContractRequest& request);
    // Runs `work` as one request: its changes are written before it returns,
    // and a failure (or a journal that failed before) gives an error answer.
    ContractResponse guarded(const std::function<ContractResponse()>& work);

    std::variant<const SessionState*, ContractResponse> authenticate(
        const ContractRequest& request) const;
    ContractResponse signIn(const ContractRequest& request);
    ContractResponse refresh(const ContractRequest& request);
    ContractResponse signOut(const SessionState& state);
    ContractResponse latestVersion(const ContractRequest& request) const;
    ContractResponse syncSession(const ContractRequest& request, const SessionState& state) const;
    ContractResponse pull(const ContractRequest& request, const SessionState& state);
    ContractResponse push(const ContractRequest& request, const SessionState& state);
    ContractResponse blob(const ContractRequest& request, const SessionState& state);
    ContractResponse tokensAnswer(const Session& session) const;
    void issueTokens(Session& session);
    // The answer for a refresh token that is no longer a session's: the pair
    // that replaced it while its grace lasts, else the refusal.
    ContractResponse answerReplacedToken(const QString& refreshToken,
                                         const QByteArray& refreshDigest);
    void keepGrace(const QString& replacedToken, const QByteArray& replacedDigest,
                   const Session& successor);
    void forgetGrace(const QByteArray& replacedDigest);
    void forgetGraceOf(const QByteArray& accessDigest);
    void forgetEndedGraces();
    // Removes each grace (from memory and file) when it ends, also when no
    // refresh comes: its record is of no use afterwards.
    void scheduleGraceEnd();
    const AccountRecord* accountById(const QString& userId) const;

    Clock& m_clock;
    Options m_options;
    QHash<QString, AccountRecord> m_accounts;               // by lower-case e-mail
    QHash<QByteArray, SessionState> m_sessions;             // by access token digest
    QHash<QByteArray, QByteArray> m_accessDigestByRefresh;  // refresh -> access digest
    QHash<QByteArray, RefreshGraceRecord> m_graces;         // by replaced refresh digest
    QHash<QByteArray, QByteArray> m_graceByAccess;          // access -> replaced digest
    QHash<QString, SignInFailures> m_signInFailures;
    quint64 m_lastSessionId = 0;
    std::optional<quint64> m_graceTimer;  // the clock's timer of the next grace end
    StateJournal* m_journal = nullptr;
    bool m_journalFailed = false;
    std::vector<StateChange> m_changes;
    SyncStore m_store;
    std::unique_ptr<RealtimeHub> m_realtime;
};

}  // namespace corvantile::server
