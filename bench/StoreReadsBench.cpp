// How fast the panel's reads are on a large history: the first page and the
// page at offset 9,900 on 10,000 and 100,000 items (goal: each under 10 ms, and
// the same page of 100,000 within 1.5 times that of 10,000), the page in the
// middle of 100,000 items, and search and its count
// over 10,000 items (goal: each under 150 ms). Text and image items carry
// sealed content and thumbnails, as the store writes them.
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

using namespace corvantile;
using bench::installTestKey;
using bench::workDir;

namespace {

const QString& kUser = bench::benchUser();

ClipboardItem benchItem(int i) {
    const QString id =
        QStringLiteral("0190a000-0000-7000-8000-%1").arg(i, 12, 10, QLatin1Char('0'));
    return bench::historyItem(id, i, 1'700'000'000'000LL + i);
}

// A store holding `count` items, made once per size.
SQLitePersistence& storeWith(int count) {
    static std::map<int, std::unique_ptr<SQLitePersistence>> stores;
    auto& slot = stores[count];
    if (slot) return *slot;
    installTestKey();
    const QString folder = QDir(workDir().path()).filePath(QStringLiteral("store-%1").arg(count));
    AppDataFolder::ensurePrivateDirectory(folder);
    slot = std::make_unique<SQLitePersistence>(
        QDir(folder).filePath(SQLitePersistence::databaseFileName()),
        QDir(folder).filePath(QStringLiteral("local_blobs")));
    std::vector<ClipboardItem> batch;
    for (int i = 0; i < count; ++i) {
        batch.push_back(benchItem(i));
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

// Collects the page times so the ratio can be printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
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
    benchmark::Shutdown();
    return 0;
}
