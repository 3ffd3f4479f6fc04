#pragma once

#include "Account/Auth/KeychainStore.h"
#include "Account/Network/APIClient.h"
#include "Account/Network/TokenRefreshing.h"
#include "Platform/Clock.h"
#include "Platform/SecretStore.h"
#include "Platform/SystemLog.h"

#include "support/AwaitTask.h"
#include "support/FakeServer.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QStringList>
#include <QTest>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

namespace corvantile::test {

// The manual clock as the client sees it, keeping the waits the client asks
// for between attempts. A request's own deadline is a timer bound to its
// reply and is not kept: passing it would end the request.
class ClientWaitClock final : public Clock {
public:
    explicit ClientWaitClock(ManualClock& inner) : m_inner(inner) {}
    qint64 nowMs() const override { return m_inner.nowMs(); }
    TimerId singleShot(qint64 delayMs, QObject* context, std::function<void()> callback) override {
        if (!context) waits.push_back(delayMs);
        return m_inner.singleShot(delayMs, context, std::move(callback));
    }
    void cancel(TimerId id) override { m_inner.cancel(id); }

    std::vector<qint64> waits;

private:
    ManualClock& m_inner;
};

// A signed-in client of the fake server for the sync classes: quick idle
// time-outs, a manual clock, and a refresher that opens a new session on the
// server the way the real one does.
class SyncServerFixture {
public:
    class Refresher : public TokenRefreshing {
    public:
        std::function<AuthCredentials()> action;
        int calls = 0;
        QCoro::Task<AuthCredentials> refresh() override {
            ++calls;
            co_return action();
        }
    };

    SyncServerFixture() {
        userId = server.contract().addAccount("sync@example.com", "sync-password");
        keychain.saveCredentials(server.signedInCredentials(userId, "DEVICE-1"));
        refresher->action = [this] {
            const AuthCredentials fresh = server.signedInCredentials(userId, "DEVICE-1");
            keychain.saveCredentials(fresh);
            return fresh;
        };
        client->setRefresher(refresher);
    }

    static APIClient::Timeouts quickTimeouts() {
        APIClient::Timeouts timeouts = APIClient::defaultTimeouts();
        timeouts.session.requestMs = 300;
        timeouts.sync.requestMs = 300;
        timeouts.blob.requestMs = 300;
        return timeouts;
    }

    // Runs `task` to its end; each wait the client asks for between attempts
    // passes on the manual clock as soon as it is asked for.
    template <typename T>
    T run(QCoro::Task<T> task, int timeoutMs = 20000) {
        auto outcome = std::make_shared<detail::TaskOutcome<T>>();
        auto driver = detail::driveTask<T>(std::move(task), outcome);
        std::size_t passed = clientClock.waits.size();
        QElapsedTimer elapsed;
        elapsed.start();
        const auto answered = [&] { return outcome->done || passed < clientClock.waits.size(); };
        while (!outcome->done && elapsed.elapsed() < timeoutMs) {
            (void)QTest::qWaitFor(answered,
                                  int(std::max<qint64>(1, timeoutMs - elapsed.elapsed())));
            while (passed < clientClock.waits.size()) clock.advance(clientClock.waits[passed++]);
        }
        if (!outcome->done) {
            new QCoro::Task<>(std::move(driver));
            throw TaskTimedOut(timeoutMs);
        }
        if (outcome->error) std::rethrow_exception(outcome->error);
        if constexpr (!std::is_void_v<T>) return std::move(*outcome->value);
    }

    // Every entry below `folder`, recursively, for before/after comparisons.
    static QStringList listTree(const QString& folder) {
        QStringList entries;
        QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) entries.append(it.next());
        entries.sort();
        return entries;
    }

    SystemLog::Capture log;
    ManualClock clock;
    ClientWaitClock clientClock{clock};
    FakeServer server{clock};
    InMemorySecretStore secrets;
    KeychainStore keychain{"com.corvantile.auth", secrets};
    std::unique_ptr<APIClient> client = server.makeClient(keychain, clientClock, quickTimeouts());
    std::shared_ptr<Refresher> refresher = std::make_shared<Refresher>();
    QString userId;
};

}  // namespace corvantile::test
