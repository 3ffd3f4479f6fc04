#include "Account/Auth/StoredSession.h"

#include "Account/Auth/KeychainStore.h"
#include "Account/Network/SecurityLogSanitizer.h"
#include "Platform/UserDefaults.h"
#include "Platform/WorkerTask.h"

namespace corvantile {

namespace {

bool signOutPending(const UserDefaults& defaults) {
    return defaults.boolValue(StoredSession::signedOutMarkerKey);
}

bool isSameSession(const AuthCredentials& stored, const AuthCredentials& origin) {
    return stored.userId == origin.userId && stored.refreshToken == origin.refreshToken;
}

}  // namespace

StoredSession::StoredSession(KeychainStore& keychain, UserDefaults& defaults)
    : m_keychain(keychain), m_defaults(defaults) {
    m_queue.setMaxThreadCount(1);
}

StoredSession::~StoredSession() {
    m_queue.waitForDone();
}

QCoro::Task<std::optional<AuthCredentials>> StoredSession::load() {
    auto read = [keychain = &m_keychain, defaults = &m_defaults] {
        if (signOutPending(*defaults)) return std::optional<AuthCredentials>();
        return keychain->loadCredentials();
    };
    return runOnWorker<std::optional<AuthCredentials>>(m_queue, std::move(read));
}

QCoro::Task<std::optional<AuthCredentials>> StoredSession::loadAtLaunch() {
    auto read = [keychain = &m_keychain, defaults = &m_defaults] {
        if (!signOutPending(*defaults)) return keychain->loadCredentials();
        try {
            keychain->removeCredentials();
            defaults->remove(signedOutMarkerKey);
        } catch (const KeychainStore::KeychainError&) {
            // Still there: the marker keeps it signed out until a delete works.
        }
        return std::optional<AuthCredentials>();
    };
    return runOnWorker<std::optional<AuthCredentials>>(m_queue, std::move(read));
}

QCoro::Task<> StoredSession::saveSignedIn(AuthCredentials credentials) {
    auto save = [keychain = &m_keychain, defaults = &m_defaults,
                 credentials = std::move(credentials)] {
        keychain->saveCredentials(credentials);
        defaults->remove(signedOutMarkerKey);
        return true;
    };
    auto saving = runOnWorker<bool>(m_queue, std::move(save));
    co_await std::move(saving);
}

QCoro::Task<bool> StoredSession::replaceIfCurrent(AuthCredentials origin,
                                                  AuthCredentials refreshed) {
    auto replace = [keychain = &m_keychain, defaults = &m_defaults, origin = std::move(origin),
                    refreshed = std::move(refreshed)] {
        if (signOutPending(*defaults)) return false;
        const std::optional<AuthCredentials> stored = keychain->loadCredentials();
        if (!stored || !isSameSession(*stored, origin)) return false;
        keychain->saveCredentials(refreshed);
        return true;
    };
    return runOnWorker<bool>(m_queue, std::move(replace));
}

QCoro::Task<bool> StoredSession::isCurrent(AuthCredentials origin) {
    auto check = [keychain = &m_keychain, defaults = &m_defaults, origin = std::move(origin)] {
        if (signOutPending(*defaults)) return false;
        const std::optional<AuthCredentials> stored = keychain->loadCredentials();
        return stored && isSameSession(*stored, origin);
    };
    return runOnWorker<bool>(m_queue, std::move(check));
}

QCoro::Task<std::optional<QString>> StoredSession::remove() {
    m_defaults.setValue(signedOutMarkerKey, true);
    auto erase = [keychain = &m_keychain, defaults = &m_defaults] {
        try {
            keychain->removeCredentials();
        } catch (const KeychainStore::KeychainError& error) {
            return std::optional<QString>(SecurityLogSanitizer::errorCode(error));
        }
        defaults->remove(signedOutMarkerKey);
        return std::optional<QString>();
    };
    return runOnWorker<std::optional<QString>>(m_queue, std::move(erase));
}

std::optional<QString> StoredSession::storedUserId() const {
    if (signOutPending(m_defaults)) return std::nullopt;
    const std::optional<AuthCredentials> stored = m_keychain.loadCredentials();
    if (!stored) return std::nullopt;
    return stored->userId;
}

}  // namespace corvantile
