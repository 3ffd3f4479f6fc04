/*
 * fixedKeyBytes fills DataKey::size bytes. fixedDataKey wraps those bytes, and fixedKeyStore seeds
 * an in-memory secret store with the same bytes under the store's default service and account, so
 * both paths give the same key.
 */
#include "fuzz/FuzzKeys.h"

#include "Platform/SecretStore.h"

#include <memory>

namespace corvantile::fuzz {

QByteArray fixedKeyBytes() {
    return QByteArray(int(DataKey::size), '\x01');
}

DataKey fixedDataKey() {
    return DataKey::fromBytes(fixedKeyBytes());
}

EncryptionKeyStore& fixedKeyStore() {
    // The lambda runs once; the store is allocated with new and never deleted.
    static EncryptionKeyStore* store = [] {
        auto secrets = std::make_shared<InMemorySecretStore>();
        secrets->write(EncryptionKeyStore::defaultService(), EncryptionKeyStore::defaultAccount(),
                       fixedKeyBytes());
        // Lives as long as the process: every run shares it.
        return new EncryptionKeyStore(secrets, EncryptionKeyStore::defaultService(),
                                      EncryptionKeyStore::defaultAccount(),
                                      QStringLiteral("/nonexistent/corvantile-fuzz/.key"));
    }();
    return *store;
}

}  // namespace corvantile::fuzz
