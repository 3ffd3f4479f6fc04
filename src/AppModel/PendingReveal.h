#pragma once

#include "Platform/Clock.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>

#include <optional>
#include <vector>

namespace corvantile {

class ClipboardHistoryStore;

// Waits for one item to show up in the history store's list, so that "jump
// to position" can select it even when it sits several pages deep. Every
// change of the list or of its count, and the end of every page load (one
// may end without changing the list), is looked at one event-loop turn later: the item found
// ends the wait (found()); otherwise one more page is asked for while pages
// remain, at most 200 times. The wait ends without a result once every page
// is loaded, after the 200th page request, when a new wait replaces it, or
// 5 seconds after it began, whichever comes first.
class PendingReveal final : public QObject {
    Q_OBJECT

public:
    static constexpr qint64 timeoutMs = 5000;
    static constexpr qint64 maximumExpansions = 200;

    // `clock` must outlive the wait.
    PendingReveal(ClipboardHistoryStore& store, Clock& clock, QObject* parent = nullptr);
    ~PendingReveal() override;

    // Replaces any earlier wait.
    void begin(const QString& itemId);
    // Ends the wait, if any.
    void clear();

    const std::optional<QString>& itemId() const { return m_itemId; }
    qint64 expansionCount() const { return m_expansionCount; }
    bool isWatching() const { return !m_subscriptions.empty(); }
    bool hasTimeout() const { return m_timeout.has_value(); }

signals:
    // The item is loaded at `index` of the list; the wait has ended.
    void found(qint64 index);

private:
    void scheduleEvaluation();
    void evaluate();

    QPointer<ClipboardHistoryStore> m_store;
    Clock& m_clock;
    std::optional<QString> m_itemId;
    qint64 m_expansionCount = 0;
    std::vector<QMetaObject::Connection> m_subscriptions;
    std::optional<Clock::TimerId> m_timeout;
};

}  // namespace corvantile
