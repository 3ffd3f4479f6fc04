#pragma once

#include <QByteArray>
#include <QString>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>

namespace corvantile {

// A secret-store call that failed for any reason other than "no such entry".
class SecretStoreError : public std::runtime_error {
public:
    SecretStoreError(int code, const QString& detail);
    // The backend's error code (QKeychain::Error for the real store).
    int code() const { return m_code; }

private:
    int m_code;
};

// Generic passwords addressed by service and account, like a keychain. Calls are
// synchronous and may be made from any thread. Only a clean "entry not found"
// is std::nullopt; every other failure throws SecretStoreError, so callers never
// mistake a locked or missing keyring for an empty one.
class SecretStore {
public:
    virtual ~SecretStore() = default;

    virtual std::optional<QByteArray> read(const QString& service, const QString& account) = 0;
    // Creates or replaces the entry.
    virtual void write(const QString& service, const QString& account,
                       const QByteArray& secret) = 0;
    // Removing a missing entry is not an error.
    virtual void remove(const QString& service, const QString& account) = 0;

    // The process-wide store: the system keyring unless a test installed another.
    // A store that setShared() replaces stays alive for the process, so a
    // reference taken earlier never dangles.
    static SecretStore& shared();
    // nullptr restores the system keyring.
    static void setShared(std::shared_ptr<SecretStore> store);
};

// System keyring through QtKeychain (Secret Service / KWallet); its plain-text
// fallback stays off. Every job runs on one keychain thread owned by this class
// (QtKeychain queues its jobs through a process-wide executor that is not safe
// to drive from several threads); callers block until their job has finished.
class KeychainSecretStore final : public SecretStore {
public:
    std::optional<QByteArray> read(const QString& service, const QString& account) override;
    void write(const QString& service, const QString& account, const QByteArray& secret) override;
    void remove(const QString& service, const QString& account) override;
};

// For tests: entries in memory, with switches to make calls fail.
class InMemorySecretStore final : public SecretStore {
public:
    std::optional<QByteArray> read(const QString& service, const QString& account) override;
    void write(const QString& service, const QString& account, const QByteArray& secret) override;
    void remove(const QString& service, const QString& account) override;

    void setFailReads(bool fail);
    void setFailWrites(bool fail);
    void setFailRemoves(bool fail);
    // Calls of write(), failed ones included.
    int writeCount() const;
    bool contains(const QString& service, const QString& account) const;

private:
    mutable std::mutex m_mutex;
    std::map<std::pair<QString, QString>, QByteArray> m_entries;
    bool m_failReads = false;
    bool m_failWrites = false;
    bool m_failRemoves = false;
    int m_writes = 0;
};

}  // namespace corvantile
