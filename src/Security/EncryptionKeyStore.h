#pragma once

#include "Security/DataKey.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace corvantile {

class EncryptionError;
class SecretStore;

// Loads, and on first use creates, the device's data key, kept as a generic
// secret (service "com.corvantile.encryption", account "aes256-key-v1", 32 raw
// bytes). A key file left by earlier versions (".key" in the data folder) is
// moved into the secret store. The key is cached for the life of the object;
// one lock covers the cache and the whole loading procedure, so two first
// calls never create two keys.
//
// Only a clean "no such entry" leads to a new key: a locked or failing secret
// service throws keychainFailure and nothing is written. Nor does "no such
// entry" while a store holds values sealed with the key (a keyring that was
// reset, or another keyring answering): a new key would leave them unreadable
// for good and seal everything after them under a key they do not share. The
// stores say what they hold when they open (registerSealedData); the key store
// then throws dataKeyMissing until the key is back, and dataKeyMismatch for a
// key that is not the one their values are sealed with, before anything is
// sealed under it. Neither is cached: every call asks the keyring again, so
// the key is used as soon as the keyring has it again.
class EncryptionKeyStore {
public:
    // What a store holds sealed, as it found it when it opened.
    struct SealedDataEvidence {
        // Whether values sealed with a data key may be there. Without them
        // any key will do, and a first key may be made.
        bool present = false;
        // The check value (DataKey::checkValue()) of the key the store's
        // values are sealed with, as the store keeps it: only that key is
        // taken.
        std::optional<qint32> keyCheck;
        // Without a check value: sealed values of the store's, of any size;
        // only a key that opens one of them is taken, none when there are
        // none.
        std::vector<QByteArray> samples;
        // The store's file is damaged where its values were looked for. It
        // takes no more writes, so nothing can be sealed into it under a
        // key it does not share; without a check value and with no sample
        // from its whole pages (its ends, then rows spread over the pages
        // between them), no key is refused over it, and the damage is told
        // by what meets it.
        bool damaged = false;
    };

    // Whether `key` is the key of the values `evidence` tells of.
    static bool opensSealedData(const SealedDataEvidence& evidence, const DataKey& key);

    // `secrets`: the store to use; nullptr means SecretStore::shared() at each
    // call. `legacyKeyPath`: empty means keyFileURL(), resolved when needed.
    EncryptionKeyStore(std::shared_ptr<SecretStore> secrets, QString service, QString account,
                       QString legacyKeyPath = {});
    EncryptionKeyStore(const EncryptionKeyStore&) = delete;
    EncryptionKeyStore& operator=(const EncryptionKeyStore&) = delete;

    static QString defaultService() { return QStringLiteral("com.corvantile.encryption"); }
    static QString defaultAccount() { return QStringLiteral("aes256-key-v1"); }

    // The process-wide store (default service and account, the shared secret
    // store, the default legacy path), created on first use.
    static EncryptionKeyStore& shared();
    // Replaces the process-wide store (tests) and returns the one it replaced
    // (nullptr when none was made yet). Earlier instances stay alive, so
    // references already handed out remain valid.
    static std::shared_ptr<EncryptionKeyStore> setShared(std::shared_ptr<EncryptionKeyStore> store);

    // ".key" in the application data folder (AppDataFolder::path()).
    static QString keyFileURL();

    // The key. Throws EncryptionError, or std::runtime_error when the legacy
    // file exists but cannot be read.
    DataKey loadOrCreate();
    // The recovery code: the key as 64 lowercase hexadecimal characters.
    QString exportAsHex();
    // The hasher of duplicate keys under the key. Never throws: when the key
    // cannot be had the hasher has no key, so texts get the empty duplicate
    // key (never looked up) and the write that needs the key fails by itself.
    DuplicateKeyHasher duplicateKeyHasher();

    // Tells the key store what a store holds sealed, for as long as the
    // returned handle lives.
    [[nodiscard]] std::shared_ptr<void> registerSealedData(SealedDataEvidence evidence);

    // Replaces how the legacy file is removed (tests: a removal that fails).
    void setFileRemoverForTesting(std::function<bool(const QString&)> remover);

private:
    SecretStore& secrets() const;
    QString legacyKeyPath() const;
    std::optional<QByteArray> loadKeychainData();
    void saveKeychainData(const QByteArray& data);
    void verifyStored(const QByteArray& written);
    DataKey migrateLegacyKey(const QString& path);
    DataKey createKey();
    // Whether a registered store holds sealed values.
    bool holdsSealedData() const;
    // The key from the keyring, the legacy file or a new one, checked.
    DataKey findOrCreateKey();
    // Throws dataKeyMismatch unless `key` is the key of every store's values.
    void requireOpensSealedData(const DataKey& key);
    // Lets go of the stores' samples: with a key cached they are not asked
    // again, and one may be large.
    void forgetSamples();
    // Logs the refusal (once per run and case) and throws it.
    [[noreturn]] void refuse(const EncryptionError& error);

    std::optional<DataKey> m_cachedKey;
    std::mutex m_lock;
    std::shared_ptr<SecretStore> m_secrets;
    QString m_service;
    QString m_account;
    QString m_legacyKeyPath;
    std::function<bool(const QString&)> m_removeFile;

    // What the stores said they hold, by registration. Shared with the
    // registrations' handles, so a handle that outlives the key store
    // touches nothing that is gone.
    struct EvidenceRegistry {
        std::mutex lock;
        std::map<quint64, SealedDataEvidence> entries;
        quint64 next = 0;
    };
    std::shared_ptr<EvidenceRegistry> m_evidence = std::make_shared<EvidenceRegistry>();
    // Guarded by m_lock.
    bool m_loggedMissing = false;
    bool m_loggedMismatch = false;
};

}  // namespace corvantile
