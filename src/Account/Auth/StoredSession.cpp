/*
 * Runs each keyring read, save and delete for the stored session on a one-thread pool, so they
 * complete in the order they were queued from the GUI thread. A boolean marker in the user
 * defaults gates every read: while it is set, loads and checks answer as if nothing were stored.
 * remove() sets the marker synchronously, and only saveSignedIn()'s queued work clears it, after a
 * save that did not throw. Once close() has run, queued() answers each operation with its fallback
 * and leaves the keyring alone.
 */
#include "Account/Auth/StoredSession.h"

#include "Account/Auth/KeychainStore.h"
#include "Account/Network/SecurityLogSanitizer.h"
#include "Platform/SystemLog.h"
#include "Platform/UserDefaults.h"
#include "Platform/WorkerTask.h"

namespace corvantile {

namespace {

bool isSignOutPending(const UserDefaults& defaults) {
    return defaults.boolValue(StoredSession::signedOutMarkerKey);
}

// Sessions match on user id and refresh token alone; the other credential fields are not compared.
bool isSameSession(const AuthCredentials& stored, const AuthCredentials& origin) {
    return stored.userId == origin.userId && stored.refreshToken == origin.refreshToken;
}

// Deletes the item; the log-safe code of a delete that is not known to have
// reached it.
std::optional<QString> removeStored(const KeychainStore& keychain) {
    try {
        // Any answer other than removed reports a code even though nothing threw.
        if (keychain.removeCredentials() == KeychainStore::Removal::removed) return std::nullopt;
        return QStringLiteral("KeychainSessionMissing");
    } catch (const KeychainStore::KeychainError& error) {
        // A keyring error becomes its sanitized code instead of propagating; other exception types
        // still propagate.
        return SecurityLogSanitizer::errorCode(error);
    }
}

}  // namespace

StoredSession::StoredSession(KeychainStore& keychain, UserDefaults& defaults)
    : m_keychain(keychain), m_defaults(defaults) {
    // A single worker thread is what keeps the keyring operations in call order.
    m_queue.setMaxThreadCount(1);
}

StoredSession::~StoredSession() {
    // Blocks until queued work ends, because those lambdas hold raw pointers to the keychain and
    // the defaults.
    m_queue.waitForDone();
}

void StoredSession::close() {
    m_closed = true;
    m_queue.waitForDone();
}

template <typename T, typename Work>
QCoro::Task<T> StoredSession::queued(Work work, T whenClosed) {
    // Once closed, the fallback is answered and nothing is queued.
    if (m_closed) co_return whenClosed;
    auto running = runOnWorker<T>(m_queue, std::move(work));
    co_return co_await std::move(running);
}

QCoro::Task<std::optional<AuthCredentials>> StoredSession::load() {
    auto read = [keychain = &m_keychain, defaults = &m_defaults] {
        // The marker is read on the worker when this work runs, so a sign-out made before then
        // still hides the session.
        if (isSignOutPending(*defaults)) return std::optional<AuthCredentials>();
        return keychain->loadCredentials();
    };
    return queued<std::optional<AuthCredentials>>(std::move(read), std::nullopt);
}

bool StoredSession::signOutPending() const {
    return isSignOutPending(m_defaults);
}

QCoro::Task<std::optional<AuthCredentials>> StoredSession::loadAtLaunch() {
    auto read = [keychain = &m_keychain, defaults = &m_defaults] {
        if (isSignOutPending(*defaults)) return std::optional<AuthCredentials>();
        return keychain->restoreCredentials();
    };
    return queued<std::optional<AuthCredentials>>(std::move(read), std::nullopt);
}

QCoro::Task<> StoredSession::saveSignedIn(AuthCredentials credentials) {
    auto save = [keychain = &m_keychain, defaults = &m_defaults,
                 credentials = std::move(credentials)] {
        // The save comes first: if it throws, the marker removal below never runs and the marker
        // stays set.
        keychain->saveCredentials(credentials);
        defaults->remove(signedOutMarkerKey);
        // The value only fits queued()'s result type; saveSignedIn() discards it.
        return true;
    };
    auto saving = queued<bool>(std::move(save), false);
    co_await std::move(saving);
}

QCoro::Task<bool> StoredSession::replaceIfCurrent(AuthCredentials origin,
                                                  AuthCredentials refreshed) {
    auto replace = [keychain = &m_keychain, defaults = &m_defaults, origin = std::move(origin),
                    refreshed = std::move(refreshed)] {
        if (isSignOutPending(*defaults)) return false;
        const std::optional<AuthCredentials> stored = keychain->loadCredentials();
        // No stored session, or a different user or refresh token, means another sign-in or a
        // sign-out happened, so the refreshed tokens are not saved.
        if (!stored || !isSameSession(*stored, origin)) return false;
        // The server has replaced the stored tokens already: a keyring that
        // refuses the new ones keeps them in memory instead of losing them.
        if (const auto refused = keychain->saveRefreshedCredentials(refreshed)) {
            SystemLog::log(QStringLiteral("StoredSession refreshed session kept unsaved code=") +
                           SecurityLogSanitizer::errorCode(*refused));
        }
        return true;
    };
    return queued<bool>(std::move(replace), false);
}

QCoro::Task<bool> StoredSession::isCurrent(AuthCredentials origin) {
    auto check = [keychain = &m_keychain, defaults = &m_defaults, origin = std::move(origin)] {
        if (isSignOutPending(*defaults)) return false;
        const std::optional<AuthCredentials> stored = keychain->loadCredentials();
        return stored && isSameSession(*stored, origin);
    };
    return queued<bool>(std::move(check), false);
}

QCoro::Task<std::optional<QString>> StoredSession::remove() {
    // Set on the GUI thread before the delete is queued, so later loads see the sign-out even
    // while the delete waits behind other work. A closed object leaves the marker alone.
    if (!m_closed) m_defaults.setValue(signedOutMarkerKey, true);
    return discard();
}

QCoro::Task<std::optional<QString>> StoredSession::discard() {
    // No marker is written here, so the next sign-in's save is read normally.
    auto erase = [keychain = &m_keychain] { return removeStored(*keychain); };
    return queued<std::optional<QString>>(std::move(erase), std::nullopt);
}

std::optional<QString> StoredSession::storedUserId() const {
    // Runs on the calling thread and blocks on the keyring without going through the queue.
    if (m_closed || isSignOutPending(m_defaults)) return std::nullopt;
    const std::optional<AuthCredentials> stored = m_keychain.loadCredentials();
    if (!stored) return std::nullopt;
    return stored->userId;
}

}  // namespace corvantile
