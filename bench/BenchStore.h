#pragma once

// What the store benchmarks share: one scratch folder for the whole run and a
// data key held in memory, so no keyring is needed.

#include "Platform/AppDataFolder.h"
#include "Platform/SecretStore.h"
#include "Services/EncryptionKeyStore.h"

#include <QDir>
#include <QTemporaryDir>

#include <memory>

namespace corvantile::bench {

inline QTemporaryDir& workDir() {
    static QTemporaryDir dir;
    return dir;
}

inline void installTestKey() {
    static bool done = false;
    if (done) return;
    SecretStore::setShared(std::make_shared<InMemorySecretStore>());
    AppDataFolder::setOverride(QDir(workDir().path()).filePath(QStringLiteral("data")));
    EncryptionKeyStore::setShared(std::make_shared<EncryptionKeyStore>(
        nullptr, EncryptionKeyStore::defaultService(), EncryptionKeyStore::defaultAccount()));
    done = true;
}

}  // namespace corvantile::bench
