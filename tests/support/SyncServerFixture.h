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

#include <functional>
#include <memory>

namespace corvantile::test {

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

    // Runs `task` to its end; each transient retry the client announces in
    // the log gets its wait passed on the manual clock.
    template <typename T>
    T run(QCoro::Task<T> task, int timeoutMs = 20000) {
        auto outcome = std::make_shared<detail::TaskOutcome<T>>();
        auto driver = detail::driveTask<T>(std::move(task), outcome);
        int passed = log.count(QStringLiteral("APIClient retry"));
        const int retriesBefore = passed;
        QElapsedTimer elapsed;
        elapsed.start();
        while (!outcome->done && elapsed.elapsed() < timeoutMs) {
            QTest::qWait(5);
            const int announced = log.count(QStringLiteral("APIClient retry"));
            while (passed < announced) {
                const int attempt = (passed - retriesBefore) % 2;
                clock.advance(APIClient::transientRetryDelaysMs[std::size_t(attempt)]);
                ++passed;
            }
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
    FakeServer server{clock};
    InMemorySecretStore secrets;
    KeychainStore keychain{"com.corvantile.auth", secrets};
    std::unique_ptr<APIClient> client = server.makeClient(keychain, clock, quickTimeouts());
    std::shared_ptr<Refresher> refresher = std::make_shared<Refresher>();
    QString userId;
};

}  // namespace corvantile::test
