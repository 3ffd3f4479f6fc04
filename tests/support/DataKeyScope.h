#pragma once

#include "Platform/AppDataFolder.h"
#include "Platform/SecretStore.h"
#include "Services/EncryptionKeyStore.h"
#include "support/TempDir.h"

#include <memory>

namespace corvantile::test {

// The data key behind sealing and text duplicate keys, in memory, for the
// scope's lifetime: a temporary data folder, an in-memory secret store and a
// fresh process-wide key store.
class DataKeyScope {
public:
    DataKeyScope() : secrets(std::make_shared<InMemorySecretStore>()) {
        AppDataFolder::setOverride(dir.path());
        SecretStore::setShared(secrets);
        EncryptionKeyStore::setShared(std::make_shared<EncryptionKeyStore>(
            secrets, EncryptionKeyStore::defaultService(), EncryptionKeyStore::defaultAccount(),
            dir.filePath(".key")));
    }
    ~DataKeyScope() {
        EncryptionKeyStore::setShared(nullptr);
        SecretStore::setShared(nullptr);
        AppDataFolder::setOverride(QString());
    }
    DataKeyScope(const DataKeyScope&) = delete;
    DataKeyScope& operator=(const DataKeyScope&) = delete;

private:
    TempDir dir;
    std::shared_ptr<InMemorySecretStore> secrets;
};

}  // namespace corvantile::test
