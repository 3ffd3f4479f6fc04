#pragma once

#include <QObject>
#include <QString>
#include <QtGlobal>

#include <memory>
#include <optional>

#include <QCoro/QCoroTask>

#include "Account/Sync/LoginPageVisibilityTracking.h"
#include "Account/Sync/SettingsPageVisibilityTracking.h"

namespace corvantile {

class AuthServicing;

// The main-thread sync scheduler as the rest of the program sees it: start-up
// wires it (bootstrap, subscriptions, periodic timer), the sign-in panel and
// the settings window silence its automatic triggers while they are open, and
// the header's sync button watches `isSyncing`/`lastOutcome` and asks for a
// manual refresh. The scheduler of the sync engine implements it; tests use
// fakes.
class SyncScheduling : public LoginPageVisibilityTracking, public SettingsPageVisibilityTracking {
    Q_OBJECT
    Q_PROPERTY(bool isSyncing READ isSyncing NOTIFY isSyncingChanged)
    Q_PROPERTY(std::optional<corvantile::SyncScheduling::SyncOutcome> lastOutcome READ lastOutcome
                   NOTIFY lastOutcomeChanged)

public:
    // The outcome of the latest sync, published as it happens and set back to
    // none two seconds later.
    struct SyncOutcome {
        enum class Kind { failure, success, syncing, cooldown };
        Kind kind = Kind::success;
        // Only a failure carries a message, and only sometimes.
        std::optional<QString> message;

        static SyncOutcome failure(std::optional<QString> message = std::nullopt) {
            return {Kind::failure, std::move(message)};
        }
        static SyncOutcome success() { return {Kind::success, std::nullopt}; }
        static SyncOutcome syncing() { return {Kind::syncing, std::nullopt}; }
        static SyncOutcome cooldown() { return {Kind::cooldown, std::nullopt}; }
        friend bool operator==(const SyncOutcome&, const SyncOutcome&) = default;
    };

    using LoginPageVisibilityTracking::LoginPageVisibilityTracking;

    // Start-up.
    virtual QCoro::Task<> bootstrap() = 0;
    virtual void subscribeAuthState() = 0;
    virtual void subscribeSystemNotifications() = 0;
    virtual void startPeriodicTimer() = 0;
    // The account service, held weakly; null once it is gone or when none was given.
    virtual std::shared_ptr<AuthServicing> authService() const = 0;

    // What the header's sync button reads and calls.
    virtual bool isSyncing() const = 0;
    virtual std::optional<SyncOutcome> lastOutcome() const = 0;
    // Returns at once; the refresh runs in a main-thread task.
    virtual void notifyManualUserRefresh() = 0;

signals:
    void isSyncingChanged(bool syncing);
    // A new outcome, or its clearing; the same outcome again is no change.
    void lastOutcomeChanged();
};

}  // namespace corvantile
