#pragma once

#include "Platform/SecretStore.h"
#include "Services/EncryptionKeyStore.h"

#include <memory>

namespace corvantile::test {

// Installs a process-wide key store backed by an in-memory secret store for
// the lifetime of the scope, so code that seals or computes duplicate keys
// never reaches the desktop keyring. Each scope gets a fresh key.
class TestDataKeyScope {
public:
    TestDataKeyScope()
        : secrets(std::make_shared<InMemorySecretStore>()),
          store(std::make_shared<EncryptionKeyStore>(
              secrets, EncryptionKeyStore::defaultService(), EncryptionKeyStore::defaultAccount(),
              QStringLiteral("/nonexistent/corvantile-test/.key"))) {
        m_previous = EncryptionKeyStore::setShared(store);
    }
    ~TestDataKeyScope() { EncryptionKeyStore::setShared(m_previous); }

    TestDataKeyScope(const TestDataKeyScope&) = delete;
    TestDataKeyScope& operator=(const TestDataKeyScope&) = delete;

    DataKey key() { return store->loadOrCreate(); }

    std::shared_ptr<InMemorySecretStore> secrets;
    std::shared_ptr<EncryptionKeyStore> store;

private:
    std::shared_ptr<EncryptionKeyStore> m_previous;
};

}  // namespace corvantile::test
