#pragma once

#include "Account/AccountState/AccountCoordinating.h"

#include <QPointer>

#include <functional>
#include <memory>

namespace corvantile {

class AccountSwitchHandling;
class AuthServicing;
class ClipboardHistoryStore;
class WorkspaceState;

// Everything the coordinator works on, each held weakly: it must not keep the
// app model's parts alive, and does nothing with a part that is gone.
struct AccountCoordinatorContext {
    QPointer<ClipboardHistoryStore> store;
    std::weak_ptr<AuthServicing> authService;
    std::weak_ptr<WorkspaceState> workspaceState;
    // The app model, or null once it is gone.
    std::function<AccountSwitchHandling*()> model;
};

// Builds the account-state coordinator; installed on the app model by the
// application delegate, so that the model needs no knowledge of the
// coordinator's type.
using AccountCoordinatorFactory =
    std::function<std::unique_ptr<AccountCoordinating>(AccountCoordinatorContext context)>;

}  // namespace corvantile
