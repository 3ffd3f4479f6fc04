#include "Security/EncryptionKeyStore.h"

#include "Platform/AppDataFolder.h"
#include "Platform/SecretStore.h"
#include "Security/EncryptionError.h"
#include "Security/PrivacyPasswordHash.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <stdexcept>
#include <utility>
#include <vector>

namespace corvantile {

namespace {

struct SharedSlot {
    std::mutex mutex;
    std::shared_ptr<EncryptionKeyStore> current;
    // Replaced stores stay alive: callers may still hold references.
    std::vector<std::shared_ptr<EncryptionKeyStore>> retired;
};

SharedSlot& sharedSlot() {
    static SharedSlot slot;
    return slot;
}

}  // namespace

EncryptionKeyStore::EncryptionKeyStore(std::shared_ptr<SecretStore> secrets, QString service,
                                       QString account, QString legacyKeyPath)
    : m_secrets(std::move(secrets)),
      m_service(std::move(service)),
      m_account(std::move(account)),
      m_legacyKeyPath(std::move(legacyKeyPath)),
      m_removeFile([](const QString& path) { return QFile::remove(path); }) {}

EncryptionKeyStore& EncryptionKeyStore::shared() {
    SharedSlot& slot = sharedSlot();
    std::lock_guard lock(slot.mutex);
    if (!slot.current)
        slot.current =
            std::make_shared<EncryptionKeyStore>(nullptr, defaultService(), defaultAccount());
    return *slot.current;
}

std::shared_ptr<EncryptionKeyStore> EncryptionKeyStore::setShared(
    std::shared_ptr<EncryptionKeyStore> store) {
    SharedSlot& slot = sharedSlot();
    std::lock_guard lock(slot.mutex);
    std::shared_ptr<EncryptionKeyStore> previous = slot.current;
    if (slot.current) slot.retired.push_back(std::move(slot.current));
    slot.current = std::move(store);
    return previous;
}

QString EncryptionKeyStore::keyFileURL() {
    return QDir(AppDataFolder::path()).filePath(QStringLiteral(".key"));
}

void EncryptionKeyStore::setFileRemoverForTesting(std::function<bool(const QString&)> remover) {
    std::lock_guard lock(m_lock);
    m_removeFile = std::move(remover);
}

SecretStore& EncryptionKeyStore::secrets() const {
    return m_secrets ? *m_secrets : SecretStore::shared();
}

QString EncryptionKeyStore::legacyKeyPath() const {
    return m_legacyKeyPath.isEmpty() ? keyFileURL() : m_legacyKeyPath;
}

DataKey EncryptionKeyStore::loadOrCreate() {
    // One lock for the cache and the whole procedure: two first calls never
    // create two keys.
    std::lock_guard lock(m_lock);
    if (m_cachedKey) return *m_cachedKey;
    // The secret store's item; a failing store throws before anything
    // else is looked at, so only a clean "not found" goes on.
    if (const std::optional<QByteArray> stored = loadKeychainData()) {
        m_cachedKey = DataKey::fromBytes(*stored);
        return *m_cachedKey;
    }
    // A key file of an earlier version moves into the secret store.
    const QString legacyPath = legacyKeyPath();
    if (QFileInfo::exists(legacyPath)) {
        m_cachedKey = migrateLegacyKey(legacyPath);
        return *m_cachedKey;
    }
    m_cachedKey = createKey();
    return *m_cachedKey;
}

DuplicateKeyHasher EncryptionKeyStore::duplicateKeyHasher() {
    try {
        return loadOrCreate().duplicateKeyHasher();
    } catch (const std::exception&) {
        return {};
    }
}

DataKey EncryptionKeyStore::migrateLegacyKey(const QString& path) {
    // Read the file; a read error is the file system's.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read the legacy key file: " +
                                 file.errorString().toStdString());
    const QByteArray bytes = file.readAll();
    file.close();
    // Exactly 32 bytes, before anything is written.
    DataKey key = DataKey::fromBytes(bytes);
    // Write and read back.
    saveKeychainData(bytes);
    verifyStored(bytes);
    // The file goes only once the secret store holds the key.
    if (!m_removeFile(path)) throw EncryptionError::legacyKeyDeletionFailed();
    return key;
}

DataKey EncryptionKeyStore::createKey() {
    const DataKey key = DataKey::random();
    const QByteArray bytes = key.toByteArray();
    saveKeychainData(bytes);
    verifyStored(bytes);
    return key;
}

void EncryptionKeyStore::verifyStored(const QByteArray& written) {
    const std::optional<QByteArray> readBack = loadKeychainData();
    if (!readBack || !PrivacyPasswordHash::constantTimeEquals(*readBack, written))
        throw EncryptionError::keychainVerificationFailed();
}

std::optional<QByteArray> EncryptionKeyStore::loadKeychainData() {
    try {
        return secrets().read(m_service, m_account);
    } catch (const SecretStoreError& error) {
        throw EncryptionError::keychainFailure(error.code());
    }
}

void EncryptionKeyStore::saveKeychainData(const QByteArray& data) {
    try {
        secrets().write(m_service, m_account, data);
    } catch (const SecretStoreError& error) {
        throw EncryptionError::keychainFailure(error.code());
    }
}

QString EncryptionKeyStore::exportAsHex() {
    return loadOrCreate().toHex();
}

}  // namespace corvantile
