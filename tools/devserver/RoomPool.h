#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <deque>
#include <functional>

namespace corvantile::server {

// Memory that connections share for one purpose (request bodies as they are
// read, answers until the client has read them), bounded in all. Each
// connection holds at most one piece of it at a time.
//
// A quarter of the bound is kept for the server's own user: what other
// users hold never takes it, and the first piece the own user asks for
// always fits. A piece that does not fit waits, each of the two kinds of
// holder (own user, others) in the order they asked. While one waits, a
// holder whose room it could take and that has held it for the hold limit
// or longer is cut: on 127.0.0.1 a body or an answer moves in a moment, and
// one that still moves after that long is held back by its client on
// purpose. So a slow client never keeps another's request waiting for
// longer than the hold limit. The own user's pieces are cut for a wait of
// the own user's only: cutting them would give other users nothing.
class RoomPool : public QObject {
public:
    explicit RoomPool(qint64 boundBytes, qint64 holdLimitMs, QObject* parent = nullptr);
    ~RoomPool() override;

    void setBound(qint64 bytes) { m_bound = bytes; }
    void setHoldLimitMs(qint64 ms) { m_holdLimitMs = ms; }

    // Room for `bytes` for `holder`: true when it holds it now. Otherwise
    // `granted` runs once it does (later, from the event loop), unless
    // `holder` went or withdrew first. While it holds room, `cut` ends it
    // when the pool takes the room back (the room is no longer its then).
    bool take(QObject* holder, bool ownUser, qint64 bytes, std::function<void()> granted,
              std::function<void()> cut);
    // What `holder` holds becomes `bytes` (nothing when it holds nothing).
    void resize(QObject* holder, qint64 bytes);
    // Gives back what `holder` holds, and stops its wait.
    void release(QObject* holder);

    qint64 held() const { return m_ownHeld + m_othersHeld; }

private:
    struct Holding {
        bool ownUser = false;
        qint64 bytes = 0;
        QElapsedTimer since;
        std::function<void()> cut;
    };
    struct Waiting {
        QPointer<QObject> holder;
        QObject* key = nullptr;
        bool ownUser = false;
        qint64 bytes = 0;
        std::function<void()> granted;
        std::function<void()> cut;
    };

    bool fits(bool ownUser, qint64 bytes) const;
    void hold(QObject* holder, bool ownUser, qint64 bytes, std::function<void()> cut);
    void admitWaiting();
    void scheduleAdmit();
    // Cuts the holders past the hold limit whose room a waiting piece can
    // take, and arms the timer for the next one.
    void makeRoom();

    qint64 m_bound;
    qint64 m_holdLimitMs;
    qint64 m_ownHeld = 0;
    qint64 m_othersHeld = 0;
    QHash<QObject*, Holding> m_holders;
    std::deque<Waiting> m_waiting;
    QTimer m_makeRoom;
    bool m_admitScheduled = false;
};

}  // namespace corvantile::server
