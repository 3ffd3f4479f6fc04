/*
 * Applies the temporary-retention level through the store's background clean-up: once at launch,
 * on a panel opening when openingIntervalMs has passed, and delayedCleanupMs after a close. A stop
 * source cancels launch runs, and a continuous-clock timer drives the delayed clean-up.
 */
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

QCoro::Task<> TemporaryRetention::apply(TemporaryRetentionLevel level) {
    // Nothing of this object is touched once the clean-up runs.
    QPointer<ClipboardHistoryStore> store = m_store;
    if (!store) co_return;
    auto cleaning = store->enforceTemporaryLimitsInBackground(std::move(level));
    co_await std::move(cleaning);
}

// --- Launch ----------------------------------------------------------------------------

void TemporaryRetention::startLaunchTask(const TemporaryRetentionLevel& level) {
    // Starting again cancels the previous run, so at most one launch task acts.
    cancelLaunchTask();
    std::stop_source stop;
    m_launchTask = stop;
    // The returned task is dropped; the coroutine runs on its own and reports through
    // launchTaskFinished.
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
    // With nothing shown yet, the first page for the current filter, group and user is loaded
    // before the clean-up.
    if (store && store->visibleItems().empty()) {
        auto load = store->loadFirstPageAsync(store->currentFilter(), store->currentGroupId(),
                                              store->userId(), false, std::nullopt);
        co_await std::move(load);
    }
    if (!self || stop.stop_requested()) co_return;
    auto applying = apply(std::move(level));
    co_await std::move(applying);
    if (!self || stop.stop_requested()) co_return;
    // Cleared only when no newer start has replaced this run's stop source; equal tokens share one
    // stop state.
    if (m_launchTask && m_launchTask->get_token() == stop) m_launchTask.reset();
    emit launchTaskFinished();
}

// --- Panel opening ---------------------------------------------------------------------

bool TemporaryRetention::applyIfDue() {
    const qint64 now = m_clock.nowMs();
    // The first call always applies. Later calls apply only once openingIntervalMs has passed
    // since the last one started, not since it finished.
    if (m_lastEnforcedAt && now - *m_lastEnforcedAt < openingIntervalMs) return false;
    // Runs on its own; the panel opens meanwhile.
    auto applying = apply(m_currentLevel());
    Q_UNUSED(applying);
    m_lastEnforcedAt = now;
    return true;
}

// --- Panel closing ---------------------------------------------------------------------

void TemporaryRetention::scheduleDelayedCleanup() {
    cancelDelayedCleanup();
    // Each close restarts the wait, and the level is read when the timer fires, so a level changed
    // in the meantime is the one applied.
    m_delayedCleanup = m_continuousClock.singleShot(delayedCleanupMs, this, [this] {
        m_delayedCleanup.reset();
        auto applying = apply(m_currentLevel());
        Q_UNUSED(applying);
    });
}

void TemporaryRetention::cancelDelayedCleanup() {
    if (!m_delayedCleanup) return;
    m_continuousClock.cancel(*m_delayedCleanup);
    m_delayedCleanup.reset();
}

}  // namespace corvantile
