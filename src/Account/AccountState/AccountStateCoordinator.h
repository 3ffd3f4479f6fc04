#pragma once

#include "Account/AccountState/AccountCoordinatorFactory.h"
#include "Account/Auth/LogoutReason.h"
#include "Platform/NotificationCenter.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <vector>

namespace corvantile {

class AccountSwitchHandling;
class FullImageCache;
class ThumbnailImageCache;

// Moves the local workspace from one account to the next. On a sign-in it
// switches the history store to the user, empties the image caches, clears
// the panel's transient state, loads the user's groups and first page and
// only then marks the workspace ready; on a sign-out, a launch with nobody
// signed in and a keyring failure at launch it empties the workspace, says
// why in a toast (not at a launch with nobody signed in) and marks it not
// ready.
//
// The workspace is never marked ready for a user who is no longer signed in:
// every sign-out, keyring failure and later sign-in advances the bootstrap
// generation and cancels the loading task first, and the task checks the
// generation and both user ids again after the load.
//
// GUI thread; notification handlers hop there in a later turn. Everything it
// works on is held weakly, and a part that is gone is skipped.
class AccountStateCoordinator final : public QObject, public AccountCoordinating {
    Q_OBJECT

public:
    // Loads the store's first page; cannot fail.
    using FirstPageLoader = std::function<QCoro::Task<>(ClipboardHistoryStore& store)>;

    // The store's current filter, group and user, not silent, no previous
    // items.
    static QCoro::Task<> defaultFirstPageLoader(ClipboardHistoryStore& store);

    // The caches must outlive the coordinator.
    AccountStateCoordinator(AccountCoordinatorContext context, FullImageCache& fullImageCache,
                            ThumbnailImageCache& thumbnailImageCache,
                            FirstPageLoader firstPageLoader = &defaultFirstPageLoader,
                            QObject* parent = nullptr);
    // Removes its observers.
    ~AccountStateCoordinator() override;

    // What the application delegate installs on the app model.
    static AccountCoordinatorFactory factory(
        FullImageCache& fullImageCache, ThumbnailImageCache& thumbnailImageCache,
        FirstPageLoader firstPageLoader = &defaultFirstPageLoader);

    // Observes userDidLogin, userDidLogout and bootstrapKeychainFailed.
    void start() override;
    // Loads the signed-in user's workspace, or empties it, as the account
    // found at launch says.
    void bootstrapInitialState() override;

    quint64 bootstrapGeneration() const { return m_bootstrapGeneration; }
    bool isBootstrapping() const { return m_bootstrappingTask.has_value(); }

private:
    void handleLogin(const QString& userId);
    void bootstrapLoggedInUser(const QString& userId);
    void handleLogout(std::optional<LogoutReason> reason);
    void handleBootstrapKeychainFailed(const QString& errorCode);
    void invalidateBootstrap();
    // What every sign-out does before it tells the user.
    void emptyWorkspace();
    void showToast(const QString& message);
    AccountSwitchHandling* model() const;
    bool isSignedInAs(const QString& userId) const;
    void addObserver(const QString& name, std::function<void(const Notification&)> handler);

    static QCoro::Task<> loadWorkspace(QPointer<AccountStateCoordinator> self,
                                       QPointer<ClipboardHistoryStore> store, QString userId,
                                       quint64 generation, std::stop_token stop,
                                       FirstPageLoader firstPageLoader);

    AccountCoordinatorContext m_context;
    FullImageCache& m_fullImageCache;
    ThumbnailImageCache& m_thumbnailImageCache;
    FirstPageLoader m_firstPageLoader;

    std::mutex m_observersLock;  // teardown may run on another thread
    std::vector<NotificationCenter::ObserverToken> m_observers;

    // Cancels the loading task of the current sign-in; none while none runs.
    std::optional<std::stop_source> m_bootstrappingTask;
    quint64 m_bootstrapGeneration = 0;
};

}  // namespace corvantile
