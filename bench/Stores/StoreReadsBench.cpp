// How fast the panel's reads are on a large history: the first page and the
// page at offset 9,900 on 10,000 and 100,000 items (goal: each under 10 ms, and
// the same page of 100,000 within 1.5 times that of 10,000), the page in the
// middle of 100,000 items, and search and its count
// over 10,000 items (goal: each under 150 ms). Text and image items carry
// sealed content and thumbnails, as the store writes them.
//
// What sealing titles costs: the same first page and a search that matches
// titles only, over 10,000 items that all carry titles (texts their first
// line, as capture titles them; images a file name) against items without
// any, and one insert of a titled against an untitled item (the capture add
// that stores it has a goal of 5 ms).
//
// Search at scale, printed after the benchmarks: search and its count (one
// scan, as the panel asks for them) at 10,000 and 100,000 items, p50/p95/max
// (goals < 25 ms and < 200 ms); how long setFilter() with a search, and a
// reload under it, hold the GUI thread at 100,000 items (goal: never more
// than 16 ms at once); the heap
// one search at 100,000 items takes above the idle figure, and what stays
// after it (goal < 30 MB, returned); the resident memory after the first page
// in a freshly started process, split into private and mapped, and the time
// of that first page (goal < 10 ms warm).
//
// The push's reads of changed rows: fetchDirtyItems with limit 100 while
// 10,000 rows are dirty, and a whole push's bookkeeping, every chunk of 100
// fetched and marked clean until none is left (the push of 10,000 items has
// a goal of 2 s in all).
//
//   build/bench/StoreReadsBench
#include "Models/ClipboardGroup.h"
#include "Models/ClipboardItem.h"
#include "Platform/AppDataFolder.h"
#include "Platform/Clock.h"
#include "Platform/SecretStore.h"
#include "Security/EncryptionKeyStore.h"
#include "Services/History/ClipboardHistoryStore.h"
#include "Services/ThumbnailImageCache.h"
#include "Stores/SQLitePersistence.h"
#include "support/BenchStore.h"
#include "support/LongestEventApplication.h"
#include "support/ResidentMemory.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace corvantile;
using bench::installTestKey;
using bench::workDir;

namespace {

const QString& kUser = bench::benchUser();

ClipboardItem benchItem(int i, bool titled = false) {
    const QString id =
        QStringLiteral("0190a000-0000-7000-8000-%1").arg(i, 12, 10, QLatin1Char('0'));
    ClipboardItem item = bench::historyItem(id, i, 1'700'000'000'000LL + i);
    if (titled) {
        item.sourceFileName = item.textContent ? ClipboardItem::extractTitle(*item.textContent)
                                               : QStringLiteral("photo %1.png").arg(i);
    }
    return item;
}

QString storeFolder(int count, bool titled) {
    return QDir(workDir().path())
        .filePath(QStringLiteral("store-%1%2")
                      .arg(count)
                      .arg(titled ? QStringLiteral("-titled") : QString()));
}

// A store holding `count` items, with or without titles, made once per kind.
SQLitePersistence& storeWith(int count, bool titled = false) {
    static std::map<std::pair<int, bool>, std::unique_ptr<SQLitePersistence>> stores;
    auto& slot = stores[{count, titled}];
    if (slot) return *slot;
    installTestKey();
    const QString folder = storeFolder(count, titled);
    AppDataFolder::ensurePrivateDirectory(folder);
    slot = std::make_unique<SQLitePersistence>(
        QDir(folder).filePath(SQLitePersistence::databaseFileName()),
        QDir(folder).filePath(QStringLiteral("local_blobs")));
    std::vector<ClipboardItem> batch;
    for (int i = 0; i < count; ++i) {
        batch.push_back(benchItem(i, titled));
        if (batch.size() == 1000 || i == count - 1) {
            slot->insertItems(batch);
            batch.clear();
        }
    }
    return *slot;
}

std::map<std::pair<int, int>, double> g_pageSeconds;  // (items, offset) → seconds per page

void BM_Page(benchmark::State& state) {
    const int count = int(state.range(0));
    const int offset = int(state.range(1));
    SQLitePersistence& store = storeWith(count);
    const QString group = ClipboardGroup::systemTemporaryId();
    for (auto _ : state) {
        auto page = store.fetchItems(group, kUser, offset, 100);
        benchmark::DoNotOptimize(page);
    }
}
BENCHMARK(BM_Page)
    ->Args({10'000, 0})
    ->Args({100'000, 0})
    ->Args({10'000, 9'900})
    ->Args({100'000, 9'900})
    ->Args({100'000, 50'000})
    ->Unit(benchmark::kMillisecond);

void BM_Search(benchmark::State& state) {
    SQLitePersistence& store = storeWith(10'000);
    for (auto _ : state) {
        auto found = store.searchItems(QStringLiteral("WORDS"), kUser, 0, 100);
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(BM_Search)->Unit(benchmark::kMillisecond);

void BM_SearchCount(benchmark::State& state) {
    SQLitePersistence& store = storeWith(10'000);
    for (auto _ : state)
        benchmark::DoNotOptimize(store.searchItemsCount(QStringLiteral("WORDS"), kUser));
}
BENCHMARK(BM_SearchCount)->Unit(benchmark::kMillisecond);

// Argument 1: every item titled; 0: none.
void BM_FirstPageTitles(benchmark::State& state) {
    SQLitePersistence& store = storeWith(10'000, state.range(0) == 1);
    const QString group = ClipboardGroup::systemTemporaryId();
    for (auto _ : state) {
        auto page = store.fetchItems(group, kUser, 0, 100);
        benchmark::DoNotOptimize(page);
    }
}
BENCHMARK(BM_FirstPageTitles)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// "PHOTO" is in no text: on the titled store it matches the image titles.
void BM_SearchByTitle(benchmark::State& state) {
    SQLitePersistence& store = storeWith(10'000, state.range(0) == 1);
    for (auto _ : state) {
        auto found = store.searchItems(QStringLiteral("PHOTO"), kUser, 0, 100);
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(BM_SearchByTitle)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// One text item per call, as a capture stores it, into a store of its own.
void BM_InsertOneItem(benchmark::State& state) {
    const bool titled = state.range(0) == 1;
    installTestKey();
    const QString folder =
        QDir(workDir().path()).filePath(QStringLiteral("inserts-%1").arg(titled ? 1 : 0));
    AppDataFolder::ensurePrivateDirectory(folder);
    SQLitePersistence store(QDir(folder).filePath(SQLitePersistence::databaseFileName()),
                            QDir(folder).filePath(QStringLiteral("local_blobs")));
    int next = 1;  // odd numbers: text items
    for (auto _ : state) {
        store.insertItem(benchItem(next, titled));
        next += 2;
    }
}
BENCHMARK(BM_InsertOneItem)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->Iterations(2000);

// A store of its own holding `count` items, every one changed since the last
// push, as after a long time offline.
std::unique_ptr<SQLitePersistence> dirtyStore(const QString& name, int count) {
    installTestKey();
    const QString folder = QDir(workDir().path()).filePath(name);
    QDir(folder).removeRecursively();
    AppDataFolder::ensurePrivateDirectory(folder);
    auto store = std::make_unique<SQLitePersistence>(
        QDir(folder).filePath(SQLitePersistence::databaseFileName()),
        QDir(folder).filePath(QStringLiteral("local_blobs")));
    std::vector<ClipboardItem> batch;
    for (int i = 0; i < count; ++i) {
        ClipboardItem item = benchItem(i);
        item.dirty = 1;
        batch.push_back(item);
        if (batch.size() == 1000 || i == count - 1) {
            store->insertItems(batch);
            batch.clear();
        }
    }
    return store;
}

void BM_FetchDirtyItems(benchmark::State& state) {
    const auto store = dirtyStore(QStringLiteral("dirty-reads"), int(state.range(0)));
    for (auto _ : state) {
        auto items = store->fetchDirtyItems(kUser, 100);
        benchmark::DoNotOptimize(items);
    }
}
BENCHMARK(BM_FetchDirtyItems)->Arg(10'000)->Unit(benchmark::kMillisecond);

// Every chunk of 100 fetched and acknowledged, until no dirty row is left.
void printDirtyDrain(int count) {
    const auto store = dirtyStore(QStringLiteral("dirty-drain"), count);
    QElapsedTimer timer;
    timer.start();
    int chunks = 0;
    qint64 fetchNs = 0;
    for (;;) {
        QElapsedTimer fetch;
        fetch.start();
        const std::vector<ClipboardItem> items = store->fetchDirtyItems(kUser, 100);
        fetchNs += fetch.nsecsElapsed();
        if (items.empty()) break;
        QStringList ids;
        for (const ClipboardItem& item : items) ids << item.id;
        store->clearDirty(ids, kUser, {}, {});
        ++chunks;
    }
    std::printf(
        "push bookkeeping of %d dirty items: %d chunks of 100 fetched and cleared in %.0f ms, "
        "of which fetchDirtyItems %.0f ms\n",
        count, chunks, double(timer.nsecsElapsed()) / 1e6, double(fetchNs) / 1e6);
}

std::map<std::string, double> g_seconds;  // benchmark name → seconds per iteration

// Collects the page times so the ratio can be printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration && run.iterations > 0)
                g_seconds[run.benchmark_name()] = run.GetAdjustedRealTime();
            if (run.run_name.function_name != "BM_Page" || run.iterations == 0) continue;
            // With repetitions, the median speaks for the page.
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
            const QStringList args =
                QString::fromStdString(run.run_name.args).split(QLatin1Char('/'));
            if (args.size() != 2) continue;
            g_pageSeconds[{args[0].toInt(), args[1].toInt()}] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

// --- Search at scale ------------------------------------------------------------

// The machine's load while the figures are taken (/proc/loadavg: 1, 5, 15 min).
std::string loadAverage() {
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly)) return "unknown";
    const QList<QByteArray> fields = file.readAll().split(' ');
    return fields.size() >= 3 ? (fields[0] + ' ' + fields[1] + ' ' + fields[2]).toStdString()
                              : std::string("unknown");
}

struct Percentiles {
    double p50 = 0, p95 = 0, max = 0;
};

Percentiles percentilesOf(std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    const auto at = [&](double q) {
        return ms[size_t(std::min<double>(ms.size() - 1, q * ms.size()))];
    };
    return {at(0.5), at(0.95), ms.back()};
}

// One search with its count, as the store's search load asks for it.
void printSearchTimes(int count, const QString& query, const char* what, double goalMs) {
    SQLitePersistence& store = storeWith(count);
    store.searchItemsPage(query, kUser, 0, 100);  // warm the cache
    std::vector<double> ms;
    qint64 total = 0;
    for (int i = 0; i < (count > 50'000 ? 15 : 40); ++i) {
        QElapsedTimer timer;
        timer.start();
        total = store.searchItemsPage(query, kUser, 0, 100).totalCount;
        ms.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    const Percentiles p = percentilesOf(ms);
    std::printf(
        "search + count, %d items, %s (%lld matches): p50 %.1f ms, p95 %.1f ms, max %.1f "
        "ms (goal < %.0f ms)\n",
        count, what, static_cast<long long>(total), p.p50, p.p95, p.max, goalMs);
}

// The longest the GUI thread is held by setFilter() with a search, and by a
// reload under that search (after a pull or a clean-up), and by every event
// until the result is shown.
void printSetFilterBlock(bench::LongestEventApplication& app) {
    SQLitePersistence& persistence = storeWith(100'000);
    std::shared_ptr<ClipboardPersisting> shared(&persistence, [](ClipboardPersisting*) {});
    ClipboardHistoryStore store(shared, kUser, 200'000, true, TemporaryRetentionLevel::forever_(),
                                ThumbnailImageCache::shared(), Clock::system());
    const QStringList queries{QStringLiteral("WORDS"), QStringLiteral("第 4242 条"),
                              QStringLiteral("copied"), QStringLiteral("nothing like this")};
    struct Timings {
        std::vector<double> callMs, longestMs, resultMs;
        void print(const char* what) const {
            const Percentiles call = percentilesOf(callMs);
            const Percentiles longest = percentilesOf(longestMs);
            const Percentiles result = percentilesOf(resultMs);
            std::printf(
                "%s at 100,000 items, GUI thread: the call p50 %.2f ms, max %.2f "
                "ms; longest event until shown p50 %.2f ms, max %.2f ms (goal <= 16 ms); result "
                "shown after p50 %.1f ms, max %.1f ms\n",
                what, call.p50, call.max, longest.p50, longest.max, result.p50, result.max);
        }
    };
    const auto timed = [&](Timings& timings, const auto& call) {
        app.resetLongest();
        QElapsedTimer timer;
        timer.start();
        call();
        timings.callMs.push_back(double(timer.nsecsElapsed()) / 1e6);
        while (store.isLoadingSearch())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        QCoreApplication::processEvents();
        timings.resultMs.push_back(double(timer.nsecsElapsed()) / 1e6);
        timings.longestMs.push_back(app.longestWallMs());
    };
    Timings filter, reload;
    for (int round = 0; round < 3; ++round) {
        for (const QString& query : queries) {
            timed(filter, [&] {
                store.setFilter(ClipboardHistoryStore::ListFilter::search(query, kUser));
            });
            timed(reload, [&] { store.loadFirstPage(); });
        }
    }
    filter.print("setFilter(search)");
    reload.print("loadFirstPage() under a search (a pull, a clean-up)");
}

size_t heapInUse() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// Heap in use sampled while one search runs, against the figure before it.
void printSearchHeap(const QString& query, const char* what) {
    SQLitePersistence& store = storeWith(100'000);
    store.searchItemsPage(query, kUser, 0, 100);
    malloc_trim(0);
    const size_t idle = heapInUse();
    std::atomic<bool> running{true};
    std::atomic<size_t> peak{idle};
    std::thread sampler([&] {
        while (running.load()) {
            peak.store(std::max(peak.load(), heapInUse()));
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    {
        const SearchPage page = store.searchItemsPage(query, kUser, 0, 100);
        peak.store(std::max(peak.load(), heapInUse()));
    }
    running.store(false);
    sampler.join();
    const size_t after = heapInUse();
    std::printf(
        "heap during one search at 100,000 items, %s: idle %.1f MB, peak +%.1f MB (goal < "
        "30 MB), after +%.1f MB\n",
        what, double(idle) / 1048576.0, (double(peak.load()) - double(idle)) / 1048576.0,
        (double(after) - double(idle)) / 1048576.0);
}

// In the child process: open the store of 100,000 items, time its first
// page (the page and the group's count) and report what is resident.
int runFreshFirstPage(const QString& folder) {
    const QByteArray secret = QByteArray::fromHex(qgetenv("CORVANTILE_BENCH_SECRET"));
    auto secrets = std::make_shared<InMemorySecretStore>();
    secrets->write(EncryptionKeyStore::defaultService(), EncryptionKeyStore::defaultAccount(),
                   secret);
    SecretStore::setShared(secrets);
    AppDataFolder::setOverride(QDir(folder).filePath(QStringLiteral("data")));
    EncryptionKeyStore::setShared(std::make_shared<EncryptionKeyStore>(
        nullptr, EncryptionKeyStore::defaultService(), EncryptionKeyStore::defaultAccount()));
    const QString database = QDir(folder).filePath(SQLitePersistence::databaseFileName());
    SQLitePersistence store(database, QDir(folder).filePath(QStringLiteral("local_blobs")));
    const QString group = ClipboardGroup::systemTemporaryId();
    QElapsedTimer timer;
    timer.start();
    const auto page = store.fetchItems(group, kUser, 0, 100);
    const qint64 total = store.countItems(group, kUser);
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    const bench::ResidentMemory rss = bench::residentMemory(database);
    std::printf("%.3f %.1f %.1f %.1f %d %lld\n", ms, rss.privateMb, rss.mappedMb, rss.fileMb,
                int(page.size()), static_cast<long long>(total));
    return 0;
}

void printFreshFirstPage(const char* program) {
    storeWith(100'000);
    const std::optional<QByteArray> secret = SecretStore::shared().read(
        EncryptionKeyStore::defaultService(), EncryptionKeyStore::defaultAccount());
    if (!secret) return;
    std::vector<double> ms;
    bench::ResidentMemory last;
    for (int i = 0; i < 7; ++i) {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("CORVANTILE_BENCH_SECRET"), QString::fromLatin1(secret->toHex()));
        child.setProcessEnvironment(env);
        child.start(QString::fromLocal8Bit(program),
                    {QStringLiteral("--fresh-first-page"), storeFolder(100'000, false)});
        if (!child.waitForFinished(60'000)) return;
        const QList<QByteArray> fields = child.readAllStandardOutput().trimmed().split(' ');
        if (fields.size() < 6) {
            std::printf("first page in a fresh process: the child failed\n");
            return;
        }
        ms.push_back(fields[0].toDouble());
        last = {fields[1].toDouble(), fields[2].toDouble(), fields[3].toDouble()};
    }
    const Percentiles p = percentilesOf(ms);
    std::printf(
        "first page in a freshly started process, 100,000 items (file cache warm): p50 "
        "%.2f ms, p95 %.2f ms, max %.2f ms (goal < 10 ms)\n",
        p.p50, p.p95, p.max);
    std::printf(
        "resident after that first page: private (anonymous) %.1f MB, mapped files %.1f "
        "MB, of which the database %.1f MB; total %.1f MB (goal < 80 MB)\n",
        last.privateMb, last.mappedMb, last.fileMb, last.privateMb + last.mappedMb);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--fresh-first-page")
        return runFreshFirstPage(QString::fromLocal8Bit(argv[2]));
    bench::LongestEventApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto ratio = [](std::pair<int, int> large, std::pair<int, int> small) {
        if (!g_pageSeconds.count(large) || !g_pageSeconds.count(small)) return;
        std::printf("page at offset %d: 100,000 vs 10,000 items: ratio %.2f (goal < 1.5)\n",
                    large.second, g_pageSeconds[large] / g_pageSeconds[small]);
    };
    ratio({100'000, 0}, {10'000, 0});
    ratio({100'000, 9'900}, {10'000, 9'900});
    // The adjusted times are in each benchmark's own unit.
    const auto titles = [](const char* what, const std::string& name, const char* unit,
                           const char* goal) {
        // A fixed iteration count is part of the name ("/0/iterations:2000").
        const auto lookUp = [&](const std::string& arg) {
            auto it = g_seconds.lower_bound(name + arg);
            return it != g_seconds.end() && it->first.rfind(name + arg, 0) == 0 ? it
                                                                                : g_seconds.end();
        };
        const auto without = lookUp("/0");
        const auto with = lookUp("/1");
        if (without == g_seconds.end() || with == g_seconds.end() || without->second <= 0) return;
        std::printf("sealed titles, %s: %.3f %s with titles, %.3f %s without (+%.0f%%) %s\n", what,
                    with->second, unit, without->second, unit,
                    (with->second / without->second - 1.0) * 100.0, goal);
    };
    titles("first page of 10,000", "BM_FirstPageTitles", "ms", "(goal < 10 ms)");
    titles("search by title over 10,000", "BM_SearchByTitle", "ms", "(goal < 150 ms)");
    titles("insert of one text item", "BM_InsertOneItem", "us", "(the capture add: goal < 5 ms)");

    printDirtyDrain(10'000);

    std::printf("\nSearch at scale (load average %s)\n", loadAverage().c_str());
    for (const int count : {10'000, 100'000}) {
        const double goal = count == 10'000 ? 25 : 200;
        printSearchTimes(count, QStringLiteral("WORDS"), "\"WORDS\", most items", goal);
        printSearchTimes(count, QStringLiteral("第 4242 条"), "\"第 4242 条\", one item", goal);
        printSearchTimes(count, QString(), "empty query, every item", goal);
    }
    printSetFilterBlock(app);
    printSearchHeap(QStringLiteral("第 4242 条"), "one match");
    printSearchHeap(QStringLiteral("WORDS"), "90,000 matches");
    printFreshFirstPage(argv[0]);
    benchmark::Shutdown();
    return 0;
}
