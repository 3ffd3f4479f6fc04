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
#include <QNetworkReply>
#include <QPointer>
#include <QStringList>
#include <QTest>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

namespace corvantile::test {

// The manual clock as the client sees it. It keeps the waits the client asks
// for between attempts, and the deadlines it binds to its requests' replies:
// moving the clock past one deadline would end every request in flight, so a
// deadline may be ended alone instead, the clock staying where it is.
class ClientWaitClock final : public Clock {
public:
    explicit ClientWaitClock(ManualClock& inner) : m_inner(inner) {}
    qint64 nowMs() const override { return m_inner.nowMs(); }
    TimerId singleShot(qint64 delayMs, QObject* context, std::function<void()> callback) override {
        if (!context) waits.push_back(delayMs);
        auto* reply = qobject_cast<QNetworkReply*>(context);
        if (!reply) return m_inner.singleShot(delayMs, context, std::move(callback));
        auto deadline = std::make_shared<Deadline>();
        deadline->reply = reply;
        deadline->callback = std::move(callback);
        deadline->id = m_inner.singleShot(delayMs, reply, [this, deadline] { end(deadline); });
        m_deadlines.push_back(deadline);
        return deadline->id;
    }
    void cancel(TimerId id) override {
        m_inner.cancel(id);
        std::erase_if(m_deadlines, [id](const auto& deadline) { return deadline->id == id; });
    }

    // Ends now the deadline of the oldest request to `route` (the path below
    // "/api/v1/") still waiting for its answer, as if its time had run out;
    // answers whether there was one.
    bool endDeadlineOf(const QString& route) {
        std::erase_if(m_deadlines, [](const auto& deadline) { return !deadline->reply; });
        const QString path = QStringLiteral("/api/v1/") + route;
        const auto found = std::find_if(
            m_deadlines.begin(), m_deadlines.end(),
            [&path](const auto& deadline) { return deadline->reply->url().path() == path; });
        if (found == m_deadlines.end()) return false;
        const std::shared_ptr<Deadline> deadline = *found;
        m_inner.cancel(deadline->id);
        end(deadline);
        return true;
    }

    std::vector<qint64> waits;

private:
    struct Deadline {
        TimerId id = 0;
        QPointer<QNetworkReply> reply;
        std::function<void()> callback;
    };

    void end(const std::shared_ptr<Deadline>& deadline) {
        std::erase(m_deadlines, deadline);
        if (deadline->reply) deadline->callback();
    }

    ManualClock& m_inner;
    std::vector<std::shared_ptr<Deadline>> m_deadlines;
};

// A signed-in client of the fake server for the sync classes: a manual clock,
// and a refresher that opens a new session on the server the way the real one
// does. The client has the program's time-outs (tens of seconds without
// data), far beyond what an answer of this server takes on a busy machine:
// the answers are made on the test's own thread, and a pause of that thread
// under a sanitizer and load outlasted a short idle time-out, so that a
// request whose answer was on its way was sent again and added to what the
// test counted. A request the server leaves unanswered times out at once
// instead, at the fixture's next wait (passClientTimeUntil).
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

    // Idle time-outs of 300 ms, for a client whose clock the fixture does not
    // drive: a request the server leaves unanswered ends after that much real
    // time, and so may one whose answer takes longer.
    static APIClient::Timeouts quickTimeouts() {
        APIClient::Timeouts timeouts = APIClient::defaultTimeouts();
        timeouts.session.requestMs = 300;
        timeouts.sync.requestMs = 300;
        timeouts.blob.requestMs = 300;
        return timeouts;
    }

    // Runs the event loop until `done` holds or `timeoutMs` passed; answers
    // whether it holds. Meanwhile the client's time runs as it would for
    // real, only at once: each wait the client asks for between attempts
    // passes on the manual clock as soon as it is asked for, and a request the
    // server leaves unanswered times out as soon as the server has taken it.
    bool passClientTimeUntil(const std::function<bool()>& done, int timeoutMs) {
        QElapsedTimer elapsed;
        elapsed.start();
        std::size_t passed = clientClock.waits.size();
        const auto moved = [&] {
            return done() || passed < clientClock.waits.size() ||
                   m_unansweredEnded < server.unansweredRoutes().size();
        };
        while (!done()) {
            if (elapsed.elapsed() >= timeoutMs) return false;
            (void)QTest::qWaitFor(moved, int(std::max<qint64>(1, timeoutMs - elapsed.elapsed())));
            while (passed < clientClock.waits.size()) clock.advance(clientClock.waits[passed++]);
            const QStringList unanswered = server.unansweredRoutes();
            while (m_unansweredEnded < unanswered.size())
                clientClock.endDeadlineOf(unanswered[m_unansweredEnded++]);
        }
        return true;
    }

    // Runs `task` to its end, the client's time passing as in
    // passClientTimeUntil.
    template <typename T>
    T run(QCoro::Task<T> task, int timeoutMs = 60000) {
        auto outcome = std::make_shared<detail::TaskOutcome<T>>();
        auto driver = detail::driveTask<T>(std::move(task), outcome);
        if (!passClientTimeUntil([&] { return outcome->done; }, timeoutMs)) {
            detail::abandonedTasks().push_back(std::move(driver));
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
    std::unique_ptr<APIClient> client = server.makeClient(keychain, clientClock);
    std::shared_ptr<Refresher> refresher = std::make_shared<Refresher>();
    QString userId;

private:
    // The requests left unanswered whose deadline was ended.
    qsizetype m_unansweredEnded = 0;
};

}  // namespace corvantile::test
