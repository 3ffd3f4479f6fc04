/*
 * Runs password checks on a pool of worker threads, at most m_parallel at once, and takes the next
 * check from each peer in turn. enqueue adds a check to its peer's deque in m_waiting and puts a
 * newly waiting peer at the back of m_turns. startNext pops the front peer, runs one of its
 * checks, and requeues the peer while it still has checks left. Each finished check frees a slot
 * and calls startNext again. Destroying a check's context removes it from the queue through
 * dropChecksOf.
 */
#include "devserver/PasswordCheckQueue.h"

#include "Platform/WorkerTask.h"

#include <QFutureWatcher>

#include <algorithm>

namespace corvantile::server {

PasswordCheckQueue::PasswordCheckQueue(int parallel, QObject* parent)
    : QObject(parent), m_parallel(std::max(1, parallel)) {
    m_pool.setMaxThreadCount(m_parallel);
}

PasswordCheckQueue::~PasswordCheckQueue() {
    // Waiting checks are dropped unrun, and waitForDone blocks until the running ones return,
    // because they run on this member pool.
    m_waiting.clear();
    m_pool.waitForDone();
}

void PasswordCheckQueue::setParallel(int parallel) {
    m_parallel = std::max(1, parallel);
    m_pool.setMaxThreadCount(m_parallel);
    // Raising the count starts waiting checks at once; lowering it lets the running ones finish
    // and starts fewer afterwards.
    startNext();
}

void PasswordCheckQueue::enqueue(const QString& peerKey, QObject* context,
                                 std::function<bool()> check, Done done) {
    std::deque<Check>& checks = m_waiting[peerKey];
    // Only a peer that had nothing waiting joins m_turns, so a peer appears there at most once.
    if (checks.empty()) m_turns.push_back(peerKey);
    checks.push_back(Check{context, std::move(check), std::move(done)});
    // Each context is connected once, however many checks it queues.
    if (context && !m_watched.contains(context)) {
        m_watched.insert(context);
        connect(context, &QObject::destroyed, this, [this, context] { dropChecksOf(context); });
    }
    startNext();
}

// By now the context's guards read null: every check with a null one goes.
void PasswordCheckQueue::dropChecksOf(QObject* gone) {
    // It is forgotten so that a later object at the same address gets watched again.
    m_watched.remove(gone);
    for (auto peer = m_waiting.begin(); peer != m_waiting.end();) {
        std::erase_if(peer.value(), [](const Check& check) { return !check.context; });
        if (peer.value().empty()) {
            // An emptied peer leaves both m_turns and m_waiting, keeping the two in step.
            std::erase(m_turns, peer.key());
            peer = m_waiting.erase(peer);
        } else {
            ++peer;
        }
    }
}

void PasswordCheckQueue::startNext() {
    while (m_running < m_parallel && !m_turns.empty()) {
        // For example, with parallel 1, A holding three checks and B one, the runs go A, B, A, A.
        const QString peer = m_turns.front();
        m_turns.pop_front();
        std::deque<Check>& checks = m_waiting[peer];
        Check next = std::move(checks.front());
        checks.pop_front();
        // The peer goes to the back of the line with what it has left.
        if (checks.empty())
            m_waiting.remove(peer);
        else
            m_turns.push_back(peer);
        // A check whose context already went is discarded without taking a slot, and the loop goes
        // on to the next peer.
        if (next.context) start(std::move(next));
    }
}

void PasswordCheckQueue::start(Check check) {
    // The slot is counted before the work starts, so a startNext call that runs meanwhile cannot
    // overfill the pool.
    ++m_running;
    auto started =
        std::make_shared<StartedWork<bool>>(startOnWorker<bool>(m_pool, std::move(check.check)));
    auto* watcher = new QFutureWatcher<void>(this);
    connect(watcher, &QFutureWatcher<void>::finished, this,
            [this, watcher, started, context = check.context, done = std::move(check.done)] {
                watcher->deleteLater();
                std::optional<bool> result;
                try {
                    // Anything take throws leaves result empty, so done gets none.
                    result = started->take();
                } catch (...) {
                }
                // The slot is freed before done runs, so a check that done enqueues can start
                // right away.
                --m_running;
                if (context) done(result);
                startNext();
            });
    watcher->setFuture(started->done());
}

}  // namespace corvantile::server
