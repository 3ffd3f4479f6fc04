#include "Security/EncryptionKeyStore.h"

#include "Platform/AppDataFolder.h"
#include "Platform/SecretStore.h"
#include "Platform/SystemLog.h"
#include "Security/BlobCipher.h"
#include "Security/EncryptionError.h"
#include "Security/PrivacyPasswordHash.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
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
    m_cachedKey = findOrCreateKey();
    forgetSamples();
    return *m_cachedKey;
}

DataKey EncryptionKeyStore::findOrCreateKey() {
    // The secret store's item; a failing store throws before anything
    // else is looked at, so only a clean "not found" goes on.
    if (const std::optional<QByteArray> stored = loadKeychainData()) {
        const DataKey key = DataKey::fromBytes(*stored);
        // Another keyring's key (or one made while ours was away) would seal
        // new values under a key the history does not share.
        requireOpensSealedData(key);
        return key;
    }
    // A key file of an earlier version moves into the secret store.
    const QString legacyPath = legacyKeyPath();
    if (QFileInfo::exists(legacyPath)) return migrateLegacyKey(legacyPath);
    // The keyring has no key, but values sealed with one exist: the keyring
    // was reset, or another one answered. Nothing new is made until the key
    // is back.
    if (holdsSealedData()) refuse(EncryptionError::dataKeyMissing());
    return createKey();
}

std::shared_ptr<void> EncryptionKeyStore::registerSealedData(SealedDataEvidence evidence) {
    std::lock_guard lock(m_evidence->lock);
    const quint64 id = m_evidence->next++;
    m_evidence->entries.emplace(id, std::move(evidence));
    const std::weak_ptr<EvidenceRegistry> registry = m_evidence;
    return std::shared_ptr<void>(nullptr, [registry, id](void*) {
        if (const std::shared_ptr<EvidenceRegistry> entries = registry.lock()) {
            std::lock_guard lock(entries->lock);
            entries->entries.erase(id);
        }
    });
}

bool EncryptionKeyStore::holdsSealedData() const {
    std::lock_guard lock(m_evidence->lock);
    return std::any_of(m_evidence->entries.begin(), m_evidence->entries.end(),
                       [](const auto& entry) { return entry.second.present; });
}

bool EncryptionKeyStore::opensSealedData(const SealedDataEvidence& evidence, const DataKey& key) {
    if (!evidence.present) return true;
    // The check value the store keeps decides alone: it was recorded from
    // the key its values were sealed with, whatever its rows hold now.
    if (evidence.keyCheck) return key.checkValue() == *evidence.keyCheck;
    // A damaged file that gave no value, neither at its ends nor on the
    // pages between them: nothing tells its key. Taking the key costs
    // nothing: none can be sealed into the file any more (the store writes
    // nothing into a damaged file), and what no sample could be read from
    // shows as damage, not as values opened.
    if (evidence.damaged && evidence.samples.empty()) return true;
    // A store from before check values: one value that opens is enough, so
    // a single damaged value does not lock the whole history away. With
    // nothing to open, nothing shows that the key is the history's.
    return std::any_of(
        evidence.samples.begin(), evidence.samples.end(),
        [&key](const QByteArray& sample) { return BlobCipher::tryOpen(sample, key).has_value(); });
}

void EncryptionKeyStore::requireOpensSealedData(const DataKey& key) {
    bool opens = true;
    {
        std::lock_guard lock(m_evidence->lock);
        for (const auto& [id, evidence] : m_evidence->entries)
            opens = opens && opensSealedData(evidence, key);
    }
    if (!opens) refuse(EncryptionError::dataKeyMismatch());
}

void EncryptionKeyStore::forgetSamples() {
    std::lock_guard lock(m_evidence->lock);
    for (auto& [id, evidence] : m_evidence->entries) {
        evidence.samples.clear();
        evidence.samples.shrink_to_fit();
    }
}

void EncryptionKeyStore::refuse(const EncryptionError& error) {
    // Logged once per run and case, not at every read that meets it.
    bool& logged =
        error.kind() == EncryptionError::Kind::dataKeyMissing ? m_loggedMissing : m_loggedMismatch;
    if (!logged) {
        logged = true;
        SystemLog::log(
            QStringLiteral("EncryptionKeyStore: %1; 不生成也不使用别的密钥，等待密钥环恢复")
                .arg(error.description()));
    }
    throw error;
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
    // Exactly 32 bytes, and the key of what is sealed, before anything is written.
    DataKey key = DataKey::fromBytes(bytes);
    requireOpensSealedData(key);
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
        throw EncryptionError::keychainFailure(error.code(), QString::fromUtf8(error.what()));
    }
}

void EncryptionKeyStore::saveKeychainData(const QByteArray& data) {
    try {
        secrets().write(m_service, m_account, data);
    } catch (const SecretStoreError& error) {
        throw EncryptionError::keychainFailure(error.code(), QString::fromUtf8(error.what()));
    }
}

QString EncryptionKeyStore::exportAsHex() {
    return loadOrCreate().toHex();
}

}  // namespace corvantile
