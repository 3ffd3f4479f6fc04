// Main-thread cost of the history store over a large history.
//
// With 100,000 items in the temporary group (and three small custom groups):
//   - the synchronous first page (page read and counts)        goal < 10 ms
//   - switchGroupAsync to a cached neighbouring tab           goal < 10 ms
//   - a capture add that promotes an existing duplicate        goal <  5 ms
// "Main-thread time" is the time of the synchronous call plus every event the
// main thread handles until the operation has finished (the resumption after
// the worker, the list update, the recount), but not the time it sits idle
// while workers do the database work.
//
// Run by hand: build/bench/HistoryStoreBench [--benchmark_repetitions=N]
#include "Models/ClipboardGroup.h"
#include "Models/ClipboardItem.h"
#include "Models/UUIDv7Generator.h"
#include "Platform/Clock.h"
#include "Platform/SecretStore.h"
#include "Services/EncryptionKeyStore.h"
#include "Services/ThumbnailImageCache.h"
#include "Stores/ClipboardHistoryStore.h"
#include "Stores/SQLitePersistence.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>

using namespace corvantile;

namespace {

constexpr int historySize = 100'000;
// Items added to each of the three custom groups, so main reports 100,000 + 3 × 500 = 101,500
// seeded items.
constexpr int customGroupSize = 500;
const QString benchUser = QStringLiteral("bench-user");

// Adds up the time the main thread spends handling events while measuring.
class TimedApplication final : public QCoreApplication {
public:
    using QCoreApplication::QCoreApplication;

    // Times only the outermost event delivered on the application's own thread while measuring.
    // m_depth keeps events sent from inside a handler from being counted twice, and events
    // delivered on other threads pass through untimed.
    bool notify(QObject* receiver, QEvent* event) override {
        if (!m_measuring || m_depth > 0 || QThread::currentThread() != thread()) {
            return QCoreApplication::notify(receiver, event);
        }
        ++m_depth;
        QElapsedTimer timer;
        timer.start();
        const bool handled = QCoreApplication::notify(receiver, event);
        // Adds to a running total, so one measurement sums every event handled between
        // startMeasuring and stopMeasuring.
        m_busyNs += timer.nsecsElapsed();
        --m_depth;
        return handled;
    }

    // Clears the total before each measured span. Calls are expected in pairs with stopMeasuring.
    void startMeasuring() {
        m_busyNs = 0;
        m_measuring = true;
    }
    qint64 stopMeasuring() {
        m_measuring = false;
        return m_busyNs;
    }

private:
    bool m_measuring = false;
    int m_depth = 0;
    qint64 m_busyNs = 0;
};

// Everything the benchmarks share. It is built once on main's stack and reached through world. dir
// is declared first, so it is destroyed after persistence and store, whose database and blob
// folder live inside it.
struct World {
    QTemporaryDir dir;
    std::shared_ptr<SQLitePersistence> persistence;
    std::unique_ptr<ClipboardHistoryStore> store;
    QStringList customGroupIds;
    // Index of the next seeded temporary item that the capture benchmark copies again. It only
    // grows, so each iteration copies a different old text.
    int nextPromotion = 0;
};

World* world = nullptr;
TimedApplication* app = nullptr;

// Builds a dirty text item with a fresh UUIDv7 id and a duplicate key from the shared key store's
// hasher. A later copy built here from the same text goes through the same key computation as its
// seeded original.
ClipboardItem benchItem(const QString& text, const QString& groupId, qint64 createdAt) {
    ClipboardItem item;
    item.id = UUIDv7Generator::generate();
    item.userId = benchUser;
    item.textContent = text;
    item.groupId = groupId;
    item.createdAt = createdAt;
    item.lastModifiedAt = createdAt;
    item.duplicateKey = ClipboardItem::computeDuplicateKey(
        ContentType::text, text, std::nullopt, EncryptionKeyStore::shared().duplicateKeyHasher());
    item.dirty = 1;
    return item;
}

void seed(World& w) {
    // Items are stamped one second apart, ending one second before now. Item i gets start + i ×
    // 1000 ms, so item 0 is the oldest and item 99,999 is the newest.
    const qint64 start = QDateTime::currentMSecsSinceEpoch() - qint64(historySize) * 1000;
    std::vector<ClipboardItem> batch;
    for (int i = 0; i < historySize; ++i) {
        batch.push_back(benchItem(QStringLiteral("bench item %1").arg(i),
                                  ClipboardGroup::systemTemporaryId(), start + qint64(i) * 1000));
        // Flushes every 5,000 items: 20 insertItems calls for 100,000. Because 100,000 divides
        // evenly, the batch is empty after the loop and is reused for the groups.
        if (batch.size() == 5000) {
            w.persistence->insertItems(batch);
            batch.clear();
        }
    }
    w.persistence->ensureSystemTemporaryGroup(benchUser);
    for (int g = 0; g < 3; ++g) {
        ClipboardGroup group;
        group.id = UUIDv7Generator::generate();
        group.userId = benchUser;
        group.name = QStringLiteral("分组 %1").arg(g + 1);
        group.sortOrder = g + 1;
        group.createdAt = start;
        group.dirty = 1;
        w.persistence->insertGroup(group);
        w.customGroupIds.append(group.id);
        // Group item i is stamped start + i ms. All 500 fall between the first temporary item
        // (start) and the second (start + 1000).
        for (int i = 0; i < customGroupSize; ++i) {
            batch.push_back(
                benchItem(QStringLiteral("group %1 item %2").arg(g).arg(i), group.id, start + i));
        }
        w.persistence->insertItems(batch);
        batch.clear();
    }
}

// Lets the silent reload, preloads and warm-ups finish: returns once the main
// thread found nothing to do for a while and no worker is reading.
void settle(ClipboardHistoryStore&) {
    // Each round sleeps 2 ms and then drains pending events. Any handled event or active pool
    // thread resets the count, so the wait ends only after ten quiet rounds in a row, at least
    // about 20 ms.
    auto* dispatcher = QAbstractEventDispatcher::instance();
    int idleRounds = 0;
    while (idleRounds < 10) {
        QThread::msleep(2);
        const bool handled = dispatcher->processEvents(QEventLoop::AllEvents);
        const bool working = QThreadPool::globalInstance()->activeThreadCount() > 0;
        idleRounds = (handled || working) ? 0 : idleRounds + 1;
    }
}

// Blocks in the event loop for at most 50 ms at a time and re-checks done after each wake-up.
// Completions posted back to the main thread are therefore handled while waiting.
void waitUntil(const std::function<bool()>& done) {
    while (!done()) {
        app->processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
}

// Nanoseconds to milliseconds for the counters, e.g. 2,500,000 → 2.5.
double ms(qint64 ns) {
    return double(ns) / 1e6;
}

// Only the synchronous loadFirstPage call is timed. settle runs outside the timer so that work the
// call queued finishes before the next iteration starts.
void BM_SynchronousFirstPage(benchmark::State& state) {
    auto& store = *world->store;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        store.loadFirstPage();
        const qint64 elapsed = timer.nsecsElapsed();
        state.SetIterationTime(double(elapsed) / 1e9);
        settle(store);
    }
    // Read after the loop, so these counters reflect the last load.
    state.counters["items_shown"] = double(store.visibleItems().size());
    state.counters["total"] = double(store.totalFilteredCount());
}

// Alternates between the temporary group and the first custom group. An iteration whose target is
// missing from groupPageCache ends the run with an error, so an uncached switch is never timed.
void BM_SwitchGroupAsyncToCachedTab(benchmark::State& state) {
    auto& store = *world->store;
    const QString tabs[2] = {ClipboardGroup::systemTemporaryId(), world->customGroupIds[0]};
    store.switchGroup(tabs[0]);
    settle(store);
    // Starts at tabs[1] because switchGroup just made tabs[0] current.
    int next = 1;
    qint64 worstCallNs = 0;
    qint64 worstReloadNs = 0;
    for (auto _ : state) {
        if (!store.groupPageCache().contains(tabs[next])) {
            state.SkipWithError("neighbouring tab was not cached");
            break;
        }
        QElapsedTimer timer;
        timer.start();
        app->startMeasuring();
        store.switchGroupAsync(tabs[next]);
        const qint64 callNs = timer.nsecsElapsed();
        // The silent reload and the preloads it starts, on the main thread.
        settle(store);
        // Only events delivered through notify are summed. The 2 ms sleeps inside settle are left
        // out.
        const qint64 eventsNs = app->stopMeasuring();
        worstCallNs = std::max(worstCallNs, callNs);
        worstReloadNs = std::max(worstReloadNs, eventsNs);
        state.SetIterationTime(double(callNs + eventsNs) / 1e9);
        // Flips 1 → 0 → 1, so each switch goes back to the other tab.
        next = 1 - next;
    }
    state.counters["worst_call_ms"] = ms(worstCallNs);
    state.counters["worst_reload_events_ms"] = ms(worstReloadNs);
}

void BM_CaptureAddWithPromotion(benchmark::State& state) {
    auto& store = *world->store;
    store.switchGroup(ClipboardGroup::systemTemporaryId());
    settle(store);
    qint64 worstNs = 0;
    for (auto _ : state) {
        // An old copy, deep in the history, copied again.
        const int index = world->nextPromotion++;
        // Same text as seeded item index but a fresh id and a current timestamp, like a capture of
        // that old text.
        auto copy =
            benchItem(QStringLiteral("bench item %1").arg(index),
                      ClipboardGroup::systemTemporaryId(), QDateTime::currentMSecsSinceEpoch());
        QElapsedTimer timer;
        timer.start();
        app->startMeasuring();
        auto add = store.addInternal(copy);
        const qint64 callNs = timer.nsecsElapsed();
        // addInternal returns a handle whose isReady turns true when the add finishes. The events
        // handled until then count toward the add's main-thread time.
        waitUntil([&] { return add.isReady(); });
        const qint64 eventsNs = app->stopMeasuring();
        worstNs = std::max(worstNs, callNs + eventsNs);
        state.SetIterationTime(double(callNs + eventsNs) / 1e9);
    }
    state.counters["worst_ms"] = ms(worstNs);
    state.counters["items_shown"] = double(store.visibleItems().size());
    state.counters["total"] = double(store.totalFilteredCount());
}

// Where the first page's time goes: the store's page read and its count.
void BM_PersistencePageRead(benchmark::State& state) {
    // Reads a temporary-group page straight from persistence, with no store or event loop
    // involved. It uses the library's automatic timing.
    for (auto _ : state) {
        auto page =
            world->persistence->fetchItems(ClipboardGroup::systemTemporaryId(), benchUser, 0, 100);
        benchmark::DoNotOptimize(page);
    }
}

void BM_PersistenceCount(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            world->persistence->countItems(ClipboardGroup::systemTemporaryId(), benchUser));
    }
}

// The persistence cases are timed automatically. The store cases use UseManualTime, so only the
// SetIterationTime values count. Iterations(30) also bounds how far nextPromotion advances per
// run.
BENCHMARK(BM_PersistencePageRead)->Unit(benchmark::kMillisecond)->Iterations(30);
BENCHMARK(BM_PersistenceCount)->Unit(benchmark::kMillisecond)->Iterations(30);
BENCHMARK(BM_SynchronousFirstPage)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);
BENCHMARK(BM_SwitchGroupAsyncToCachedTab)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(30);
BENCHMARK(BM_CaptureAddWithPromotion)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(30);

}  // namespace

// The order matters: the timed application first, then the in-memory secret store, then
// persistence and seeding, and the store last. Cases run in the order of the BENCHMARK
// registrations.
int main(int argc, char** argv) {
    TimedApplication application(argc, argv);
    app = &application;
    SecretStore::setShared(std::make_shared<InMemorySecretStore>());

    World w;
    world = &w;
    w.persistence = std::make_shared<SQLitePersistence>(w.dir.filePath("corvantile.db"),
                                                        w.dir.filePath("blobs"));
    QElapsedTimer seeding;
    seeding.start();
    seed(w);
    std::printf("Seeded %d items in %.1f s\n", historySize + 3 * customGroupSize,
                double(seeding.elapsed()) / 1000);
    // The store is created only after seeding, for the same user the items were seeded under.
    w.store = std::make_unique<ClipboardHistoryStore>(
        w.persistence, benchUser, historySize * 2, true, TemporaryRetentionLevel::forever_(),
        ThumbnailImageCache::shared(), Clock::system());
    w.store->setGroupSwitchWrapsAround(true);

    std::printf(
        "Goals (main-thread time): first page < 10 ms, cached group switch < 10 ms, "
        "promoting add < 5 ms\n");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Destroys the store while persistence and the application are still alive.
    w.store.reset();
    return 0;
}
