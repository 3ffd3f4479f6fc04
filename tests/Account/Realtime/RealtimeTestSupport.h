#pragma once

// The realtime client against the account server on 127.0.0.1: a real
// refresher over the stored session, an account whose sign-out posts
// userDidLogout as the auth service does, and helpers that drive the
// client's waits on the manual clock.

#include "Account/Auth/LogoutReason.h"
#include "Account/Auth/StoredSession.h"
#include "Account/Auth/TokenRefresher.h"
#include "Account/Realtime/RealtimeAccount.h"
#include "Account/Realtime/RealtimeClient.h"
#include "Platform/NotificationCenter.h"
#include "Platform/NotificationNames.h"

#include "Account/Auth/AuthTestSupport.h"

#include <QCoreApplication>
#include <QJsonDocument>

#include <cstdio>
#include <memory>
#include <vector>

namespace corvantile::test {

// Signed in until a sign-out, which posts userDidLogout like the auth service.
class FakeRealtimeAccount final : public RealtimeAccount {
public:
    bool isLoggedIn() const override { return loggedIn; }
    void finalizeLogout(LogoutReason reason) override {
        logouts.push_back(reason);
        loggedIn = false;
        NotificationCenter::defaultCenter().post(
            NotificationName::userDidLogout,
            {{QStringLiteral("reason"), logoutReasonRawValue(reason)}});
    }

    bool loggedIn = true;
    std::vector<LogoutReason> logouts;
};

class RealtimeClientTest : public AccountServerTest {
protected:
    void SetUp() override {
        credentials = storeSession(userId);
        refresher->setCallbacks([this](const AuthCredentials& fresh) { remember(fresh); },
                                [this](AuthErrorCode code, const std::optional<AuthCredentials>&) {
                                    account.finalizeLogout(logoutReasonForRefusal(code));
                                });
    }

    void TearDown() override {
        if (HasFailure())
            for (const QString& line : log.lines()) std::printf("  log: %s\n", qPrintable(line));
        realtime->stop();
        waitForLine("RT> reconnect loop exited", log.count("RT> reconnect loop entered"));
        // Neither the server's address nor its port reaches a log line.
        for (const QString& line : log.lines()) {
            EXPECT_FALSE(line.contains(server.origin().host())) << line.toStdString();
            EXPECT_FALSE(line.contains(QString::number(server.origin().port())))
                << line.toStdString();
            EXPECT_FALSE(line.contains(QStringLiteral("realtime/ws"))) << line.toStdString();
        }
        AccountServerTest::TearDown();
    }

    server::RealtimeHub& hub() { return server.contract().realtime(); }

    bool waitForLine(const QString& fragment, int count = 1, int timeoutMs = 10000) {
        return QTest::qWaitFor([&] { return log.count(fragment) >= count; }, timeoutMs);
    }
    bool waitForConnections(int count) {
        return QTest::qWaitFor([&] { return hub().connectionCount(userId) == count; }, 10000);
    }
    // The client has handled every frame sent before this one.
    void sync() {
        const QString marker = QStringLiteral("sync-%1").arg(++m_syncs);
        hub().sendEvent(userId, marker);
        ASSERT_TRUE(waitForLine(QStringLiteral("unknown event type=") + marker));
    }
    QStringList attemptLines() const {
        QStringList attempts;
        for (const QString& line : log.lines())
            if (line.startsWith(QStringLiteral("RT> attempt #"))) attempts << line;
        return attempts;
    }
    // Lets a wait of exactly `ms` pass: nothing starts a millisecond early,
    // and the attempt numbered `attempt` starts when it ends.
    void passWait(qint64 ms, int attempt) {
        const int before = int(attemptLines().size());
        clock.advance(ms - 1);
        QCoreApplication::processEvents();
        EXPECT_EQ(attemptLines().size(), before) << "started before " << ms << " ms";
        clock.advance(1);
        ASSERT_TRUE(QTest::qWaitFor([&] { return attemptLines().size() == before + 1; }, 10000));
        EXPECT_EQ(attemptLines().last(),
                  QStringLiteral("RT> attempt #%1 — runConnection()").arg(attempt));
    }
    QList<QJsonObject> pingsReceived() {
        QList<QJsonObject> pings;
        for (const QString& frame : hub().receivedFrames())
            pings << QJsonDocument::fromJson(frame.toUtf8()).object();
        return pings;
    }

    AuthCredentials credentials;
    std::shared_ptr<StoredSession> stored = std::make_shared<StoredSession>(keychain, defaults);
    std::shared_ptr<TokenRefresher> refresher =
        std::make_shared<TokenRefresher>(*client, stored, clock);
    FakeRealtimeAccount account;
    std::unique_ptr<RealtimeClient> realtime =
        std::make_unique<RealtimeClient>(*client, refresher, account, clock);

private:
    int m_syncs = 0;
};

}  // namespace corvantile::test
