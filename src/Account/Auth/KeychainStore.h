#pragma once

#include "Account/Auth/AuthCredentials.h"

#include <QString>

#include <atomic>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace corvantile {

class SecretStore;

// Keeps the signed-in session as one JSON secret (account "credentials") in
// the system keyring. Every call blocks on the keyring, so it is made on a
// worker thread, never on the GUI thread; calls from several threads take
// their turn.
//
// The store also holds the session of this run: the one a sign-in saved, the
// launch restored or a refresh returned, until a removal ends it. The keyring
// is where that session outlives the process, not where the running program
// gets it from: a keyring that lost it (reset, replaced by another keyring
// daemon, locked) or refuses to keep it neither ends the session nor stops
// the requests that carry it. Every read that finds the keyring without it
// writes it back; while that fails the session is "only in memory", which
// the observers hear of, so the user can be told before a restart loses it.
class KeychainStore {
public:
    class KeychainError : public std::exception {
    public:
        enum class Kind { unhandledStatus, decodeFailed, encodeFailed };

        static KeychainError unhandledStatus(qint32 status);
        static KeychainError decodeFailed();
        static KeychainError encodeFailed();

        Kind kind() const { return m_kind; }
        qint32 status() const { return m_status; }
        // "KeychainStore.unhandledStatus(<status>)", "KeychainStore.decodeFailed",
        // "KeychainStore.encodeFailed".
        QString description() const;
        const char* what() const noexcept override { return m_what.c_str(); }
        bool operator==(const KeychainError& other) const {
            return m_kind == other.m_kind && m_status == other.m_status;
        }

    private:
        KeychainError(Kind kind, qint32 status);
        Kind m_kind;
        qint32 m_status;
        std::string m_what;
    };

    static inline const QString credentialsAccount = QStringLiteral("credentials");

    // Told, on the thread of the keyring call, that isSessionOnlyInMemory()
    // may have changed; it must only hand the news on (it must not call
    // back into the store).
    using KeepingObserver = std::function<void()>;
    using ObserverToken = quint64;

    // What a removal found.
    enum class Removal {
        // The keyring held the item (or no session of this run was held)
        // and let it go.
        removed,
        // A session of this run was held, but the keyring answered no item
        // and the delete as done: a keyring that comes back may still hold
        // it.
        notInKeyring,
    };

    // Uses the process-wide secret store as it is at each call.
    explicit KeychainStore(QString service);
    // Uses `secrets`, which must outlive this store.
    KeychainStore(QString service, SecretStore& secrets);

    // Service "com.corvantile.auth"; lives for the process.
    static KeychainStore& shared();

    const QString& service() const { return m_service; }

    // The session of this run when there is one (the keyring is checked
    // and, when it does not hold that session, written again); after a
    // removal, none until the next save; otherwise (before the launch
    // restored one) the stored session, or none when there is no item. A
    // keyring failure throws KeychainError::unhandledStatus; a stored
    // document that is not a session throws the JSON reader's
    // JsonDecodingError unchanged; neither is thrown while a session of
    // this run is held.
    std::optional<AuthCredentials> loadCredentials() const;
    // At launch: the stored session, which becomes the session of this run.
    // Throws as loadCredentials() does.
    std::optional<AuthCredentials> restoreCredentials() const;
    // A sign-in: replaces any stored session in one write and makes it the
    // session of this run; a failed write leaves the stored item and the
    // session of this run as they were and throws
    // KeychainError::unhandledStatus.
    void saveCredentials(const AuthCredentials& credentials) const;
    // Saves the session a refresh returned. By then the server has replaced
    // the tokens that the keyring holds, so a write the keyring refuses (a
    // keyring locked for a moment) must not lose them: they become the
    // session of this run whether the write succeeds or not. Returns the
    // refused write's error; nothing once they are in the keyring.
    std::optional<KeychainError> saveRefreshedCredentials(const AuthCredentials& credentials) const;
    // Never fails; a missing item is not an error.
    void deleteCredentials() const noexcept;
    // Ends the session of this run and deletes the item, for callers that
    // must know whether it is gone: a keyring failure throws
    // KeychainError::unhandledStatus. A missing item is not an error, but
    // a keyring that answered no item while a session of this run was held
    // cannot show that it is gone (a replaced keyring answers "no such item"
    // for an item it cannot see, and the delete as done): that is
    // Removal::notInKeyring.
    Removal removeCredentials() const;

    // True while a session of this run is held that the keyring is not known
    // to hold: a restart would not find it. Never waits for the keyring.
    bool isSessionOnlyInMemory() const { return m_onlyInMemory.load(); }
    ObserverToken addKeepingObserver(KeepingObserver observer) const;
    // After this returns the observer is not called again.
    void removeKeepingObserver(ObserverToken token) const;

private:
    SecretStore& secrets() const;
    // The keyring calls, with m_mutex held.
    std::optional<AuthCredentials> read() const;
    void write(const AuthCredentials& credentials) const;
    // Whether the keyring answers the session of this run, and whether it
    // answers any item; with m_mutex held.
    bool keyringHoldsHeld() const;
    bool keyringHasItem() const;
    // The session of this run after a check of the keyring; with m_mutex held.
    AuthCredentials checkedHeld() const;
    // Records whether the keyring holds the session of this run and tells
    // the observers of a change; with m_mutex held.
    void setInKeyring(bool inKeyring) const;

    QString m_service;
    SecretStore* m_fixedSecrets = nullptr;  // not owned; null: the shared store
    mutable std::mutex m_mutex;             // a keyring call, and the session of this run
    mutable std::optional<AuthCredentials> m_held;
    mutable bool m_inKeyring = true;  // whether the keyring is known to hold m_held
    mutable bool m_removed = false;   // a removal ended the session; no save since
    mutable std::atomic<bool> m_onlyInMemory = false;
    mutable std::mutex m_observerMutex;  // the observers, and a call of them
    mutable std::vector<std::pair<ObserverToken, KeepingObserver>> m_observers;
    mutable ObserverToken m_nextObserver = 1;
};

}  // namespace corvantile
