#pragma once

#include "Account/Auth/AuthServiceState.h"
#include "Account/Auth/AuthServicing.h"

#include <QMetaObject>

#include <QCoro/QCoroTask>

#include <functional>

class QObject;

namespace corvantile {

// The account state as start-up and the sign-in gate follow it: restored once
// at launch, then published on every change. The auth service is the one
// production implementation; the gate's and the start-up's tests use fakes.
// Main thread.
class AuthStatePublishing : public AuthServicing {
public:
    using StateHandler = std::function<void(const AuthServiceState& state)>;

    virtual const AuthServiceState& state() const = 0;
    // Runs `handler` on every later change of the state, on the main thread,
    // until `context` is destroyed or the connection is broken.
    virtual QMetaObject::Connection observeState(QObject* context, StateHandler handler) = 0;
    // Restores the stored session and sets the state; once, at launch.
    virtual QCoro::Task<> bootstrap() = 0;
};

}  // namespace corvantile
