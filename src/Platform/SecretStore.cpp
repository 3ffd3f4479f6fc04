#include "Platform/SecretStore.h"

#include <QCoreApplication>
#include <QThread>

#include <qt6keychain/keychain.h>

#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <vector>

namespace corvantile {

SecretStoreError::SecretStoreError(int code, const QString& detail)
    : std::runtime_error(detail.toStdString()), m_code(code) {}

// ---------------------------------------------------------------- keychain thread

namespace {

struct JobResult {
    int error = QKeychain::NoError;
    QString errorString;
    QByteArray data;
};

// QtKeychain runs its jobs one at a time through a process-wide executor that
// lives on the thread that started the first job and learns of each finished
// job through a signal to that thread. Driving jobs from several threads (each
// with a local event loop) therefore hangs as soon as the first thread stops
// serving events. One thread that owns every job avoids that.
struct KeychainThread {
    std::mutex mutex;
    QThread* thread = nullptr;
    QObject* anchor = nullptr;  // lives on `thread`; jobs are created in its slots
    bool stopped = false;
    // The calls waiting for the thread, in order. They wait here, under our
    // mutex, rather than in the calls Qt queues: Qt hands those over through
    // its own locking, which ThreadSanitizer cannot see, so only a call with
    // nothing to hand over is queued through Qt.
    std::deque<std::function<void(QObject* anchor)>> pending;

    static KeychainThread& instance() {
        static KeychainThread* keychain = new KeychainThread;  // outlives static destruction
        return *keychain;
    }

    // Runs from ~QCoreApplication, while the thread can still be joined. The
    // executor would be stranded on the finished thread, so no new one is made.
    static void stop() {
        KeychainThread& self = instance();
        QThread* thread = nullptr;
        std::deque<std::function<void(QObject * anchor)>> unrun;
        {
            std::lock_guard lock(self.mutex);
            thread = std::exchange(self.thread, nullptr);
            self.anchor = nullptr;
            self.stopped = true;
        }
        if (thread) {
            thread->quit();
            thread->wait();
            delete thread;
        }
        {
            std::lock_guard lock(self.mutex);
            unrun.swap(self.pending);
        }
        // Dropped unrun: each waiting caller learns of it through its promise.
    }

    // Runs `call` on the thread, after the calls posted before it, with the
    // object that lives there.
    void post(std::function<void(QObject* anchor)> call) {
        QObject* target = ensureAnchor();
        {
            std::lock_guard lock(mutex);
            pending.push_back(std::move(call));
        }
        QMetaObject::invokeMethod(
            target, [] { instance().runNext(); }, Qt::QueuedConnection);
    }

    void runNext() {
        std::function<void(QObject * anchor)> call;
        QObject* here = nullptr;
        {
            std::lock_guard lock(mutex);
            if (pending.empty() || !anchor) return;  // stopping: stop() drops it
            call = std::move(pending.front());
            pending.pop_front();
            here = anchor;
        }
        call(here);
    }

    QObject* ensureAnchor() {
        std::lock_guard lock(mutex);
        if (anchor) return anchor;
        if (stopped || !QCoreApplication::instance())
            throw SecretStoreError(
                QKeychain::NoBackendAvailable,
                QStringLiteral("keyring is not available without a running application"));
        thread = new QThread;
        thread->setObjectName(QStringLiteral("corvantile-keychain"));
        anchor = new QObject;
        anchor->moveToThread(thread);
        QObject::connect(thread, &QThread::finished, anchor, &QObject::deleteLater);
        thread->start();
        qAddPostRoutine(&KeychainThread::stop);
        return anchor;
    }
};

// Creates the job with `makeJob` on the keychain thread, runs it there and
// blocks the calling thread until it has finished.
JobResult runJob(std::function<QKeychain::Job*()> makeJob) {
    KeychainThread& keychain = KeychainThread::instance();
    auto promise = std::make_shared<std::promise<JobResult>>();
    std::future<JobResult> result = promise->get_future();

    // Only the queued call owns the promise: if it is dropped unrun (thread
    // stopped), the future reports a broken promise instead of waiting forever.
    keychain.post([promise = std::move(promise), makeJob](QObject* anchor) {
        QKeychain::Job* job = makeJob();
        job->setParent(anchor);  // a job cut short by the thread's end goes with the anchor
        job->setAutoDelete(false);
        job->setInsecureFallback(false);
        QObject::connect(job, &QKeychain::Job::finished, job, [promise, job] {
            JobResult done{job->error(), job->errorString(), {}};
            if (auto* read = qobject_cast<QKeychain::ReadPasswordJob*>(job))
                done.data = read->binaryData();
            promise->set_value(std::move(done));
            job->deleteLater();
        });
        job->start();
    });

    try {
        return result.get();
    } catch (const std::future_error&) {  // the thread stopped before the job ran
        throw SecretStoreError(QKeychain::OtherError, QStringLiteral("keyring thread stopped"));
    }
}

void throwUnlessOk(const JobResult& result) {
    if (result.error != QKeychain::NoError)
        throw SecretStoreError(result.error, result.errorString);
}

}  // namespace

// ---------------------------------------------------------------- KeychainSecretStore

std::optional<QByteArray> KeychainSecretStore::read(const QString& service,
                                                    const QString& account) {
    const JobResult result = runJob([service, account] {
        auto* job = new QKeychain::ReadPasswordJob(service);
        job->setKey(account);
        return job;
    });
    if (result.error == QKeychain::EntryNotFound) return std::nullopt;
    throwUnlessOk(result);
    return result.data;
}

void KeychainSecretStore::write(const QString& service, const QString& account,
                                const QByteArray& secret) {
    throwUnlessOk(runJob([service, account, secret] {
        auto* job = new QKeychain::WritePasswordJob(service);
        job->setKey(account);
        job->setBinaryData(secret);
        return job;
    }));
}

void KeychainSecretStore::remove(const QString& service, const QString& account) {
    const JobResult result = runJob([service, account] {
        auto* job = new QKeychain::DeletePasswordJob(service);
        job->setKey(account);
        return job;
    });
    if (result.error != QKeychain::EntryNotFound) throwUnlessOk(result);
}

// ---------------------------------------------------------------- shared store

namespace {

struct SharedSecretStore {
    std::mutex mutex;
    std::shared_ptr<SecretStore> installed;
    std::vector<std::shared_ptr<SecretStore>> retired;
    KeychainSecretStore keychain;

    static SharedSecretStore& instance() {
        static SharedSecretStore* shared = new SharedSecretStore;  // references to it never dangle
        return *shared;
    }
};

}  // namespace

SecretStore& SecretStore::shared() {
    SharedSecretStore& shared = SharedSecretStore::instance();
    std::lock_guard lock(shared.mutex);
    if (shared.installed) return *shared.installed;
    return shared.keychain;
}

void SecretStore::setShared(std::shared_ptr<SecretStore> store) {
    SharedSecretStore& shared = SharedSecretStore::instance();
    std::lock_guard lock(shared.mutex);
    if (shared.installed) shared.retired.push_back(std::move(shared.installed));
    shared.installed = std::move(store);
}

// ---------------------------------------------------------------- InMemorySecretStore

std::optional<QByteArray> InMemorySecretStore::read(const QString& service,
                                                    const QString& account) {
    std::lock_guard lock(m_mutex);
    if (m_failReads)
        throw SecretStoreError(QKeychain::OtherError, QStringLiteral("simulated read failure"));
    auto it = m_entries.find({service, account});
    if (it == m_entries.end()) return std::nullopt;
    return it->second;
}

void InMemorySecretStore::write(const QString& service, const QString& account,
                                const QByteArray& secret) {
    std::lock_guard lock(m_mutex);
    ++m_writes;
    if (m_failWrites)
        throw SecretStoreError(QKeychain::OtherError, QStringLiteral("simulated write failure"));
    m_entries[{service, account}] = secret;
}

void InMemorySecretStore::remove(const QString& service, const QString& account) {
    std::lock_guard lock(m_mutex);
    if (m_failRemoves)
        throw SecretStoreError(QKeychain::CouldNotDeleteEntry,
                               QStringLiteral("simulated delete failure"));
    m_entries.erase({service, account});
}

void InMemorySecretStore::setFailReads(bool fail) {
    std::lock_guard lock(m_mutex);
    m_failReads = fail;
}

void InMemorySecretStore::setFailWrites(bool fail) {
    std::lock_guard lock(m_mutex);
    m_failWrites = fail;
}

void InMemorySecretStore::setFailRemoves(bool fail) {
    std::lock_guard lock(m_mutex);
    m_failRemoves = fail;
}

int InMemorySecretStore::writeCount() const {
    std::lock_guard lock(m_mutex);
    return m_writes;
}

bool InMemorySecretStore::contains(const QString& service, const QString& account) const {
    std::lock_guard lock(m_mutex);
    return m_entries.count({service, account}) > 0;
}

}  // namespace corvantile
