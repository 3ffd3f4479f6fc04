#pragma once

#include <QCoro/QCoroTask>

#include <coroutine>
#include <memory>
#include <stop_token>
#include <vector>

namespace corvantile {

// The running tasks of an owner that is not a QObject, so that the owner can
// follow the rule of docs/coroutines.md: it requests the stop of its tasks
// and awaits them before it dies, and each task checks its stop token after
// every await before it touches the owner.
//
// A task enters at its start and holds the Ticket in its frame until it
// ends. The ticket's token stops when the caller's token stops or the owner
// asks its tasks to stop. stopAndWait() is the owner's last await; the
// destructor requests the stop too, so that a task that is still suspended
// when an owner dies without awaiting it finds the stop before it finds the
// dead owner. GUI thread only (the stop itself may be requested from any
// thread).
class OwnedTasks {
    struct State;

public:
    class Ticket {
    public:
        ~Ticket();
        Ticket(const Ticket&) = delete;
        Ticket& operator=(const Ticket&) = delete;

        // Stops when the caller's token or the owner stops.
        const std::stop_token& token() const { return m_token; }
        bool stopRequested() const { return m_token.stop_requested(); }

    private:
        friend class OwnedTasks;
        struct Forward {
            std::stop_source target;
            void operator()() noexcept {
                std::stop_source source = target;
                source.request_stop();
            }
        };

        Ticket(std::shared_ptr<State> state, const std::stop_token& callerStop);

        std::shared_ptr<State> m_state;
        std::stop_source m_source;
        std::stop_token m_token;
        std::stop_callback<Forward> m_fromCaller;
        std::stop_callback<Forward> m_fromOwner;
    };

    OwnedTasks();
    ~OwnedTasks();
    OwnedTasks(const OwnedTasks&) = delete;
    OwnedTasks& operator=(const OwnedTasks&) = delete;

    // Counts a task from now until its ticket is destroyed. A task that
    // enters after the stop was requested gets a stopped token.
    Ticket enter(const std::stop_token& callerStop = {});

    // Stops every task, running or yet to enter, and returns once none runs.
    // Resumes from the event loop, after the last task has unwound.
    QCoro::Task<> stopAndWait();

    int running() const;

private:
    struct Drained;

    std::shared_ptr<State> m_state;
};

}  // namespace corvantile
