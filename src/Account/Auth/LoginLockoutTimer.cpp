/*
 * Keeps one sign-in lockout in the user defaults as a JSON record and counts its remaining whole
 * seconds down with one-second single-shot ticks from the injected clock. start() writes the
 * record and begins ticking. The constructor reloads any record and either resumes it or clears
 * it. Each tick recomputes the time left from the record's uptime start, so a late tick never
 * makes the count drift. reset() is the one path that ends a lockout: it cancels the pending tick,
 * publishes zero and deletes the record, while isLocked() rereads the stored record on every call.
 */
#include "Account/Auth/LoginLockoutTimer.h"

#include "Models/Json/JsonObjectReader.h"
#include "Models/Json/JsonObjectWriter.h"
#include "Platform/UserDefaults.h"

#include <QJsonObject>

#include <algorithm>
#include <cmath>
#include <ctime>

namespace corvantile {

namespace {

// Each tick recomputes the count from the uptime, so this period only sets how often the count is
// published.
constexpr qint64 kTickMs = 1000;

}  // namespace

QByteArray LoginLockoutTimer::LockState::encoded() const {
    QJsonObject object = JsonObjectWriter()
                             .string(QStringLiteral("email"), email)
                             .int64(QStringLiteral("wallClockStart"), wallClockStart)
                             .object();
    // Inserted as a JSON number with its fraction kept; decoded() accepts only that number type
    // for this key.
    object.insert(QStringLiteral("systemUptimeStart"), systemUptimeStart);
    return JsonObjectWriter::compact(object);
}

std::optional<LoginLockoutTimer::LockState> LoginLockoutTimer::LockState::decoded(
    const QByteArray& data) {
    // Any std::exception from parsing or reading a field becomes no record, so a damaged entry
    // reads as no lockout instead of an error.
    try {
        const JsonObjectReader reader = JsonObjectReader::parse(data);
        const QJsonValue uptime = reader.json().value(QStringLiteral("systemUptimeStart"));
        // Read straight from the JSON: a missing or non-number value gives no record.
        if (!uptime.isDouble()) return std::nullopt;
        return LockState{
            .email = reader.string(QStringLiteral("email")),
            .wallClockStart = reader.int64(QStringLiteral("wallClockStart")),
            .systemUptimeStart = uptime.toDouble(),
        };
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

double LoginLockoutTimer::systemUptimeSeconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Example: tv_sec 12 and tv_nsec 500000000 give 12.5 seconds.
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

LoginLockoutTimer::LoginLockoutTimer(UserDefaults& defaults, Clock& clock, UptimeSource uptime,
                                     QObject* parent)
    : QObject(parent), m_defaults(defaults), m_clock(clock), m_uptime(std::move(uptime)) {
    // Runs before any caller can connect, so signals emitted here reach no one; callers read
    // remainingSeconds() afterwards.
    loadAndResume();
}

LoginLockoutTimer::~LoginLockoutTimer() {
    stopTimer();
}

QString LoginLockoutTimer::normalized(const QString& email) {
    return email.trimmed().toLower();
}

void LoginLockoutTimer::start(const QString& email) {
    const LockState state{
        .email = normalized(email),
        .wallClockStart = m_clock.nowMs(),
        .systemUptimeStart = m_uptime(),
    };
    // The record is written before counting starts, so a restart resumes from the same start; the
    // single key means a new lockout overwrites the old one.
    m_defaults.setValue(key, state.encoded());
    startTimer(state);
}

bool LoginLockoutTimer::isLocked(const QString& email) const {
    const std::optional<LockState> state = loadState();
    if (!state || normalized(email) != state->email) return false;
    // A negative value means the stored start lies ahead of the current uptime, as after a reboot
    // resets the monotonic clock. Example: stored 5000 and now 5300 give 300, which is locked;
    // stored 5000 and now 40 give -4960, which is not.
    const double elapsed = m_uptime() - state->systemUptimeStart;
    return elapsed >= 0 && elapsed < lockoutDuration;
}

void LoginLockoutTimer::reset() {
    stopTimer();
    m_remainingSeconds = 0;
    // Zero is published before the record is removed, so listeners see the end even when no count
    // was running.
    emit remainingSecondsChanged(m_remainingSeconds);
    m_defaults.remove(key);
}

void LoginLockoutTimer::loadAndResume() {
    const std::optional<LockState> state = loadState();
    if (!state) return;
    const double elapsed = m_uptime() - state->systemUptimeStart;
    // This is the same window as in isLocked() but for any address: a running record resumes, and
    // an expired or future-dated one is cleared.
    if (elapsed >= 0 && elapsed < lockoutDuration)
        startTimer(*state);
    else
        reset();
}

std::optional<LoginLockoutTimer::LockState> LoginLockoutTimer::loadState() const {
    if (!m_defaults.contains(key)) return std::nullopt;
    return LockState::decoded(m_defaults.dataValue(key));
}

void LoginLockoutTimer::startTimer(const LockState& state) {
    // Publishes the count at once rather than a second later, then replaces any pending tick so
    // exactly one stays scheduled.
    updateRemaining(state);
    stopTimer();
    scheduleTick(state);
}

void LoginLockoutTimer::scheduleTick(const LockState& state) {
    // Never called after this object is gone: the clock drops the tick.
    m_timer = m_clock.singleShot(kTickMs, this, [this, state] {
        m_timer.reset();
        updateRemaining(state);
        // Less than one whole second left counts as over: 0.7 seconds truncates to 0, and reset()
        // ends the lockout and deletes the record.
        if (m_remainingSeconds < 1)
            reset();
        else
            scheduleTick(state);
    });
}

void LoginLockoutTimer::updateRemaining(const LockState& state) {
    // Example: start 1000.0, now 1100.4 and duration 900 leave 799.6, which truncates to 799; once
    // the lockout is past, left turns negative and the max clamps it to 0.
    const double left = state.systemUptimeStart - m_uptime() + lockoutDuration;
    m_remainingSeconds = std::max<qint64>(0, qint64(std::trunc(left)));
    emit remainingSecondsChanged(m_remainingSeconds);
}

void LoginLockoutTimer::stopTimer() {
    // Cancels only when a tick is pending; the reset afterwards makes isCounting() false in both
    // cases.
    if (m_timer) m_clock.cancel(*m_timer);
    m_timer.reset();
}

}  // namespace corvantile
