#pragma once

#include "Account/Auth/AuthCredentials.h"
#include "Account/Auth/StoredCredentialsReading.h"

#include <QString>
#include <QThreadPool>

#include <QCoro/QCoroTask>

#include <optional>

namespace corvantile {

class KeychainStore;
class UserDefaults;

// The signed-in session as kept between launches: the keyring item, and a
// "signed out" marker in the user defaults, set by a sign-out and cleared
// only by the next sign-in's save. While it is set no stored session is
// read, so a sign-out holds across launches even when its delete did not
// reach the item: a locked keyring refuses the delete, and a keyring daemon
// that replaced the one holding the item answers the delete as done. (The
// marker names no account and holds nothing secret.)
//
// Every keyring operation runs on one worker thread of its own, in the order
// the calls were made on the GUI thread, so a sign-out's delete, a later
// sign-in's save and a refresh's conditional save never overtake each other,
// and the GUI thread never waits on the keyring. The asynchronous operations
// are started and awaited on the GUI thread.
class StoredSession final : public StoredCredentialsReading {
public:
    // Set from a sign-out to the next sign-in.
    static inline const QString signedOutMarkerKey =
        QStringLiteral("com.corvantile.auth.signedOutPending");

    // Both must outlive this object, or at least its close().
    StoredSession(KeychainStore& keychain, UserDefaults& defaults);
    // Waits for the keyring operation in progress, if any.
    ~StoredSession() override;

    // For an owner that goes before the tasks holding this object: waits for
    // the keyring work already queued, then touches neither the keyring nor
    // the defaults again. Later operations answer as if nothing were stored
    // (a save or a delete does nothing).
    void close();
    StoredSession(const StoredSession&) = delete;
    StoredSession& operator=(const StoredSession&) = delete;

    // Whether the user signed out since the last sign-in. GUI thread; reads
    // only the user defaults.
    bool signOutPending() const;

    // The session of this run, else the stored session; none when nothing
    // is stored or a sign-out is pending. Throws the keyring's errors
    // (KeychainError, JsonDecodingError).
    QCoro::Task<std::optional<AuthCredentials>> load();
    // At launch: the stored session, which becomes the session of this run;
    // none while a sign-out is pending (then the keyring is not read).
    // Throws as load() does.
    QCoro::Task<std::optional<AuthCredentials>> loadAtLaunch();
    // A sign-in: saves the session, then clears the marker. Throws the
    // keyring's error, keeping the marker.
    QCoro::Task<> saveSignedIn(AuthCredentials credentials);
    // A refresh: saves `refreshed` only while no sign-out is pending and the
    // stored session is still `origin` (same user id and refresh token).
    // Returns whether it saved; a keyring that refuses the write keeps the
    // session in memory and counts as saved (KeychainStore::
    // saveRefreshedCredentials()). Throws the keyring's errors of the read.
    QCoro::Task<bool> replaceIfCurrent(AuthCredentials origin, AuthCredentials refreshed);
    // Whether `origin` (same user id and refresh token) is still the stored
    // session and no sign-out is pending. Throws the keyring's errors.
    QCoro::Task<bool> isCurrent(AuthCredentials origin);
    // A sign-out: the marker is set before this returns its task (so every
    // later read sees no session, in this run and the next ones), then the
    // item is deleted in turn. Returns the log-safe code of a delete that
    // failed ("KeychainError") or that the keyring answered without holding
    // the session ("KeychainSessionMissing"); none once the item is gone.
    QCoro::Task<std::optional<QString>> remove();
    // Deletes a stored session that can no longer be used (its refresh token
    // expired), without a sign-out's marker. Returns what remove() returns.
    QCoro::Task<std::optional<QString>> discard();

    // Blocks on the keyring: the user of the stored session, none while a
    // sign-out is pending.
    std::optional<QString> storedUserId() const override;

private:
    // Queues `work` in turn, or answers `whenClosed` once closed.
    template <typename T, typename Work>
    QCoro::Task<T> queued(Work work, T whenClosed);

    KeychainStore& m_keychain;
    UserDefaults& m_defaults;
    QThreadPool m_queue;    // one thread: the keyring work in call order
    bool m_closed = false;  // read and set on the GUI thread only
};

}  // namespace corvantile
