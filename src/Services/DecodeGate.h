#pragma once

#include <QObject>
#include <QPointer>
#include <QUuid>

#include <QCoro/QCoroTask>

#include <coroutine>
#include <deque>
#include <stop_token>

namespace corvantile {

// Lets at most four thumbnail decodes of the whole process run at once and
// queues the rest, first come first served. It lives on the GUI thread and is
// used only from there (the decoding itself runs elsewhere); a stop token may
// be triggered from any thread.
//
// The gate must outlive every task that waits on it or holds one of its slots.
class DecodeGate : public QObject {
    Q_OBJECT

public:
    static constexpr int slotCount = 4;

    explicit DecodeGate(QObject* parent = nullptr);
    ~DecodeGate() override;

    // The process-wide gate, on the application's thread.
    static DecodeGate& shared();

    // True when the caller now holds a slot; false when it was stopped before
    // it got one (it then holds none and must not release). A waiter whose
    // stop is requested leaves the queue; a waiter that was already handed a
    // slot keeps it and gets true.
    QCoro::Task<bool> acquire(std::stop_token stop = {});

    // Gives a slot back. The oldest waiter, if any, takes it over directly
    // and resumes from the event loop, not inside this call. Every true
    // result of acquire() is followed by exactly one release().
    void release();

    int activeCount() const { return m_active; }
    int waiterCount() const { return static_cast<int>(m_waiters.size()); }

    // Holds a slot for a scope and gives it back on every way out of it
    // (return, exception, a coroutine destroyed while suspended).
    class HeldSlot {
    public:
        explicit HeldSlot(DecodeGate* gate) : m_gate(gate) {}
        ~HeldSlot() {
            if (m_gate) m_gate->release();
        }
        HeldSlot(const HeldSlot&) = delete;
        HeldSlot& operator=(const HeldSlot&) = delete;

    private:
        QPointer<DecodeGate> m_gate;
    };

private:
    struct Waiter {
        QUuid id;
        std::coroutine_handle<> handle;
        bool* granted;
    };
    struct SlotAwaiter;

    void cancelWaiter(const QUuid& id);

    int m_active = 0;
    std::deque<Waiter> m_waiters;  // oldest first
};

}  // namespace corvantile
