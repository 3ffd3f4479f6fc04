#pragma once

// The application delegate over a whole app model (the status bar's fixture:
// real store, recording clipboard, fake front application and keystrokes)
// with fakes for the account, the sign-in window, the sync engine, its
// scheduler and the realtime client, all recording into one call log.

#include "Account/AccountState/AccountCoordinating.h"
#include "Account/AccountState/AccountCoordinatorFactory.h"
#include "Account/AccountState/WorkspaceState.h"
#include "App/AppDelegate.h"
#include "App/AppGate.h"
#include "App/AppTestSupport.h"
#include "StatusBar/StatusBarTestSupport.h"
#include "support/FakeAuthSession.h"
#include "support/FakeSyncEngine.h"

namespace corvantile::test {

// Stands in for the account-state coordinator: records the model's
// initialisation and marks the workspace of a signed-in user ready at once.
class ReadyingCoordinator final : public AccountCoordinating {
public:
    ReadyingCoordinator(AccountCoordinatorContext context, std::shared_ptr<QStringList> log)
        : m_context(std::move(context)), m_log(std::move(log)) {}

    void start() override {}
    void bootstrapInitialState() override {
        m_log->append(QStringLiteral("model.initialize"));
        const auto auth = m_context.authService.lock();
        if (const auto workspace = m_context.workspaceState.lock();
            workspace && auth && auth->signedInUserId())
            workspace->markReady();
    }

private:
    AccountCoordinatorContext m_context;
    std::shared_ptr<QStringList> m_log;
};

class AppDelegateFixture : public StatusBarFixture {
protected:
    void TearDown() override {
        delegate.reset();
        drainEvents();
        StatusBarFixture::TearDown();
    }

    // The delegate over a model of user A's store, with fakes for the account,
    // the sign-in window, the sync engine, the scheduler and the realtime
    // client; the account restores `restored` at launch.
    AppDelegate& makeDelegate(const AuthServiceState& restored) {
        makeActionModel();
        model->setAuthService(nullptr);
        model->setAccountCoordinatorFactory([this](AccountCoordinatorContext context) {
            return std::make_unique<ReadyingCoordinator>(std::move(context), calls);
        });
        session->restored = restored;

        AppDelegate::Environment env;
        env.makeStatusBar = [this](CorvantileAppModel& m) {
            return std::make_shared<StatusBarController>(m, controllerEnvironment());
        };
        env.makeAuthService = [this](CorvantileAppModel&) { return session; };
        env.makeLoginGatePanel = [this](AuthStatePublishing&, std::function<void()> succeeded) {
            loginGate->onLoginSucceeded = std::move(succeeded);
            return loginGate;
        };
        env.linkLoginGateToScheduler = [this](LoginGatePanelProtocol&, SyncScheduling* s) {
            linkedScheduler = s;
        };
        env.makeSyncService = [this](const std::shared_ptr<AuthStatePublishing>&,
                                     CorvantileAppModel&) {
            return AppDelegate::SyncEngine{syncService, nullptr};
        };
        env.makeSyncScheduler = [this](const std::shared_ptr<SyncTriggerReceiving>&,
                                       const std::shared_ptr<AuthStatePublishing>& auth) {
            scheduler = std::make_shared<RecordingSyncScheduler>(calls, auth);
            return scheduler;
        };
        env.makeRealtimeClient = [this](AuthStatePublishing&, CorvantileAppModel&) {
            return std::function<void()>([this] { calls->append("realtime.bootstrap"); });
        };
        env.startNotificationService = [this](CorvantileAppModel&) {
            calls->append("notifications.start");
        };
        env.accessibilityTrusted = [this] { return trusted; };
        delegate = std::make_unique<AppDelegate>(*model, std::move(env));
        return *delegate;
    }

    // Starts the program and waits for the launch task and the deferred blocks.
    void launch() {
        delegate->applicationDidFinishLaunching();
        ASSERT_TRUE(waitFor([&] { return delegate->isLaunchTaskFinished(); }));
        drainEvents();
    }

    std::shared_ptr<QStringList> calls = std::make_shared<QStringList>();
    std::shared_ptr<FakeAuthSession> session = std::make_shared<FakeAuthSession>(calls);
    std::shared_ptr<RecordingLoginGate> loginGate = std::make_shared<RecordingLoginGate>(calls);
    std::shared_ptr<FakeSyncService> syncService = std::make_shared<FakeSyncService>(calls);
    std::shared_ptr<RecordingSyncScheduler> scheduler;
    SyncScheduling* linkedScheduler = nullptr;
    std::unique_ptr<AppDelegate> delegate;
};

}  // namespace corvantile::test
