#include "AppModel/TemporaryRetention.h"

#include "Services/History/ClipboardHistoryStore.h"

namespace corvantile {

TemporaryRetention::TemporaryRetention(ClipboardHistoryStore& store, Clock& clock,
                                       Clock& continuousClock, LevelSource currentLevel,
                                       QObject* parent)
    : QObject(parent),
      m_store(&store),
      m_clock(clock),
      m_continuousClock(continuousClock),
      m_currentLevel(std::move(currentLevel)) {}

TemporaryRetention::~TemporaryRetention() {
    cancelLaunchTask();
    cancelDelayedCleanup();
}

void TemporaryRetention::apply(const TemporaryRetentionLevel& level) {
    if (!m_store) return;
    m_store->enforceTemporaryRetention(level);
    m_store->enforceTemporaryLimit();
    m_store->refreshCountsAfterCleanup();
}

// --- Launch ----------------------------------------------------------------------------

void TemporaryRetention::startLaunchTask(const TemporaryRetentionLevel& level) {
    cancelLaunchTask();
    std::stop_source stop;
    m_launchTask = stop;
    runLaunchTask(level, stop.get_token());
}

void TemporaryRetention::cancelLaunchTask() {
    if (!m_launchTask) return;
    m_launchTask->request_stop();
    m_launchTask.reset();
}

QCoro::Task<> TemporaryRetention::runLaunchTask(TemporaryRetentionLevel level,
                                                std::stop_token stop) {
    QPointer<TemporaryRetention> self(this);
    QPointer<ClipboardHistoryStore> store = m_store;
    if (store && store->visibleItems().empty()) {
        auto load = store->loadFirstPageAsync(store->currentFilter(), store->currentGroupId(),
                                              store->userId(), false, std::nullopt);
        co_await std::move(load);
    }
    if (!self || stop.stop_requested()) co_return;
    apply(level);
    if (m_launchTask && m_launchTask->get_token() == stop) m_launchTask.reset();
    emit launchTaskFinished();
}

// --- Panel opening ---------------------------------------------------------------------

bool TemporaryRetention::applyIfDue() {
    const qint64 now = m_clock.nowMs();
    if (m_lastEnforcedAt && now - *m_lastEnforcedAt < openingIntervalMs) return false;
    apply(m_currentLevel());
    m_lastEnforcedAt = now;
    return true;
}

// --- Panel closing ---------------------------------------------------------------------

void TemporaryRetention::scheduleDelayedCleanup() {
    cancelDelayedCleanup();
    m_delayedCleanup = m_continuousClock.singleShot(delayedCleanupMs, this, [this] {
        m_delayedCleanup.reset();
        apply(m_currentLevel());
    });
}

void TemporaryRetention::cancelDelayedCleanup() {
    if (!m_delayedCleanup) return;
    m_continuousClock.cancel(*m_delayedCleanup);
    m_delayedCleanup.reset();
}

}  // namespace corvantile
