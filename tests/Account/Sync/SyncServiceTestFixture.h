#pragma once

#include "Account/AccountState/WorkspaceState.h"
#include "Account/Sync/SyncService.h"
#include "Platform/Database/Connection.h"
#include "Platform/NotificationCenter.h"
#include "Platform/NotificationNames.h"

#include "Account/Sync/ItemSyncTestFixture.h"
#include "support/FakeAuthSession.h"

#include <QJsonDocument>
#include <QStringList>
#include <QTest>

#include <algorithm>
#include <functional>
#include <memory>
#include <ostream>

namespace corvantile {

inline void PrintTo(const SyncServiceState& state, std::ostream* out) {
    *out << state.description().toStdString();
}

namespace test {

// The engine over the fake server and a real store, signed in as the
// fixture's user, with a recording state handler, notice handler and
// observer of the notifications the engine posts.
class SyncServiceTest : public ItemSyncTest {
protected:
    struct Recorded {
        SyncServiceState state;
        std::optional<QString> message;
    };

    SyncServiceTest() {
        auth->setState(FakeAuthSession::signedInAs(userId));
        for (const QString& name :
             {NotificationName::accountEnabled, NotificationName::syncCycleDidSucceed,
              NotificationName::accountDisabled, NotificationName::syncNetworkUnavailable,
              NotificationName::syncNetworkReachable})
            m_observers.append(NotificationCenter::defaultCenter().addObserver(
                name, [this](const Notification& n) { posted.append(n.name.section('.', -1)); }));
        engine = makeEngine(*client, sharedStore());
    }

    ~SyncServiceTest() override {
        for (const auto token : m_observers)
            NotificationCenter::defaultCenter().removeObserver(token);
        if (engine) {
            try {
                run(engine->shutdown());
            } catch (...) {
                ADD_FAILURE() << "the engine did not shut down";
            }
        }
    }

    std::shared_ptr<ClipboardPersisting> sharedStore() {
        return std::shared_ptr<ClipboardPersisting>(&store, [](ClipboardPersisting*) {});
    }

    std::unique_ptr<SyncService> makeEngine(APIClient& apiClient,
                                            std::shared_ptr<ClipboardPersisting> persistence) {
        auto made = std::make_unique<SyncService>(apiClient, auth, std::move(persistence), clock);
        made->setStateChangeHandler(
            [this](const SyncServiceState& state, const std::optional<QString>& message) {
                states.append(Recorded{state, message});
            });
        made->setSessionNoticeHandler([this](SyncSessionNotice notice) { notices.append(notice); });
        states.clear();
        return made;
    }

    // Runs the event loop until `done` holds, the client's time passing as in
    // passClientTimeUntil.
    void waitUntil(const std::function<bool()>& done, int timeoutMs = 60000) {
        if (!passClientTimeUntil(done, timeoutMs)) throw TaskTimedOut(timeoutMs);
    }
    // Until the running cycle has ended or waits in its back-off.
    void settle() {
        waitUntil([this] { return !engine->isCycleRunning() || engine->state().isBackingOff(); });
    }
    // The states the handler saw, as log text.
    QStringList stateTexts() const {
        QStringList texts;
        for (const Recorded& r : states) texts.append(r.state.description());
        return texts;
    }
    int requestCount(const QString& route) const { return int(server.requests(route).size()); }
    void putDirtySetting(const QString& key, const QString& value, qint64 modifiedAt) const {
        db::Connection(env.databasePath, false, 5000)
            .execute(QStringLiteral("INSERT OR REPLACE INTO app_settings (user_id, key, value, "
                                    "dirty, last_modified_at, last_modified_device_id) "
                                    "VALUES (?, ?, ?, 1, ?, 'DEV-A')"),
                     {userId, key, value, modifiedAt});
    }
    // "<route>:<resource>" of the pulls and pushes, and the session routes,
    // each once, in the order first asked for: a whole cycle gives
    // wholeCycleRoutes.
    QStringList distinctSyncRoutes() const {
        QStringList routes;
        for (const auto& request : server.requests()) {
            if (!request.route.startsWith("sync/")) continue;
            const QString resource =
                request.route == "sync/pull"
                    ? request.query.queryItemValue("resource")
                    : QJsonDocument::fromJson(request.body).object().value("resource").toString();
            routes.append(resource.isEmpty() ? request.route : request.route + ":" + resource);
        }
        routes.removeDuplicates();
        return routes;
    }
    static inline const QStringList wholeCycleRoutes{
        "sync/session/start", "sync/push:items",  "sync/push:groups",   "sync/push:settings",
        "sync/pull:items",    "sync/pull:groups", "sync/pull:settings", "sync/session/end"};
    // The value of the server's row of a setting of the fixture's user.
    QString serverSetting(const QString& key) {
        return server.contract()
            .store()
            .rows(userId, "settings")
            .value(key)
            .value("value")
            .toString();
    }

    std::shared_ptr<FakeAuthSession> auth = std::make_shared<FakeAuthSession>();
    std::unique_ptr<SyncService> engine;
    QList<Recorded> states;
    QList<SyncSessionNotice> notices;
    QStringList posted;

private:
    QList<NotificationCenter::ObserverToken> m_observers;
};

}  // namespace test
}  // namespace corvantile
