// Main-thread cost of the history store over a large history.
//
// With 100,000 items in the temporary group, every tenth an image with a
// 6 KiB thumbnail (and three small custom groups):
//   - the synchronous first page (page read and counts)        goal < 10 ms
//   - switchGroupAsync to a cached neighbouring tab           goal < 10 ms
//   - a capture add that promotes an existing duplicate        goal <  5 ms
//   - 10,000 capture adds of new items at 10,000 and at 100,000 items: the
//     time each holds the database's single writer (p50, p95, max; goal
//     < 2 ms, the same at both sizes) and the whole add until its counts are
//     applied
//   - resident memory after the first page at 100,000 items, in a freshly
//     started process: private and mapped separately (goal < 80 MB)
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
#include "Security/EncryptionKeyStore.h"
#include "Services/History/ClipboardHistoryStore.h"
#include "Services/ThumbnailImageCache.h"
#include "Stores/SQLitePersistence.h"

#include "support/ResidentMemory.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

using namespace corvantile;

namespace {

constexpr int historySize = 100'000;
constexpr int customGroupSize = 500;
const QString benchUser = QStringLiteral("bench-user");

// Adds up the time the main thread spends handling events while measuring.
class TimedApplication final : public QCoreApplication {
public:
    using QCoreApplication::QCoreApplication;

    bool notify(QObject* receiver, QEvent* event) override {
        if (!m_measuring || m_depth > 0 || QThread::currentThread() != thread()) {
            return QCoreApplication::notify(receiver, event);
        }
        ++m_depth;
        QElapsedTimer timer;
        timer.start();
        const bool handled = QCoreApplication::notify(receiver, event);
        m_busyNs += timer.nsecsElapsed();
        --m_depth;
        return handled;
    }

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

struct World {
    QTemporaryDir dir;
    std::shared_ptr<SQLitePersistence> persistence;
    std::unique_ptr<ClipboardHistoryStore> store;
    QStringList customGroupIds;
    int nextPromotion = 0;
};

World* world = nullptr;
TimedApplication* app = nullptr;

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

void seed(World& w, int size = historySize) {
    const qint64 start = QDateTime::currentMSecsSinceEpoch() - qint64(size) * 1000;
    std::vector<ClipboardItem> batch;
    for (int i = 0; i < size; ++i) {
        ClipboardItem item =
            benchItem(QStringLiteral("bench item %1").arg(i), ClipboardGroup::systemTemporaryId(),
                      start + qint64(i) * 1000);
        // Every tenth an image with its thumbnail, as the panel shows them.
        if (i % 10 == 0) {
            item.contentType = ContentType::image;
            item.textContent.reset();
            item.thumbnailData = QByteArray(6 * 1024, char('a' + i % 26));
            item.duplicateKey = QStringLiteral("image:%1").arg(item.id);
        }
        batch.push_back(item);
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
    auto* dispatcher = QAbstractEventDispatcher::instance();
    int idleRounds = 0;
    while (idleRounds < 10) {
        QThread::msleep(2);
        const bool handled = dispatcher->processEvents(QEventLoop::AllEvents);
        const bool working = QThreadPool::globalInstance()->activeThreadCount() > 0;
        idleRounds = (handled || working) ? 0 : idleRounds + 1;
    }
}

void waitUntil(const std::function<bool()>& done) {
    while (!done()) {
        app->processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
}

double ms(qint64 ns) {
    return double(ns) / 1e6;
}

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
    state.counters["items_shown"] = double(store.visibleItems().size());
    state.counters["total"] = double(store.totalFilteredCount());
}

void BM_SwitchGroupAsyncToCachedTab(benchmark::State& state) {
    auto& store = *world->store;
    const QString tabs[2] = {ClipboardGroup::systemTemporaryId(), world->customGroupIds[0]};
    store.switchGroup(tabs[0]);
    settle(store);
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
        const qint64 eventsNs = app->stopMeasuring();
        worstCallNs = std::max(worstCallNs, callNs);
        worstReloadNs = std::max(worstReloadNs, eventsNs);
        state.SetIterationTime(double(callNs + eventsNs) / 1e9);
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
        // Texts only (every tenth seeded item is an image).
        if (world->nextPromotion % 10 == 0) ++world->nextPromotion;
        const int index = world->nextPromotion++;
        auto copy =
            benchItem(QStringLiteral("bench item %1").arg(index),
                      ClipboardGroup::systemTemporaryId(), QDateTime::currentMSecsSinceEpoch());
        QElapsedTimer timer;
        timer.start();
        app->startMeasuring();
        auto add = store.addInternal(copy);
        const qint64 callNs = timer.nsecsElapsed();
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

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t index = std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5));
    return values[index];
}

std::unique_ptr<ClipboardHistoryStore> makeStore(const std::shared_ptr<SQLitePersistence>& p) {
    auto store = std::make_unique<ClipboardHistoryStore>(
        p, benchUser, historySize * 2, true, TemporaryRetentionLevel::forever_(),
        ThumbnailImageCache::shared(), Clock::system());
    store->setGroupSwitchWrapsAround(true);
    return store;
}

// New copies captured one after another into the temporary group, each
// awaited to its end (stored, shown, recounted).
void measureCaptureAdds(World& w, int history, int adds) {
    auto& store = *w.store;
    store.switchGroup(ClipboardGroup::systemTemporaryId());
    settle(store);
    std::vector<double> writerMs;
    std::vector<double> wholeMs;
    writerMs.reserve(size_t(adds));
    wholeMs.reserve(size_t(adds));
    QElapsedTimer total;
    total.start();
    for (int i = 0; i < adds; ++i) {
        auto copy =
            benchItem(QStringLiteral("captured %1 at %2").arg(i).arg(history),
                      ClipboardGroup::systemTemporaryId(), QDateTime::currentMSecsSinceEpoch());
        const qint64 writerBefore = w.persistence->writerHeldNanoseconds();
        QElapsedTimer timer;
        timer.start();
        auto add = store.addInternal(copy);
        waitUntil([&] { return add.isReady(); });
        wholeMs.push_back(ms(timer.nsecsElapsed()));
        writerMs.push_back(ms(w.persistence->writerHeldNanoseconds() - writerBefore));
    }
    const double seconds = double(total.elapsed()) / 1000;
    std::printf(
        "capture add at %d items, %d adds in %.1f s: writer time p50 %.3f ms, p95 %.3f ms, p99 "
        "%.3f ms, max %.3f ms (goal < 2 ms); whole add p50 %.2f ms, p95 %.2f ms, max %.2f ms\n",
        history, adds, seconds, percentile(writerMs, 0.5), percentile(writerMs, 0.95),
        percentile(writerMs, 0.99), percentile(writerMs, 1.0), percentile(wholeMs, 0.5),
        percentile(wholeMs, 0.95), percentile(wholeMs, 1.0));
    std::fflush(stdout);
}

const char* const firstPageMemoryOption = "--first-page-memory";
const char* const secretVariable = "CORVANTILE_BENCH_DATA_KEY";

// In a process of its own: open the store, show the first page, report the
// memory. The data key comes from the parent, so the rows open as they do in
// the app.
int reportFirstPageMemory(int argc, char** argv, const QString& folder) {
    QCoreApplication application(argc, argv);
    auto secrets = std::make_shared<InMemorySecretStore>();
    secrets->write(EncryptionKeyStore::defaultService(), EncryptionKeyStore::defaultAccount(),
                   QByteArray::fromHex(qgetenv(secretVariable)));
    SecretStore::setShared(secrets);
    const QString database = QDir(folder).filePath(QStringLiteral("corvantile.db"));
    const bench::ResidentMemory idle = bench::residentMemory(database);
    auto persistence = std::make_shared<SQLitePersistence>(
        database, QDir(folder).filePath(QStringLiteral("blobs")));
    auto store = makeStore(persistence);
    QElapsedTimer timer;
    timer.start();
    store->loadFirstPage();
    const double firstPageMs = ms(timer.nsecsElapsed());
    settle(*store);
    const bench::ResidentMemory after = bench::residentMemory(database);
    std::printf(
        "first page at %lld items in a fresh process: %.1f ms; resident after it: private %.1f MB, "
        "mapped %.1f MB (the database %.1f MB), total %.1f MB (goal < 80 MB); before opening: "
        "private %.1f MB, mapped %.1f MB\n",
        static_cast<long long>(store->totalFilteredCount()), firstPageMs, after.privateMb,
        after.mappedMb, after.fileMb, after.privateMb + after.mappedMb, idle.privateMb,
        idle.mappedMb);
    std::fflush(stdout);
    store.reset();
    return 0;
}

void runFirstPageMemoryProbe(const char* program, const QString& folder) {
    QProcess probe;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const auto key = SecretStore::shared().read(EncryptionKeyStore::defaultService(),
                                                EncryptionKeyStore::defaultAccount());
    environment.insert(QString::fromLatin1(secretVariable),
                       QString::fromLatin1(key.value_or(QByteArray()).toHex()));
    probe.setProcessEnvironment(environment);
    probe.setProcessChannelMode(QProcess::ForwardedChannels);
    probe.start(QString::fromLocal8Bit(program),
                {QString::fromLatin1(firstPageMemoryOption), folder});
    probe.waitForFinished(-1);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && qstrcmp(argv[1], firstPageMemoryOption) == 0) {
        return reportFirstPageMemory(argc, argv, QString::fromLocal8Bit(argv[2]));
    }
    TimedApplication application(argc, argv);
    app = &application;
    SecretStore::setShared(std::make_shared<InMemorySecretStore>());

    {
        // The same adds over a history a tenth as long: the writer's time
        // must not grow with the history.
        World small;
        small.persistence = std::make_shared<SQLitePersistence>(small.dir.filePath("corvantile.db"),
                                                                small.dir.filePath("blobs"));
        seed(small, historySize / 10);
        small.store = makeStore(small.persistence);
        measureCaptureAdds(small, historySize / 10, 10'000);
    }

    World w;
    world = &w;
    w.persistence = std::make_shared<SQLitePersistence>(w.dir.filePath("corvantile.db"),
                                                        w.dir.filePath("blobs"));
    QElapsedTimer seeding;
    seeding.start();
    seed(w);
    std::printf("Seeded %d items in %.1f s\n", historySize + 3 * customGroupSize,
                double(seeding.elapsed()) / 1000);
    // Written out, as the app finds it at its next start.
    w.persistence.reset();
    runFirstPageMemoryProbe(argv[0], w.dir.path());
    w.persistence = std::make_shared<SQLitePersistence>(w.dir.filePath("corvantile.db"),
                                                        w.dir.filePath("blobs"));
    w.store = makeStore(w.persistence);

    std::printf(
        "Goals (main-thread time): first page < 10 ms, cached group switch < 10 ms, "
        "promoting add < 5 ms\n");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    measureCaptureAdds(w, historySize, 10'000);
    w.store.reset();
    return 0;
}
