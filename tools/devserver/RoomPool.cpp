/*
 * Keeps a byte budget that connections share, with the own user's and other users' held bytes
 * counted apart so that fits() can measure each kind against its own room. take() grants room at
 * once or queues a wait, and release() and resize() change the totals and then schedule
 * admitWaiting() on the event loop. admitWaiting() grants queued pieces in order within each kind
 * and then calls makeRoom(). makeRoom() runs while anything waits: it takes back holdings past the
 * hold limit and rearms a single-shot timer for the next holding to reach it.
 */
#include "devserver/RoomPool.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <vector>

namespace corvantile::server {

RoomPool::RoomPool(qint64 boundBytes, qint64 holdLimitMs, QObject* parent)
    : QObject(parent), m_bound(boundBytes), m_holdLimitMs(holdLimitMs) {
    // Single-shot so that makeRoom() alone decides when it fires next, from the holding nearest
    // the limit.
    m_makeRoom.setSingleShot(true);
    connect(&m_makeRoom, &QTimer::timeout, this, &RoomPool::makeRoom);
}

RoomPool::~RoomPool() = default;

// Against the room left: a piece's size is what a client announced.
bool RoomPool::fits(bool ownUser, qint64 bytes) const {
    // The own user is measured against everything held, theirs and others'; holding nothing, any
    // size fits. Bound 1000, others hold 700, own holds 200: up to 100 more fits.
    if (ownUser) return m_ownHeld == 0 || bytes <= m_bound - held();
    // Others get the bound less a quarter: bound 1000 gives 750, and with 600 held, 150 more fits;
    // with nothing held, any size fits.
    return m_othersHeld == 0 || bytes <= m_bound - m_bound / 4 - m_othersHeld;
}

void RoomPool::hold(QObject* holder, bool ownUser, qint64 bytes, std::function<void()> cut) {
    Holding holding{ownUser, bytes, {}, std::move(cut)};
    holding.since.start();
    (ownUser ? m_ownHeld : m_othersHeld) += bytes;
    m_holders.insert(holder, std::move(holding));
}

bool RoomPool::take(QObject* holder, bool ownUser, qint64 bytes, std::function<void()> granted,
                    std::function<void()> cut) {
    // A holder has at most one piece or wait, so whatever it had goes before the new request is
    // weighed.
    release(holder);
    // Nobody overtakes a piece of its own kind that waits.
    const bool queued = std::any_of(m_waiting.begin(), m_waiting.end(),
                                    [&](const Waiting& w) { return w.ownUser == ownUser; });
    if (!queued && fits(ownUser, bytes)) {
        hold(holder, ownUser, bytes, std::move(cut));
        return true;
    }
    m_waiting.push_back(
        Waiting{holder, holder, ownUser, bytes, std::move(granted), std::move(cut)});
    // Holdings already past the hold limit are cut for this wait right away, not when the timer
    // next fires.
    makeRoom();
    return false;
}

void RoomPool::resize(QObject* holder, qint64 bytes) {
    const auto holding = m_holders.find(holder);
    if (holding == m_holders.end()) return;
    (holding->ownUser ? m_ownHeld : m_othersHeld) += bytes - holding->bytes;
    holding->bytes = bytes;
    // A smaller piece may let waits in; the totals may exceed the room after a larger one, which
    // only later waits feel.
    scheduleAdmit();
}

void RoomPool::release(QObject* holder) {
    // Matched on the raw key, so a wait is dropped even when its holder is already being
    // destroyed.
    std::erase_if(m_waiting, [holder](const Waiting& w) { return w.key == holder; });
    const auto holding = m_holders.find(holder);
    if (holding == m_holders.end()) return;
    (holding->ownUser ? m_ownHeld : m_othersHeld) -= holding->bytes;
    m_holders.erase(holding);
    scheduleAdmit();
}

// Later: a release may come while its holder is being destroyed, and a
// grant starts work that may release again.
void RoomPool::scheduleAdmit() {
    if (m_waiting.empty() || m_admitScheduled) return;
    m_admitScheduled = true;
    QMetaObject::invokeMethod(this, &RoomPool::admitWaiting, Qt::QueuedConnection);
}

void RoomPool::admitWaiting() {
    m_admitScheduled = false;
    std::vector<std::function<void()>> grants;
    bool ownBlocked = false;
    bool othersBlocked = false;
    for (auto wait = m_waiting.begin(); wait != m_waiting.end();) {
        if (!wait->holder) {
            wait = m_waiting.erase(wait);
            continue;
        }
        // Once one piece of a kind does not fit, every later one of that kind waits behind it,
        // while the other kind goes on.
        bool& blocked = wait->ownUser ? ownBlocked : othersBlocked;
        if (blocked || !fits(wait->ownUser, wait->bytes)) {
            blocked = true;
            ++wait;
            continue;
        }
        hold(wait->key, wait->ownUser, wait->bytes, std::move(wait->cut));
        grants.push_back(std::move(wait->granted));
        wait = m_waiting.erase(wait);
    }
    // Grants run only after the queue is walked: a grant may call take() or release(), which
    // change m_waiting.
    for (const std::function<void()>& granted : grants) granted();
    makeRoom();
}

void RoomPool::makeRoom() {
    m_makeRoom.stop();
    if (m_waiting.empty()) return;
    // Other users' room is the bound less the own user's quarter, whatever
    // the own user holds: cutting the own user gives them nothing, so only
    // a wait of the own user's cuts it. Either wait may cut other users.
    const bool ownWaits =
        std::any_of(m_waiting.begin(), m_waiting.end(), [](const Waiting& w) { return w.ownUser; });
    std::vector<std::function<void()>> cuts;
    qint64 nextInMs = std::numeric_limits<qint64>::max();
    for (auto holding = m_holders.begin(); holding != m_holders.end();) {
        // Own holdings are kept unless the own user waits, since their room is no use to other
        // users.
        if (holding->ownUser && !ownWaits) {
            ++holding;
            continue;
        }
        const qint64 heldMs = holding->since.elapsed();
        if (heldMs < m_holdLimitMs) {
            // The shortest time left until any holding reaches the limit: limit 5000, held 3200,
            // so the timer fires in 1800 ms.
            nextInMs = std::min(nextInMs, m_holdLimitMs - heldMs);
            ++holding;
            continue;
        }
        (holding->ownUser ? m_ownHeld : m_othersHeld) -= holding->bytes;
        cuts.push_back(std::move(holding->cut));
        holding = m_holders.erase(holding);
    }
    for (const std::function<void()>& cut : cuts) cut();
    // Freed room may admit waits.
    if (!cuts.empty()) scheduleAdmit();
    if (nextInMs != std::numeric_limits<qint64>::max())
        m_makeRoom.start(std::chrono::milliseconds(nextInMs));
}

}  // namespace corvantile::server
