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
    if (!m_unsaved) return read();
    const AuthCredentials kept = *m_unsaved;
    try {
        write(kept);
        m_unsaved.reset();
        SystemLog::log(QStringLiteral("KeychainStore kept session saved"));
    } catch (const KeychainError&) {
        // Still refused: the session stays in memory for the next try.
    }
    return kept;
}

void KeychainStore::saveCredentials(const AuthCredentials& credentials) const {
    std::lock_guard lock(m_mutex);
    write(credentials);
    m_unsaved.reset();
}

std::optional<KeychainStore::KeychainError> KeychainStore::saveRefreshedCredentials(
    const AuthCredentials& credentials) const {
    std::lock_guard lock(m_mutex);
    try {
        write(credentials);
    } catch (const KeychainError& error) {
        m_unsaved = credentials;
        return error;
    }
    m_unsaved.reset();
    return std::nullopt;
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
        // Removal never reports a failure; a later load still reads whatever is left.
    }
}

void KeychainStore::removeCredentials() const {
    std::lock_guard lock(m_mutex);
    // A sign-out ends the session wherever it is kept.
    m_unsaved.reset();
    try {
        secrets().remove(m_service, credentialsAccount);
    } catch (const SecretStoreError& error) {
        throw KeychainError::unhandledStatus(error.code());
    }
}

}  // namespace corvantile
