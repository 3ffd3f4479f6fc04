// The realtime channel on loopback, measured on the GUI thread: notices sent
// by the server through a real socket, the GUI-thread time each one costs
// (reading, decoding, de-duplicating, posting) and the largest set of notice
// ids held on the way; then how often an idle connection wakes the GUI thread
// over a minute of the client's clock (its heartbeats only).
//
//   build/bench/RealtimeBench [notices]

#include "support/BusyTime.h"

#include "Account/Auth/KeychainStore.h"
#include "Account/Network/APIClient.h"
#include "Account/Network/TokenRefreshing.h"
#include "Account/Realtime/RealtimeAccount.h"
#include "Account/Realtime/RealtimeClient.h"
#include "Platform/Clock.h"
#include "Platform/NotificationCenter.h"
#include "Platform/NotificationNames.h"
#include "Platform/SecretStore.h"

#include "support/FakeServer.h"
#include "support/FakeServerThread.h"

#include <QCoreApplication>
#include <QJsonObject>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <stdexcept>

using namespace corvantile;
using corvantile::test::FakeServer;
using corvantile::test::FakeServerThread;

namespace {

class SignedIn final : public RealtimeAccount {
public:
    bool isLoggedIn() const override { return true; }
    void finalizeLogout(LogoutReason) override {}
};

class NoRefresh final : public TokenRefreshing {
public:
    QCoro::Task<AuthCredentials> refresh() override {
        throw std::runtime_error("no refresh in the benchmark");
        co_return AuthCredentials{};
    }
};

// A manual clock that counts the callbacks it fires: the client's wake-ups.
class CountingClock final : public Clock {
public:
    qint64 nowMs() const override { return m_inner.nowMs(); }
    TimerId singleShot(qint64 delayMs, QObject* context, std::function<void()> callback) override {
        return m_inner.singleShot(delayMs, context, [this, callback = std::move(callback)] {
            ++fired;
            callback();
        });
    }
    void cancel(TimerId id) override { m_inner.cancel(id); }
    void advance(qint64 ms) { m_inner.advance(ms); }

    int fired = 0;

private:
    ManualClock m_inner;
};

int connections(FakeServerThread& server, const QString& userId) {
    int count = 0;
    server.withServer(
        [&](FakeServer& s) { count = s.contract().realtime().connectionCount(userId); });
    return count;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int notices = argc > 1 ? std::max(1, atoi(argv[1])) : 10'000;

    FakeServerThread server;
    QString userId;
    AuthCredentials credentials;
    server.withServer([&](FakeServer& s) {
        userId = s.contract().addAccount("bench@example.com", "pw");
        credentials = s.signedInCredentials(userId, "DEVICE-BENCH");
    });
    InMemorySecretStore secrets;
    KeychainStore keychain("com.corvantile.auth", secrets);
    keychain.saveCredentials(credentials);
    CountingClock clock;
    APIClient client(nullptr, QUrl(server.server().origin().toString() + "/api/v1/"), keychain,
                     false, server.server().caCertificates(), clock);
    SignedIn account;
    RealtimeClient realtime(client, std::make_shared<NoRefresh>(), account, clock);

    int posted = 0;
    int largestIdSet = 0;
    NotificationCenter::defaultCenter().addObserver(
        NotificationName::realtimeUserNotification, [&](const Notification&) {
            ++posted;
            largestIdSet = std::max(largestIdSet, realtime.seenNotificationIdCount());
        });

    realtime.start();
    bench::busyNsUntil([&] { return connections(server, userId) == 1; });
    bench::busyNsUntilIdle();

    server.withServer([&](FakeServer& s) {
        for (int i = 0; i < notices; ++i)
            s.contract().realtime().sendEvent(
                userId, "notification",
                QJsonObject{{"title", "通知"}, {"body", "正文"}, {"type", "info"}},
                QStringLiteral("event-%1").arg(i));
    });
    const qint64 busyNs = bench::busyNsUntil([&] { return posted == notices; });
    std::printf("notices: %d of %d posted\n", posted, notices);
    std::printf("GUI-thread time per notice frame: %.4f ms (goal < 0.1 ms)\n",
                double(busyNs) / notices / 1e6);
    std::printf("largest de-dup set: %d ids (never above 200)\n", largestIdSet);

    // An idle minute of the client's clock, a second at a time.
    const int before = clock.fired;
    for (int second = 0; second < 60; ++second) {
        clock.advance(1000);
        bench::busyNsUntilIdle();
    }
    std::printf(
        "wake-ups of an idle connection over a minute: %d (heartbeats every %lld s: %lld)\n",
        clock.fired - before, qint64(realtime.heartbeatIntervalSeconds()),
        60 / realtime.heartbeatIntervalSeconds());

    realtime.stop();
    bench::busyNsUntil([&] { return connections(server, userId) == 0; });
    return posted == notices && largestIdSet <= 200 ? 0 : 1;
}
