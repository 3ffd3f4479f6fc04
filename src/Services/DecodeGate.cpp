#include "Services/DecodeGate.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <algorithm>

namespace corvantile {

// Suspends the acquiring coroutine in the queue until release() hands it a
// slot or its stop request takes it out.
// Awaited as a named local (docs/coroutines.md).
struct DecodeGate::SlotAwaiter {
    DecodeGate* gate;
    QUuid id;
    const std::stop_token* stop;
    bool granted = false;

    bool await_ready() const noexcept { return false; }

    bool await_suspend(std::coroutine_handle<> handle) {
        // Stopped before it could queue: go on at once, without a slot.
        if (stop->stop_requested()) return false;
        gate->m_waiters.push_back(Waiter{id, handle, &granted});
        return true;
    }

    bool await_resume() const noexcept { return granted; }
};

DecodeGate::DecodeGate(QObject* parent) : QObject(parent) {}

DecodeGate::~DecodeGate() = default;

DecodeGate& DecodeGate::shared() {
    // Lives for the process; never destroyed, so no waiter can outlive it.
    static DecodeGate* const gate = [] {
        auto* created = new DecodeGate;
        if (auto* app = QCoreApplication::instance()) created->moveToThread(app->thread());
        return created;
    }();
    return *gate;
}

QCoro::Task<bool> DecodeGate::acquire(std::stop_token stop) {
    if (stop.stop_requested()) co_return false;
    if (m_active < slotCount) {
        ++m_active;
        co_return true;
    }
    const QUuid id = QUuid::createUuid();
    // A stop may come from any thread; the queue is only touched here, so the
    // removal is posted to the gate's thread. If the slot was handed over
    // first, the removal finds nothing and the waiter keeps its slot.
    std::stop_callback onStop(stop, [this, id] {
        QMetaObject::invokeMethod(
            this, [this, id] { cancelWaiter(id); }, Qt::QueuedConnection);
    });
    SlotAwaiter awaiter{this, id, &stop};
    const bool granted = co_await awaiter;
    co_return granted;
}

void DecodeGate::release() {
    if (m_waiters.empty()) {
        --m_active;
        return;
    }
    // The slot passes to the oldest waiter; `m_active` stays as it is.
    const Waiter next = m_waiters.front();
    m_waiters.pop_front();
    *next.granted = true;
    const std::coroutine_handle<> handle = next.handle;
    QMetaObject::invokeMethod(
        this, [handle] { handle.resume(); }, Qt::QueuedConnection);
}

void DecodeGate::cancelWaiter(const QUuid& id) {
    const auto it = std::find_if(m_waiters.begin(), m_waiters.end(),
                                 [&](const Waiter& w) { return w.id == id; });
    if (it == m_waiters.end()) return;  // already handed a slot
    const std::coroutine_handle<> handle = it->handle;
    *it->granted = false;
    m_waiters.erase(it);
    handle.resume();
}

}  // namespace corvantile
