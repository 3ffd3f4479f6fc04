/*
 * Runs delays on a time source that counts through suspend, using the event-loop timers of an
 * inner SystemClock only as wake-ups. singleShot() stores a deadline in the shared State and arms
 * a wake-up for the time left. Each wake-up runs check(), which fires the callback once the
 * deadline has passed and otherwise arms another. recheckDeadlines() replaces every wake-up after
 * a suspend.
 */
#include "Platform/ContinuousClock.h"

#include "Platform/SystemWakeWatcher.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QPointer>

#include <algorithm>
#include <map>
#include <mutex>

#include <time.h>

namespace corvantile {

struct ContinuousClock::State {
    struct Pending {
        qint64 deadline = 0;  // on the continuous time
        bool hasContext = false;
        QPointer<QObject> context;
        std::function<void()> callback;
        Clock::TimerId wakeup = 0;  // the event-loop timer that checks it next
    };

    // Both anchors are read once, so nowMs() moves only with the time source: if the source has
    // advanced 3000 ms since construction, nowMs() is the construction's epoch time plus 3000.
    explicit State(TimeSource source)
        : source(std::move(source)),
          continuousAtStart(this->source()),
          epochAtStart(QDateTime::currentMSecsSinceEpoch()) {}

    const TimeSource source;
    const qint64 continuousAtStart;
    const qint64 epochAtStart;
    SystemClock wakeups;

    std::mutex mutex;
    TimerId next = 1;
    std::map<TimerId, Pending> pending;

    // Schedules the next check of `id` for the time it has left. Called with
    // the mutex held; false when its context is gone (the entry is dropped).
    static bool arm(const std::shared_ptr<State>& state, TimerId id, Pending& entry) {
        QObject* context = entry.context.data();
        if (entry.hasContext && !context) return false;
        const qint64 left = std::max<qint64>(entry.deadline - state->source(), 0);
        // A weak pointer keeps pending wake-ups from holding the State alive; a null context is
        // handed on as it is, and SystemClock then uses the application object.
        std::weak_ptr<State> weak = state;
        entry.wakeup = state->wakeups.singleShot(left, context, [weak, id] { check(weak, id); });
        return true;
    }

    // Fires `id` when its deadline has passed, else waits for the rest.
    static void check(const std::weak_ptr<State>& weak, TimerId id) {
        const auto state = weak.lock();
        if (!state) return;
        std::function<void()> callback;
        {
            std::lock_guard lock(state->mutex);
            auto it = state->pending.find(id);
            if (it == state->pending.end()) return;
            // A wake-up that came before the deadline, measured on the continuous time, is
            // re-armed for what is left.
            if (state->source() < it->second.deadline) {
                if (!arm(state, id, it->second)) state->pending.erase(it);
                return;
            }
            // Taken out and run after unlocking, because the callback may call singleShot() or
            // cancel() on this clock, which lock the same non-recursive mutex.
            callback = std::move(it->second.callback);
            state->pending.erase(it);
        }
        callback();
    }
};

qint64 ContinuousClock::bootTimeMs() {
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    // For example, 5 s and 250,000,000 ns give 5250 ms.
    return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

ContinuousClock& ContinuousClock::system() {
    // Never destroyed: timers may still be cancelled while static objects go.
    static ContinuousClock* clock = [] {
        auto* made = new ContinuousClock;
        auto* watcher = new SystemWakeWatcher(QCoreApplication::instance());
        QObject::connect(watcher, &SystemWakeWatcher::didWake, watcher,
                         [made] { made->recheckDeadlines(); });
        return made;
    }();
    return *clock;
}

ContinuousClock::ContinuousClock(TimeSource continuousTime)
    : m_state(std::make_shared<State>(std::move(continuousTime))) {}

ContinuousClock::~ContinuousClock() = default;

qint64 ContinuousClock::nowMs() const {
    return m_state->epochAtStart + (m_state->source() - m_state->continuousAtStart);
}

Clock::TimerId ContinuousClock::singleShot(qint64 delayMs, QObject* context,
                                           std::function<void()> callback) {
    std::lock_guard lock(m_state->mutex);
    const TimerId id = m_state->next++;
    State::Pending entry;
    entry.deadline = m_state->source() + std::max<qint64>(delayMs, 0);
    entry.hasContext = context != nullptr;
    entry.context = context;
    entry.callback = std::move(callback);
    auto [it, inserted] = m_state->pending.emplace(id, std::move(entry));
    // A context that is already gone leaves no entry, but the id is still returned, and cancelling
    // it later finds nothing.
    if (!State::arm(m_state, id, it->second)) m_state->pending.erase(it);
    return id;
}

void ContinuousClock::cancel(TimerId id) {
    std::lock_guard lock(m_state->mutex);
    auto it = m_state->pending.find(id);
    if (it == m_state->pending.end()) return;
    m_state->wakeups.cancel(it->second.wakeup);
    m_state->pending.erase(it);
}

void ContinuousClock::recheckDeadlines() {
    std::lock_guard lock(m_state->mutex);
    for (auto it = m_state->pending.begin(); it != m_state->pending.end();) {
        // The old wake-up is cancelled so each entry keeps only one; a due entry is armed with
        // zero time left and fires from check() on a later event-loop turn.
        m_state->wakeups.cancel(it->second.wakeup);
        if (State::arm(m_state, it->first, it->second)) {
            ++it;
        } else {
            it = m_state->pending.erase(it);
        }
    }
}

}  // namespace corvantile
