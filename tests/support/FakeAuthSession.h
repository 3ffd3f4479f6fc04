/*
 * Keeps an AuthServiceState that a test sets and publishes each real change through stateChanged,
 * which observeState connects handlers to. bootstrap() first appends to a log that other fakes may
 * share, so a test can check the order of calls, then moves to the state held in `restored`. The
 * user id and the copy refusal are derived from the current state rather than stored separately.
 */
#pragma once

#include "Account/Auth/AuthStatePublishing.h"

#include <QObject>
#include <QStringList>

#include <memory>

namespace corvantile::test {

// An account service whose state a test sets; bootstrap() restores the state
// given as `restored` (signed out by default) and records the call in the
// shared log as "auth.bootstrap".
class FakeAuthSession final : public QObject, public AuthStatePublishing {
    Q_OBJECT

public:
    // Each instance gets its own log unless the test passes one shared with other fakes.
    explicit FakeAuthSession(std::shared_ptr<QStringList> log = std::make_shared<QStringList>())
        : m_log(std::move(log)) {}

    const AuthServiceState& state() const override { return m_state; }
    QMetaObject::Connection observeState(QObject* context, StateHandler handler) override {
        // As with any Qt connection to a context object, the connection is dropped when `context`
        // is destroyed.
        return connect(this, &FakeAuthSession::stateChanged, context, std::move(handler));
    }
    QCoro::Task<> bootstrap() override {
        m_log->append(QStringLiteral("auth.bootstrap"));
        // setState emits nothing when `restored` equals the current state.
        setState(restored);
        co_return;
    }
    std::optional<QString> signedInUserId() const override {
        if (!m_state.credentials()) return std::nullopt;
        return m_state.credentials()->userId;
    }
    QString pasteDisabledReason() const override {
        // Any state that is not logged in gets the fixed refusal text; a logged-in state gets the
        // empty text, which allows copying.
        return m_state.isLoggedIn() ? QString() : QStringLiteral("请先登录后使用");
    }
    std::optional<QString> bootstrapKeychainErrorCode() const override { return std::nullopt; }

    void setState(const AuthServiceState& state) {
        // Equal states are skipped, so observers only hear real changes.
        if (state == m_state) return;
        m_state = state;
        emit stateChanged(m_state);
    }
    // Only the user id is filled in; the other credential fields keep their defaults.
    static AuthServiceState signedInAs(const QString& userId) {
        AuthCredentials credentials;
        credentials.userId = userId;
        return AuthServiceState::loggedIn(credentials);
    }

    AuthServiceState restored;

signals:
    void stateChanged(const corvantile::AuthServiceState& state);

private:
    std::shared_ptr<QStringList> m_log;
    AuthServiceState m_state;
};

}  // namespace corvantile::test
