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
//   build/bench/StoreReadsBench
#include "BenchStore.h"
#include "Models/ClipboardGroup.h"
#include "Models/ClipboardItem.h"
#include "Platform/AppDataFolder.h"
#include "Platform/SecretStore.h"
#include "Services/EncryptionKeyStore.h"
#include "Stores/SQLitePersistence.h"

#include <QDir>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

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

// A store holding `count` items, with or without titles, made once per kind.
SQLitePersistence& storeWith(int count, bool titled = false) {
    static std::map<std::pair<int, bool>, std::unique_ptr<SQLitePersistence>> stores;
    auto& slot = stores[{count, titled}];
    if (slot) return *slot;
    installTestKey();
    const QString folder = QDir(workDir().path())
                               .filePath(QStringLiteral("store-%1%2")
                                             .arg(count)
                                             .arg(titled ? QStringLiteral("-titled") : QString()));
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

}  // namespace

int main(int argc, char** argv) {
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
    benchmark::Shutdown();
    return 0;
}
