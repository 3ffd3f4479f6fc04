#pragma once

#include "Models/TemporaryRetentionLevel.h"
#include "Platform/Clock.h"

#include <QObject>
#include <QPointer>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>
#include <stop_token>

namespace corvantile {

class ClipboardHistoryStore;

// Applies the temporary group's age and count limits at the moments the app
// model chooses: once at launch, when the panel opens (at most every 30
// seconds), and one hour after the panel closed, unless it opened again in
// between. The hour counts time asleep too (the continuous clock), so a
// laptop that slept through it cleans up when it wakes.
class TemporaryRetention final : public QObject {
    Q_OBJECT

public:
    static constexpr qint64 openingIntervalMs = 30'000;
    static constexpr qint64 delayedCleanupMs = 3'600'000;

    // The retention level in force when a run starts.
    using LevelSource = std::function<TemporaryRetentionLevel()>;

    // Both clocks must outlive this object: `clock` is the wall clock of the
    // 30-second rule, `continuousClock` the one the hour is counted on.
    TemporaryRetention(ClipboardHistoryStore& store, Clock& clock, Clock& continuousClock,
                       LevelSource currentLevel, QObject* parent = nullptr);
    ~TemporaryRetention() override;

    // Age limit, count limit, then the recount, in that order. The writes
    // and the counts run away from the main thread (they wait for the
    // store's one writer, which an import may hold a while); ends once the
    // counts are applied.
    QCoro::Task<> apply(TemporaryRetentionLevel level);

    // --- Launch ---
    // Loads the first page when none is shown yet, then applies `level`
    // (the level read at start, whatever changes meanwhile) unless cancelled.
    void startLaunchTask(const TemporaryRetentionLevel& level);
    bool hasLaunchTask() const { return m_launchTask.has_value(); }
    // Stops the launch run where it waits and forgets it.
    void cancelLaunchTask();

    // --- Panel opening ---
    // Applies the current level when 30 seconds or more passed since the last
    // opening that did; the first opening always does. True when it ran.
    bool applyIfDue();
    std::optional<qint64> lastEnforceTemporaryLimitsAt() const { return m_lastEnforcedAt; }

    // --- Panel closing ---
    // Replaces any earlier pending run by one an hour from now.
    void scheduleDelayedCleanup();
    void cancelDelayedCleanup();
    bool hasDelayedCleanup() const { return m_delayedCleanup.has_value(); }

signals:
    // A launch run applied the limits (a cancelled one never does).
    void launchTaskFinished();

private:
    QCoro::Task<> runLaunchTask(TemporaryRetentionLevel level, std::stop_token stop);

    QPointer<ClipboardHistoryStore> m_store;
    Clock& m_clock;
    Clock& m_continuousClock;
    LevelSource m_currentLevel;
    std::optional<std::stop_source> m_launchTask;
    std::optional<qint64> m_lastEnforcedAt;  // none: the distant past
    std::optional<Clock::TimerId> m_delayedCleanup;
};

}  // namespace corvantile
