#pragma once

#include "Platform/Clock.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace corvantile {

class UserDefaults;

// The 900-second sign-in lockout that the server announces (20005) for an
// address, counted down in whole seconds, also across closing the form or
// the program. The lockout is measured on the system's uptime alone (awake
// time since boot), so changing the wall clock neither shortens nor
// lengthens it; the wall-clock start is recorded but never read. GUI thread.
class LoginLockoutTimer final : public QObject {
    Q_OBJECT
    Q_PROPERTY(qint64 remainingSeconds READ remainingSeconds NOTIFY remainingSecondsChanged)

public:
    // One lockout, stored under `key` as JSON {"email", "wallClockStart",
    // "systemUptimeStart"}, every key required.
    struct LockState {
        QString email;                 // trimmed and lower-cased
        qint64 wallClockStart = 0;     // milliseconds since 1970
        double systemUptimeStart = 0;  // seconds

        QByteArray encoded() const;
        // None for anything that is not a whole record.
        static std::optional<LockState> decoded(const QByteArray& data);
        bool operator==(const LockState& other) const = default;
    };

    // Seconds the machine has been awake since it started.
    using UptimeSource = std::function<double()>;

    static constexpr double lockoutDuration = 900;
    static inline const QString key = QStringLiteral("com.corvantile.auth.loginLockout");

    // CLOCK_MONOTONIC in seconds: it stands still while the machine sleeps.
    static double systemUptimeSeconds();

    // Resumes a stored lockout that is still running, and removes one that is
    // over or started after the current uptime (the machine restarted).
    // `defaults` and `clock` (which paces the one-second ticks) must outlive
    // the timer.
    LoginLockoutTimer(UserDefaults& defaults, Clock& clock,
                      UptimeSource uptime = &LoginLockoutTimer::systemUptimeSeconds,
                      QObject* parent = nullptr);
    ~LoginLockoutTimer() override;

    qint64 remainingSeconds() const { return m_remainingSeconds; }
    bool isCounting() const { return m_timer.has_value(); }

    // Locks `email` from now on, replacing any earlier lockout, and counts down.
    void start(const QString& email);
    // Whether the stored lockout is for this address (in any letter case,
    // surrounding blanks ignored) and younger than 900 seconds of uptime.
    bool isLocked(const QString& email) const;
    // Ends the lockout: stops counting, 0 seconds left, the record removed.
    void reset();

signals:
    // On every update of the count, also when it did not change.
    void remainingSecondsChanged(qint64 remainingSeconds);

private:
    static QString normalized(const QString& email);
    void loadAndResume();
    std::optional<LockState> loadState() const;
    void startTimer(const LockState& state);
    void scheduleTick(const LockState& state);
    void updateRemaining(const LockState& state);
    void stopTimer();

    UserDefaults& m_defaults;
    Clock& m_clock;
    UptimeSource m_uptime;
    qint64 m_remainingSeconds = 0;
    std::optional<Clock::TimerId> m_timer;
};

}  // namespace corvantile
