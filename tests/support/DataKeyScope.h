#pragma once

#include "Platform/AppDataFolder.h"
#include "Platform/SecretStore.h"
#include "Security/EncryptionKeyStore.h"
#include "support/TempDir.h"

#include <memory>

namespace corvantile::test {

// A fresh process-wide key store backed by an in-memory secret store, for the
// scope's lifetime, so code that seals or computes duplicate keys never
// reaches the desktop keyring. Scopes nest: each restores the key store it
// replaced. `legacyKeyPath` is where a key file of older versions would be.
class KeyStoreScope {
public:
    explicit KeyStoreScope(
        QString legacyKeyPath = QStringLiteral("/nonexistent/corvantile-test/.key"))
        : secrets(std::make_shared<InMemorySecretStore>()),
          store(std::make_shared<EncryptionKeyStore>(secrets, EncryptionKeyStore::defaultService(),
                                                     EncryptionKeyStore::defaultAccount(),
                                                     std::move(legacyKeyPath))) {
        m_previous = EncryptionKeyStore::setShared(store);
    }
    ~KeyStoreScope() { EncryptionKeyStore::setShared(m_previous); }

    KeyStoreScope(const KeyStoreScope&) = delete;
    KeyStoreScope& operator=(const KeyStoreScope&) = delete;

    DataKey key() { return store->loadOrCreate(); }
    DuplicateKeyHasher hasher() { return store->duplicateKeyHasher(); }

    std::shared_ptr<InMemorySecretStore> secrets;
    std::shared_ptr<EncryptionKeyStore> store;

private:
    std::shared_ptr<EncryptionKeyStore> m_previous;
};

// A key store scope plus what the stores need around it: a temporary data
// folder and the in-memory secret store installed as the shared one. Not
// nestable: it restores the defaults when it ends.
class DataKeyScope {
public:
    DataKeyScope() {
        AppDataFolder::setOverride(dir.path());
        SecretStore::setShared(keys.secrets);
    }
    ~DataKeyScope() {
        SecretStore::setShared(nullptr);
        AppDataFolder::setOverride(QString());
    }
    DataKeyScope(const DataKeyScope&) = delete;
    DataKeyScope& operator=(const DataKeyScope&) = delete;

    EncryptionKeyStore& store() { return *keys.store; }
    DuplicateKeyHasher hasher() { return keys.hasher(); }

private:
    TempDir dir;
    KeyStoreScope keys{dir.filePath(".key")};
};

}  // namespace corvantile::test
