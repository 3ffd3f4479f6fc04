#include "Account/Auth/KeychainStore.h"

#include "Models/Json/JsonObjectReader.h"
#include "Models/Json/JsonObjectWriter.h"
#include "Platform/SecretStore.h"
#include "Platform/SystemLog.h"

namespace corvantile {

KeychainStore::KeychainError::KeychainError(Kind kind, qint32 status)
    : m_kind(kind), m_status(status), m_what(description().toStdString()) {}

KeychainStore::KeychainError KeychainStore::KeychainError::unhandledStatus(qint32 status) {
    return KeychainError(Kind::unhandledStatus, status);
}

KeychainStore::KeychainError KeychainStore::KeychainError::decodeFailed() {
    return KeychainError(Kind::decodeFailed, 0);
}

KeychainStore::KeychainError KeychainStore::KeychainError::encodeFailed() {
    return KeychainError(Kind::encodeFailed, 0);
}

QString KeychainStore::KeychainError::description() const {
    switch (m_kind) {
        case Kind::unhandledStatus:
            return QStringLiteral("KeychainStore.unhandledStatus(%1)").arg(m_status);
        case Kind::decodeFailed:
            return QStringLiteral("KeychainStore.decodeFailed");
        case Kind::encodeFailed:
            return QStringLiteral("KeychainStore.encodeFailed");
    }
    return QStringLiteral("KeychainStore");
}

KeychainStore::KeychainStore(QString service) : m_service(std::move(service)) {}

KeychainStore::KeychainStore(QString service, SecretStore& secrets)
    : m_service(std::move(service)), m_fixedSecrets(&secrets) {}

KeychainStore& KeychainStore::shared() {
    static KeychainStore* const store = new KeychainStore(QStringLiteral("com.corvantile.auth"));
    return *store;
}

SecretStore& KeychainStore::secrets() const {
    return m_fixedSecrets ? *m_fixedSecrets : SecretStore::shared();
}

std::optional<AuthCredentials> KeychainStore::loadCredentials() const {
    std::lock_guard lock(m_mutex);
    if (m_held) return checkedHeld();
    if (m_removed) return std::nullopt;
    return read();
}

std::optional<AuthCredentials> KeychainStore::restoreCredentials() const {
    std::lock_guard lock(m_mutex);
    std::optional<AuthCredentials> stored = read();
    if (stored) {
        m_held = stored;
        m_removed = false;
        setInKeyring(true);
    }
    return stored;
}

void KeychainStore::saveCredentials(const AuthCredentials& credentials) const {
    std::lock_guard lock(m_mutex);
    write(credentials);
    m_held = credentials;
    m_removed = false;
    setInKeyring(true);
}

std::optional<KeychainStore::KeychainError> KeychainStore::saveRefreshedCredentials(
    const AuthCredentials& credentials) const {
    std::lock_guard lock(m_mutex);
    m_held = credentials;
    m_removed = false;
    try {
        write(credentials);
    } catch (const KeychainError& error) {
        setInKeyring(false);
        return error;
    }
    setInKeyring(true);
    return std::nullopt;
}

bool KeychainStore::keyringHoldsHeld() const {
    try {
        return read() == m_held;
    } catch (const std::exception&) {
        // Unreadable, or not a session: not ours either way.
        return false;
    }
}

bool KeychainStore::keyringHasItem() const {
    try {
        return read().has_value();
    } catch (const KeychainError&) {
        return false;
    } catch (const std::exception&) {
        return true;  // an item, though no session
    }
}

AuthCredentials KeychainStore::checkedHeld() const {
    const AuthCredentials held = *m_held;
    if (keyringHoldsHeld()) {
        setInKeyring(true);
        return held;
    }
    // Lost (a reset or replaced keyring), refused before, or replaced behind
    // our back: the session of this run is the one to keep.
    const bool wasInKeyring = m_inKeyring;
    try {
        write(held);
        setInKeyring(true);
        SystemLog::log(wasInKeyring ? QStringLiteral("KeychainStore lost session saved again")
                                    : QStringLiteral("KeychainStore kept session saved"));
    } catch (const KeychainError&) {
        if (wasInKeyring)
            SystemLog::log(
                QStringLiteral("KeychainStore session missing from the keyring, "
                               "kept in memory"));
        setInKeyring(false);
    }
    return held;
}

void KeychainStore::setInKeyring(bool inKeyring) const {
    m_inKeyring = inKeyring;
    const bool onlyInMemory = m_held.has_value() && !inKeyring;
    if (m_onlyInMemory.exchange(onlyInMemory) == onlyInMemory) return;
    std::lock_guard lock(m_observerMutex);
    for (const auto& entry : m_observers) entry.second();
}

KeychainStore::ObserverToken KeychainStore::addKeepingObserver(KeepingObserver observer) const {
    std::lock_guard lock(m_observerMutex);
    const ObserverToken token = m_nextObserver++;
    m_observers.emplace_back(token, std::move(observer));
    return token;
}

void KeychainStore::removeKeepingObserver(ObserverToken token) const {
    std::lock_guard lock(m_observerMutex);
    std::erase_if(m_observers, [token](const auto& entry) { return entry.first == token; });
}

std::optional<AuthCredentials> KeychainStore::read() const {
    std::optional<QByteArray> stored;
    try {
        stored = secrets().read(m_service, credentialsAccount);
    } catch (const SecretStoreError& error) {
        throw KeychainError::unhandledStatus(error.code());
    }
    if (!stored) return std::nullopt;
    return AuthCredentials::fromJson(QJsonValue(JsonObjectReader::parse(*stored).json()));
}

void KeychainStore::write(const AuthCredentials& credentials) const {
    const QByteArray document = JsonObjectWriter::compact(credentials.toJson());
    try {
        // The store's write creates or replaces the one item, so a first save
        // and a later one are the same call.
        secrets().write(m_service, credentialsAccount, document);
    } catch (const SecretStoreError& error) {
        throw KeychainError::unhandledStatus(error.code());
    }
}

void KeychainStore::deleteCredentials() const noexcept {
    try {
        removeCredentials();
    } catch (...) {
        // Removal never reports a failure.
    }
}

KeychainStore::Removal KeychainStore::removeCredentials() const {
    std::lock_guard lock(m_mutex);
    // Only a keyring that holds the item can show that it let it go; one
    // that answers "no such item" may be another daemon than the one
    // holding it, and answers the delete as done.
    const bool provable = !m_held || keyringHasItem();
    // A sign-out ends the session wherever it is kept, and nothing answers
    // it again in this run, whatever the keyring does with the delete.
    m_held.reset();
    m_removed = true;
    setInKeyring(true);
    try {
        secrets().remove(m_service, credentialsAccount);
    } catch (const SecretStoreError& error) {
        throw KeychainError::unhandledStatus(error.code());
    }
    return provable ? Removal::removed : Removal::notInKeyring;
}

}  // namespace corvantile
