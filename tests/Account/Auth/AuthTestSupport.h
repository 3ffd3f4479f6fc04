#pragma once

// Shared by the token refresher and auth service tests: the account server on
// 127.0.0.1, a client for it with short transfer time-outs, the session in an
// in-memory secret store, user defaults in a temporary file and a manual
// clock; plus a secret store whose calls can be held, and the checks every
// test ends with (no secret ever reaches the log).

#include "Account/Auth/KeychainStore.h"
#include "Account/Network/APIClient.h"
#include "Platform/Clock.h"
#include "Platform/NotificationCenter.h"
#include "Platform/SecretStore.h"
#include "Platform/SystemLog.h"
#include "Platform/UserDefaults.h"

#include "support/AwaitTask.h"
#include "support/FakeServer.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <QJsonObject>
#include <QTest>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace corvantile::test {

inline const QString kPassword = QStringLiteral("secret-password");
inline const QString kService = QStringLiteral("com.corvantile.auth");

// An in-memory secret store whose calls block their (worker) thread while
// held, so a test can show that nothing waits for it on the GUI thread; it
// can also stand for another keyring daemon that replaced the one holding
// the entries.
class GatedSecretStore final : public SecretStore {
public:
    std::optional<QByteArray> read(const QString& service, const QString& account) override {
        pass(false);
        if (isReplaced()) return std::nullopt;
        return inner.read(service, account);
    }
    void write(const QString& service, const QString& account, const QByteArray& secret) override {
        pass(true);
        if (isReplaced())
            throw SecretStoreError(4,
                                   QStringLiteral("Cannot create an item in a locked collection"));
        if (refuseWrite()) throw SecretStoreError(9, QStringLiteral("locked for a moment"));
        inner.write(service, account, secret);
    }
    void remove(const QString& service, const QString& account) override {
        pass(false);
        if (isReplaced()) return;
        inner.remove(service, account);
    }

    // While replaced, the store answers as a gnome-keyring daemon started
    // in place of the one holding the entries, with its collection locked
    // and no way to prompt, was seen to answer: every read "not found",
    // every write refused, every delete done (without touching the entries,
    // which the first daemon keeps). Back, the entries answer again.
    void setReplaced(bool replaced) {
        std::lock_guard lock(m_mutex);
        m_replaced = replaced;
    }

    // Every call waits from now on, or only writes.
    void hold(bool writesOnly = false) {
        std::lock_guard lock(m_mutex);
        m_held = true;
        m_writesOnly = writesOnly;
    }
    void release() {
        {
            std::lock_guard lock(m_mutex);
            m_held = false;
        }
        m_released.notify_all();
    }
    int waiting() const {
        std::lock_guard lock(m_mutex);
        return m_waiting;
    }
    // The next `count` writes fail, as in a keyring locked for a moment.
    void refuseWrites(int count) {
        std::lock_guard lock(m_mutex);
        m_writesToRefuse = count;
    }

    InMemorySecretStore inner;

private:
    bool isReplaced() {
        std::lock_guard lock(m_mutex);
        return m_replaced;
    }
    bool refuseWrite() {
        std::lock_guard lock(m_mutex);
        if (m_writesToRefuse == 0) return false;
        --m_writesToRefuse;
        return true;
    }
    void pass(bool isWrite) {
        std::unique_lock lock(m_mutex);
        if (m_writesOnly && !isWrite) return;
        ++m_waiting;
        m_released.wait(lock, [this] { return !m_held; });
        --m_waiting;
    }

    mutable std::mutex m_mutex;
    std::condition_variable m_released;
    bool m_held = false;
    bool m_writesOnly = false;
    int m_waiting = 0;
    int m_writesToRefuse = 0;
    bool m_replaced = false;
};

// The ways a keyring stops keeping the session while the program runs, each
// switched on and off by its `keyringDown`.
struct KeyringDownCase {
    const char* label;
    std::function<void(bool)> keyringDown;
};
inline std::vector<KeyringDownCase> keyringDownCases(GatedSecretStore& secrets) {
    return {
        {"replaced by another keyring daemon",
         [&secrets](bool down) { secrets.setReplaced(down); }},
        {"unreadable, refusing writes",
         [&secrets](bool down) {
             secrets.inner.setFailReads(down);
             secrets.inner.setFailWrites(down);
         }},
    };
}

// Every notification of some names posted while it lives, in order.
class PostedNotifications {
public:
    explicit PostedNotifications(const QStringList& names) {
        for (const QString& name : names) {
            m_tokens.push_back(NotificationCenter::defaultCenter().addObserver(
                name, [this](const Notification& n) { received.push_back(n); }));
        }
    }
    ~PostedNotifications() {
        for (const auto token : m_tokens) NotificationCenter::defaultCenter().removeObserver(token);
    }
    PostedNotifications(const PostedNotifications&) = delete;
    PostedNotifications& operator=(const PostedNotifications&) = delete;

    int count(const QString& name) const {
        int n = 0;
        for (const Notification& notification : received) n += notification.name == name;
        return n;
    }

    std::vector<Notification> received;

private:
    std::vector<NotificationCenter::ObserverToken> m_tokens;
};

class AccountServerTest : public ::testing::Test {
protected:
    void TearDown() override {
        // Whatever happened, no token, password or server text was logged.
        for (const QString& line : log.lines()) {
            for (const QString& secret : secretsSeen) {
                EXPECT_FALSE(!secret.isEmpty() && line.contains(secret)) << line.toStdString();
            }
            EXPECT_FALSE(line.contains(kPassword)) << line.toStdString();
            EXPECT_FALSE(line.contains(QStringLiteral("boom-message"))) << line.toStdString();
        }
    }

    static APIClient::Timeouts quickTimeouts() {
        APIClient::Timeouts timeouts;
        timeouts.session.requestMs = 300;
        return timeouts;
    }

    // A session opened on the server and stored, as after a sign-in.
    AuthCredentials storeSession(const QString& user, const QString& deviceId = "DEVICE-1") {
        const AuthCredentials credentials = server.signedInCredentials(user, deviceId);
        keychain.saveCredentials(credentials);
        remember(credentials);
        return credentials;
    }
    void remember(const AuthCredentials& credentials) {
        secretsSeen << credentials.accessToken << credentials.refreshToken;
    }
    // What the keyring itself holds, past any session the store keeps in
    // memory.
    std::optional<AuthCredentials> inKeyring() {
        return KeychainStore(kService, secrets.inner).loadCredentials();
    }

    // Lets the client's retry waits pass on the manual clock, one by one, as
    // its log lines (in `since`, a capture started for this request) announce
    // them.
    void passRetryWaits(int count, const SystemLog::Capture& since) {
        for (int attempt = 1; attempt <= count; ++attempt) {
            const QString line = QStringLiteral("attempt=%1 ").arg(attempt);
            ASSERT_TRUE(QTest::qWaitFor([&] { return since.contains(line); }, 10000));
            clock.advance(APIClient::transientRetryDelaysMs[attempt - 1]);
        }
    }

    // Lets each try of a request to `route` that the server never answers
    // give up on the manual clock: once the server has the try, the whole
    // time a transfer may take passes, then the retry wait the client's log
    // announces (in `since`, a capture started before the first try).
    // `before`: the requests to `route` the server had before the first try.
    // So the client keeps its usual time-outs, and no answer that a busy
    // machine delays fails as a time-out as well.
    void passTimedOutTries(const QString& route, qsizetype before, int retries,
                           const SystemLog::Capture& since) {
        for (int attempt = 1; attempt <= retries + 1; ++attempt) {
            ASSERT_TRUE(QTest::qWaitFor(
                [&] { return server.requests(route).size() == before + attempt; }, 10000));
            clock.advance(APIClient::defaultTimeouts().session.resourceMs);
            if (attempt > retries) break;
            const QString line = QStringLiteral("attempt=%1 ").arg(attempt);
            ASSERT_TRUE(QTest::qWaitFor([&] { return since.contains(line); }, 10000));
            clock.advance(APIClient::transientRetryDelaysMs[attempt - 1]);
        }
    }

    // The data of a sign-in or refresh answer.
    static QJsonObject tokensData(const QString& user, qint64 accessExpiresIn = 3600,
                                  qint64 refreshExpiresIn = 2592000,
                                  const QString& email = QStringLiteral("a@example.com")) {
        return QJsonObject{
            {"access_token", "at_scripted"},
            {"refresh_token", "rt_scripted"},
            {"access_expires_in", QJsonValue(accessExpiresIn)},
            {"refresh_expires_in", QJsonValue(refreshExpiresIn)},
            {"user", QJsonObject{{"user_id", user}, {"email", email}}},
        };
    }

    SystemLog::Capture log;
    ManualClock clock;
    FakeServer server{clock};
    GatedSecretStore secrets;
    KeychainStore keychain{kService, secrets};
    TempDir dir;
    UserDefaults defaults{dir.filePath("defaults.ini")};
    std::unique_ptr<APIClient> client = server.makeClient(keychain, clock);
    QString userId = server.contract().addAccount("a@example.com", kPassword);
    QStringList secretsSeen{"at_scripted", "rt_scripted"};
};

}  // namespace corvantile::test
