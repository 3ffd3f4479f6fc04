#include "Platform/Clock.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <climits>

namespace corvantile {

// ---------------------------------------------------------------- SystemClock

struct SystemClock::State {
    std::mutex mutex;
    // The QTimer of each live timer; nullptr while it is being created on its
    // context's thread. A timer's slot fires only while its id is still here.
    std::map<TimerId, QObject*> timers;
    TimerId next = 1;

    // Removes `id` and reports whether it was still live for `timer`.
    bool take(TimerId id, QObject* timer) {
        std::lock_guard lock(mutex);
        auto it = timers.find(id);
        if (it == timers.end() || it->second != timer) return false;
        timers.erase(it);
        return true;
    }
};

namespace {

// Travels with the queued request that creates a timer on another thread. If
// the context dies before the request runs, Qt destroys the request unrun and
// this forgets the id, so nothing stays behind for a timer that never starts.
template <typename State>
struct StartGuard {
    std::shared_ptr<State> state;
    quint64 id;
    bool started = false;
    ~StartGuard() {
        if (!started) state->take(id, nullptr);
    }
};

int timerInterval(qint64 delayMs) {
    return int(std::clamp<qint64>(delayMs, 0, INT_MAX));
}

}  // namespace

SystemClock::SystemClock() : m_state(std::make_shared<State>()) {}

SystemClock::~SystemClock() {
    // Timers still pending may fire later; with their ids gone they do nothing.
    std::lock_guard lock(m_state->mutex);
    for (auto& [id, timer] : m_state->timers) {
        // Safe from any thread while the lock is held: a timer being destroyed
        // waits for the lock in its destroyed() handler before it goes away.
        if (timer) timer->deleteLater();
    }
    m_state->timers.clear();
}

qint64 SystemClock::nowMs() const {
    return QDateTime::currentMSecsSinceEpoch();
}

namespace {

// Runs on the context's thread.
template <typename State>
void startTimer(const std::shared_ptr<State>& state, quint64 id, int interval, QObject* context,
                const std::function<void()>& callback) {
    auto* timer = new QTimer(context);
    {
        std::lock_guard lock(state->mutex);
        auto it = state->timers.find(id);
        if (it == state->timers.end()) {  // cancelled before it started
            delete timer;
            return;
        }
        it->second = timer;
    }
    QObject::connect(timer, &QObject::destroyed, [state, id, timer] { state->take(id, timer); });
    QObject::connect(timer, &QTimer::timeout, timer, [state, id, timer, callback] {
        const bool live = state->take(id, timer);
        timer->deleteLater();
        if (live) callback();
    });
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    timer->start(interval);
}

}  // namespace

Clock::TimerId SystemClock::singleShot(qint64 delayMs, QObject* context,
                                       std::function<void()> callback) {
    if (!context) context = QCoreApplication::instance();
    TimerId id;
    {
        std::lock_guard lock(m_state->mutex);
        id = m_state->next++;
        if (!context)  // no application: nothing could ever run the callback
            return id;
        m_state->timers.emplace(id, nullptr);
    }

    const int interval = timerInterval(delayMs);
    if (context->thread() == QThread::currentThread()) {
        startTimer(m_state, id, interval, context, callback);
        return id;
    }
    auto guard = std::make_shared<StartGuard<State>>();
    guard->state = m_state;
    guard->id = id;
    QMetaObject::invokeMethod(
        context,
        [guard, interval, context, callback] {
            guard->started = true;
            startTimer(guard->state, guard->id, interval, context, callback);
        },
        Qt::QueuedConnection);
    return id;
}

void SystemClock::cancel(TimerId id) {
    std::lock_guard lock(m_state->mutex);
    auto it = m_state->timers.find(id);
    if (it == m_state->timers.end()) return;
    QObject* timer = it->second;
    m_state->timers.erase(it);
    // deleteLater() only posts an event, and holding the lock keeps the timer
    // from finishing its destruction meanwhile (see ~SystemClock).
    if (timer) timer->deleteLater();
}

// ---------------------------------------------------------------- ManualClock

struct ManualClock::Pending {
    TimerId id = 0;
    bool hasContext = false;
    QPointer<QObject> context;
    std::function<void()> callback;

    bool contextAlive() const { return !hasContext || !context.isNull(); }
};

ManualClock::ManualClock(qint64 startMs) : m_now(startMs) {}

qint64 ManualClock::nowMs() const {
    std::lock_guard lock(m_mutex);
    return m_now;
}

Clock::TimerId ManualClock::singleShot(qint64 delayMs, QObject* context,
                                       std::function<void()> callback) {
    auto pending = std::make_shared<Pending>();
    pending->hasContext = context != nullptr;
    pending->context = context;
    pending->callback = std::move(callback);

    std::lock_guard lock(m_mutex);
    pending->id = m_next++;
    // Equal due times keep the order in which they were scheduled.
    m_due.emplace(m_now + std::max<qint64>(delayMs, 0), pending);
    return pending->id;
}

void ManualClock::cancel(TimerId id) {
    std::lock_guard lock(m_mutex);
    auto it = std::find_if(m_due.begin(), m_due.end(),
                           [id](const auto& due) { return due.second->id == id; });
    if (it != m_due.end()) m_due.erase(it);
}

void ManualClock::advance(qint64 ms) {
    qint64 target;
    {
        std::lock_guard lock(m_mutex);
        target = m_now + ms;
    }
    setNow(target);
}

void ManualClock::setNow(qint64 ms) {
    for (;;) {
        std::shared_ptr<Pending> next;
        {
            std::lock_guard lock(m_mutex);
            auto it = m_due.begin();
            if (it == m_due.end() || it->first > ms) {
                m_now = ms;
                return;
            }
            // Each callback sees the time it fell due, so what it schedules is
            // placed relative to that moment and may fall due within this call.
            m_now = std::max(m_now, it->first);
            next = it->second;
            m_due.erase(it);
        }
        if (next->contextAlive())
            next->callback();  // without the lock: it may schedule or cancel timers
    }
}

int ManualClock::pendingTimers() const {
    std::lock_guard lock(m_mutex);
    return int(std::count_if(m_due.begin(), m_due.end(),
                             [](const auto& due) { return due.second->contextAlive(); }));
}

// ---------------------------------------------------------------- Clock

Clock& Clock::system() {
    // Never destroyed: timers and threads may still use it during exit.
    static SystemClock* clock = new SystemClock;
    return *clock;
}

}  // namespace corvantile
