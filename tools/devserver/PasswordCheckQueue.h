#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QThreadPool>

#include <deque>
#include <functional>
#include <optional>

namespace corvantile::server {

// Runs password checks (a derivation of 600,000 rounds each, some 0.3 s of
// one core) off the serving thread, a few at a time, so that every other
// request goes on meanwhile. Checks wait their turn per peer, and the peers
// take turns: a peer with a hundred checks waiting delays another peer's
// check by one turn, not by a hundred derivations.
class PasswordCheckQueue : public QObject {
public:
    explicit PasswordCheckQueue(int parallel, QObject* parent = nullptr);
    // Waits for the checks that run; the waiting ones are dropped.
    ~PasswordCheckQueue() override;

    void setParallel(int parallel);

    // Runs `check` on a worker when the peer's turn comes and calls `done`
    // with its result (none when it threw) on this object's thread; neither
    // happens once `context` is gone (the connection closed meanwhile). A
    // check whose context goes is dropped at once, with what it holds: the
    // checks that wait are bounded by the open connections, not by how many
    // a client sent and hung up on.
    using Done = std::function<void(std::optional<bool>)>;
    void enqueue(const QString& peerKey, QObject* context, std::function<bool()> check, Done done);

private:
    struct Check {
        QPointer<QObject> context;
        std::function<bool()> check;
        Done done;
    };

    void startNext();
    void start(Check check);
    void dropChecksOf(QObject* gone);

    QThreadPool m_pool;
    int m_parallel;
    int m_running = 0;
    QHash<QString, std::deque<Check>> m_waiting;
    std::deque<QString> m_turns;  // peers with checks waiting, next first
    QSet<QObject*> m_watched;     // contexts whose end drops their checks
};

}  // namespace corvantile::server
