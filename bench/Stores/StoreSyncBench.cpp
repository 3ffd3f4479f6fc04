// The store's side of a sync and of the temporary group's retention:
//  - applying one pulled page of 500 items to a history of 100,000 items
//    (goal: mean under 20 ms, p95 under 30 ms, with the log folded into the
//    file off the commit), and the resident memory after the pages, private
//    and mapped apart. The page mixes what a pull brings: new texts of the
//    temporary group (each looked up as a possible repeat), new images, newer
//    copies of stored items and deletions of stored items. Pages come back to
//    back, and again with a pause before each as a real pull has (its next
//    request). The first pages after the store opens fill the writer's cache;
//    they are printed apart, before the variants;
//  - trimming 10,000 expired temporary items (deleteItemsOlderThan, batches of
//    500) while another thread keeps reading the panel's first page: prints the
//    trim's time, the time of one batch, and the longest wait of a panel read
//    during the trim, which must stay below one batch.
//
//   build/bench/StoreSyncBench
#include "Models/ClipboardGroup.h"
#include "Models/ClipboardItem.h"
#include "Platform/AppDataFolder.h"
#include "Platform/SecretStore.h"
#include "Security/EncryptionKeyStore.h"
#include "Stores/SQLitePersistence.h"
#include "support/BenchStore.h"
#include "support/ResidentMemory.h"

#include <QDir>
#include <QStringList>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <numeric>
#include <thread>
#include <vector>

#include <unistd.h>

using namespace corvantile;
using bench::historyItem;
using bench::installTestKey;
using bench::workDir;

namespace {

using Clock = std::chrono::steady_clock;

const QString& kUser = bench::benchUser();
constexpr int kHistory = 100'000;
constexpr int kPage = 500;
constexpr qint64 kBaseTime = 1'700'000'000'000LL;

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The calling thread's CPU time: a write runs on the caller's thread, so this
// is what the write itself costs, apart from its waits.
double threadCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1000.0 + double(now.tv_nsec) / 1e6;
}

QString itemId(const char* prefix, int i) {
    return QStringLiteral("%1-0000-7000-8000-%2")
        .arg(QLatin1String(prefix))
        .arg(i, 12, 10, QLatin1Char('0'));
}

std::unique_ptr<SQLitePersistence> openStore(const QString& name) {
    installTestKey();
    const QString folder = QDir(workDir().path()).filePath(name);
    AppDataFolder::ensurePrivateDirectory(folder);
    return std::make_unique<SQLitePersistence>(
        QDir(folder).filePath(SQLitePersistence::databaseFileName()),
        QDir(folder).filePath(QStringLiteral("local_blobs")));
}

void insertInBatches(SQLitePersistence& store, int count,
                     const std::function<ClipboardItem(int)>& make) {
    std::vector<ClipboardItem> batch;
    for (int i = 0; i < count; ++i) {
        batch.push_back(make(i));
        if (batch.size() == 1000 || i == count - 1) {
            store.insertItems(batch);
            batch.clear();
        }
    }
}

SQLitePersistence& historyStore() {
    static std::unique_ptr<SQLitePersistence> store;
    if (store) return *store;
    store = openStore(QStringLiteral("history"));
    insertInBatches(*store, kHistory, [](int i) {
        ClipboardItem item = historyItem(itemId("stored", i), i, kBaseTime + i);
        item.dirty = 0;
        return item;
    });
    // A history at rest: the seeding's log is copied into the file by the
    // checkpoint that follows a quiet second, and the system writes out what
    // the seeding left in its cache (it would, some 30 s later, in the middle
    // of the pages below).
    std::this_thread::sleep_for(std::chrono::seconds(4));
    ::sync();
    return *store;
}

// One page as the sync engine builds it from server records. Mixed: 60 % new
// texts of the temporary group, 10 % new images, 20 % newer copies of stored
// items, 10 % deletions of stored items. New only: 90 % texts, 10 % images.
std::vector<ClipboardItem> pulledPage(int page, bool mixed) {
    std::vector<ClipboardItem> items;
    items.reserve(kPage);
    const qint64 modifiedAt = kBaseTime + kHistory + 1000 + page;
    for (int i = 0; i < kPage; ++i) {
        const int serial = page * kPage + i;
        const int stored = (serial * 7919) % kHistory;  // spread over the history
        ClipboardItem item;
        const int kind = i % 10;
        if (kind < 7 || !mixed) {
            item = historyItem(itemId("pulled", serial), kind == 6 ? 0 : 1, modifiedAt);
            item.duplicateKey.clear();
            if (item.contentType == ContentType::text) {
                item.textContent = QStringLiteral("pulled %1 text from another device").arg(serial);
                item.duplicateKey = ClipboardItem::computeDuplicateKey(
                    ContentType::text, item.textContent, std::nullopt,
                    EncryptionKeyStore::shared().duplicateKeyHasher());
            }
        } else {
            item = historyItem(itemId("stored", stored), stored, modifiedAt);
            if (item.textContent) *item.textContent += QStringLiteral(" (edited)");
            if (kind == 9) {
                item.isDeleted = 1;
                item.deletedAt = modifiedAt;
            }
        }
        item.dirty = 0;
        item.remoteVersion = serial + 1;
        item.lastModifiedDeviceId = QStringLiteral("OTHER-DEVICE");
        items.push_back(item);
    }
    return items;
}

// Between the pages of a real pull lies the next page's request; the paced
// variant stands in for it with a pause, in which the log's checkpoint of the
// last page can end before the next write begins. The back-to-back variants
// give it no such moment.
constexpr std::chrono::milliseconds kRequestPause{50};

int nextPage = 0;  // shared by all variants: every page has new ids

// The first pages after the store opens read into the writer's cache the
// index and table pages that later pages find there. They are applied once,
// before the variants, and printed apart: every variant then measures pages
// of a pull in progress.
void applyFirstPages(SQLitePersistence& store) {
    static bool done = false;
    if (done) return;
    done = true;
    constexpr int kFirstPages = 5;
    QStringList times;
    for (int i = 0; i < kFirstPages; ++i) {
        const std::vector<ClipboardItem> items = pulledPage(nextPage++, true);
        const Clock::time_point start = Clock::now();
        store.upsertRemoteItems(items);
        times << QString::number(msSince(start), 'f', 1);
    }
    std::printf("first %d mixed pages after the store opened (the writer's cache filling): %s ms\n",
                kFirstPages, qPrintable(times.join(QStringLiteral(", "))));
    std::fflush(stdout);
}

void applyPulledPages(benchmark::State& state, bool mixed, bool paced) {
    SQLitePersistence& store = historyStore();
    applyFirstPages(store);
    std::vector<double> times;
    std::vector<double> cpuTimes;
    for (auto _ : state) {
        const std::vector<ClipboardItem> items = pulledPage(nextPage++, mixed);
        if (paced) std::this_thread::sleep_for(kRequestPause);
        const double cpuStart = threadCpuMs();
        const Clock::time_point start = Clock::now();
        store.upsertRemoteItems(items);
        const double ms = msSince(start);
        cpuTimes.push_back(threadCpuMs() - cpuStart);
        times.push_back(ms);
        state.SetIterationTime(ms / 1000.0);
    }
    double sum = 0;
    for (const double t : times) sum += t;
    const double mean = times.empty() ? 0 : sum / double(times.size());
    std::sort(times.begin(), times.end());
    const double p95 =
        times.empty() ? 0 : times[std::min(times.size() - 1, size_t(0.95 * double(times.size())))];
    const double slowest = times.empty() ? 0 : times.back();
    state.counters["mean_ms"] = mean;
    state.counters["p95_ms"] = p95;
    state.counters["slowest_ms"] = slowest;
    const double cpuMean =
        cpuTimes.empty()
            ? 0
            : std::accumulate(cpuTimes.begin(), cpuTimes.end(), 0.0) / double(cpuTimes.size());
    std::sort(cpuTimes.begin(), cpuTimes.end());
    const double cpuMedian = cpuTimes.empty() ? 0 : cpuTimes[cpuTimes.size() / 2];
    const double cpuLow = cpuTimes.empty() ? 0 : cpuTimes[cpuTimes.size() / 10];
    state.counters["cpu_ms"] = cpuMean;
    const bench::ResidentMemory memory =
        bench::residentMemory(QDir(QDir(workDir().path()).filePath(QStringLiteral("history")))
                                  .filePath(SQLitePersistence::databaseFileName()));
    std::printf(
        "%s pulled page of %d at %d+ items, %s: mean %.2f ms, p95 %.2f ms, max %.2f ms over %zu "
        "pages (goal: mean < 20 ms, p95 < 30 ms), CPU of the writing thread %.2f ms per page "
        "(median %.2f ms, p10 %.2f ms); "
        "resident: private %.1f MB, mapped %.1f MB (the database %.1f MB)\n",
        mixed ? "mixed" : "new-only", kPage, kHistory,
        paced ? "a 50 ms request pause before each" : "back to back", mean, p95, slowest,
        times.size(), cpuMean, cpuMedian, cpuLow, memory.privateMb, memory.mappedMb, memory.fileMb);
    std::fflush(stdout);
}

void BM_ApplyPulledPage(benchmark::State& state) {
    applyPulledPages(state, state.range(0) == 1, state.range(1) == 1);
}
// Arguments: 1 mixed page, 0 new items only; then 1 paced, 0 back to back.
BENCHMARK(BM_ApplyPulledPage)
    ->Args({1, 0})
    ->Args({0, 0})
    ->Args({1, 1})
    ->Args({0, 1})
    ->Iterations(100)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// --- Trimming while the panel reads ---

constexpr int kExpired = 10'000;
constexpr int kLive = 1'000;
constexpr int kTrimBatch = 500;

struct TrimResult {
    double trimMs = 0;
    double longestReadMs = 0;
    double idleReadMs = 0;  // the same read with no trim running
    int reads = 0;
};

TrimResult trimOnce(int round) {
    std::unique_ptr<SQLitePersistence> store = openStore(QStringLiteral("trim-%1").arg(round));
    const qint64 cutoff = kBaseTime + kExpired;
    // Expired items first (every tenth an image with its file), then the live ones.
    insertInBatches(*store, kExpired + kLive, [](int i) {
        ClipboardItem item = historyItem(itemId("trim", i), i, kBaseTime + i);
        if (i >= kExpired) item.createdAt = item.lastModifiedAt = kBaseTime + 10 * kExpired + i;
        if (item.contentType == ContentType::image) item.imageData = QByteArray(20 * 1024, 'p');
        item.dirty = 0;
        return item;
    });
    const QString group = ClipboardGroup::systemTemporaryId();

    TrimResult result;
    Clock::time_point idle = Clock::now();
    for (int i = 0; i < 20; ++i) {
        std::vector<ClipboardItem> page = store->fetchItems(group, kUser, 0, 100);
        benchmark::DoNotOptimize(page);
    }
    result.idleReadMs = msSince(idle) / 20;

    std::atomic<bool> trimming{true};
    std::atomic<bool> readerStarted{false};
    std::thread reader([&] {
        readerStarted = true;
        while (trimming) {
            const Clock::time_point start = Clock::now();
            std::vector<ClipboardItem> page = store->fetchItems(group, kUser, 0, 100);
            benchmark::DoNotOptimize(page);
            result.longestReadMs = std::max(result.longestReadMs, msSince(start));
            ++result.reads;
        }
    });
    while (!readerStarted) std::this_thread::yield();
    const Clock::time_point start = Clock::now();
    const qint64 trimmed = store->deleteItemsOlderThan(group, kUser, cutoff);
    result.trimMs = msSince(start);
    trimming = false;
    reader.join();
    if (trimmed != kExpired) std::fprintf(stderr, "trimmed %lld, expected %d\n", trimmed, kExpired);
    return result;
}

void BM_TrimExpiredWhilePanelReads(benchmark::State& state) {
    int round = 0;
    TrimResult worst;
    double total = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const TrimResult r = trimOnce(round++);
        state.ResumeTiming();
        state.SetIterationTime(r.trimMs / 1000.0);
        total += r.trimMs;
        worst.longestReadMs = std::max(worst.longestReadMs, r.longestReadMs);
        worst.idleReadMs = std::max(worst.idleReadMs, r.idleReadMs);
        worst.reads += r.reads;
    }
    const int batches = (kExpired + kTrimBatch - 1) / kTrimBatch;
    const double meanTrim = total / std::max(round, 1);
    const double batchMs = meanTrim / batches;
    state.counters["batch_ms"] = batchMs;
    state.counters["longest_read_ms"] = worst.longestReadMs;
    state.counters["idle_read_ms"] = worst.idleReadMs;
    std::printf(
        "trim of %d expired items: %.1f ms in %d batches (%.2f ms per batch); panel reads during "
        "it: %d, longest %.2f ms (idle %.2f ms) — %s one batch\n",
        kExpired, meanTrim, batches, batchMs, worst.reads, worst.longestReadMs, worst.idleReadMs,
        worst.longestReadMs <= batchMs ? "within" : "LONGER THAN");
}
BENCHMARK(BM_TrimExpiredWhilePanelReads)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
