// Start-up cost of the store: opening an up-to-date database should not grow
// with the history (the goal: 100,000 items open in less than 1.5 times the
// time of 10,000), the one-time migration of a first-version file, and the
// one-time sealing of 10,000 titles that an earlier version stored in the
// clear (the step, and the scrub of the file's free space after it).
#include "Models/ClipboardItem.h"
#include "Platform/AppDataFolder.h"
#include "Platform/Database/Connection.h"
#include "Platform/SecretStore.h"
#include "Security/EncryptionKeyStore.h"
#include "Stores/SQLitePersistence.h"
#include "support/BenchStore.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

using namespace corvantile;
using bench::installTestKey;
using bench::workDir;

namespace {

// A data folder holding an up-to-date database with `items` text items.
QString currentDatabaseFolder(int items) {
    const QString folder = QDir(workDir().path()).filePath(QStringLiteral("current-%1").arg(items));
    if (QFile::exists(folder)) return folder;
    AppDataFolder::ensurePrivateDirectory(folder);
    const QString path = QDir(folder).filePath(SQLitePersistence::databaseFileName());
    { SQLitePersistence store(path, QDir(folder).filePath(QStringLiteral("local_blobs"))); }
    // The store built and destroyed in the block just above creates the up-to-date schema and
    // closes before this raw connection opens. The rows then go straight in through SQL, not
    // through the store's insert path.
    db::Connection c(path, false);
    // One transaction around every insert, so 100,000 rows commit once rather than once per row.
    c.execute(QStringLiteral("BEGIN"));
    db::Statement insert =
        c.prepare(QStringLiteral("INSERT INTO clipboard_items (id, user_id, content_type, "
                                 "text_content, group_id, sort_order, created_at, "
                                 "last_modified_at, duplicate_key) VALUES (?, 'local', 'text', ?, "
                                 "'937e8e03-8e2d-5986-9902-0c5e5803224a', "
                                 "?, ?, ?, ?)"));
    for (int i = 0; i < items; ++i) {
        // For i = 3 this is "item 3 " repeated 8 times, 56 characters.
        const QString text = QStringLiteral("item %1 ").arg(i).repeated(8);
        // Ids are zero-padded to 12 digits, so i = 42 gives
        // "0190a000-0000-7000-8000-000000000042". The text is stored as Base64 of its UTF-8 bytes.
        // sort_order is i, both timestamps are 1700000000000 + i, and the duplicate key is
        // "text:42".
        insert.bind({QStringLiteral("0190a000-0000-7000-8000-%1").arg(i, 12, 10, QLatin1Char('0')),
                     QString::fromLatin1(text.toUtf8().toBase64()), i, 1700000000000LL + i,
                     1700000000000LL + i, QStringLiteral("text:%1").arg(i)});
        insert.execute();
    }
    c.execute(QStringLiteral("COMMIT"));
    return folder;
}

// A first-version file (integer ids, DATETIME texts) with `items` text items.
QString firstVersionTemplate(int items) {
    // Built once per item count; a file left by an earlier run is reused as it is.
    const QString path = QDir(workDir().path()).filePath(QStringLiteral("v1-%1.db").arg(items));
    if (QFile::exists(path)) return path;
    db::Connection c(path, false);
    // Recreates the first-version layout: INTEGER ids, DATETIME columns, two groups (0 and 1), and
    // only the first migration recorded, so opening it with the store runs every later step.
    c.executeScript(QStringLiteral(R"SQL(
CREATE TABLE groups (id INTEGER PRIMARY KEY, user_id TEXT NOT NULL DEFAULT '', name TEXT NOT NULL,
  is_system INTEGER NOT NULL DEFAULT 0, sort_order INTEGER NOT NULL DEFAULT 0, created_at DATETIME NOT NULL);
CREATE INDEX idx_groups_user_id ON groups(user_id);
CREATE INDEX idx_groups_sort_order ON groups(sort_order);
CREATE TABLE clipboard_items (id INTEGER PRIMARY KEY, user_id TEXT NOT NULL DEFAULT '', content_type TEXT NOT NULL,
  text_content TEXT, image_data BLOB, rtf_data BLOB, thumbnail_data BLOB,
  visibility_type TEXT NOT NULL DEFAULT 'public', group_id INTEGER NOT NULL, sort_order INTEGER NOT NULL DEFAULT 0,
  source_file_name TEXT, source_app_bundle_id TEXT, created_device_os TEXT, created_device_id TEXT,
  last_modified_device_os TEXT, last_modified_device_id TEXT, created_at DATETIME NOT NULL,
  last_modified_at DATETIME NOT NULL, duplicate_key TEXT NOT NULL);
CREATE INDEX idx_items_user_id ON clipboard_items(user_id);
CREATE INDEX idx_items_group_id ON clipboard_items(group_id);
CREATE INDEX idx_items_created_at ON clipboard_items(created_at);
CREATE INDEX idx_items_duplicate_key ON clipboard_items(duplicate_key);
CREATE TABLE app_settings (user_id TEXT NOT NULL DEFAULT '', key TEXT NOT NULL, value TEXT,
  PRIMARY KEY (user_id, key));
INSERT INTO groups VALUES (0, 'local', '临时', 1, 0, '2024-01-01 00:00:00');
INSERT INTO groups VALUES (1, 'local', '工作', 0, 1, '2024-01-01 00:00:00');
CREATE TABLE schema_migrations (identifier TEXT NOT NULL PRIMARY KEY);
INSERT INTO schema_migrations VALUES ('v1_create_tables');
)SQL"));
    c.execute(QStringLiteral("BEGIN"));
    // No id column is given, so INTEGER PRIMARY KEY assigns 1, 2, 3, …
    db::Statement insert = c.prepare(QStringLiteral(
        "INSERT INTO clipboard_items (user_id, content_type, text_content, visibility_type, "
        "group_id, sort_order, "
        "created_at, last_modified_at, duplicate_key) VALUES ('local', 'text', ?, 'public', ?, ?, "
        "'2024-01-02 03:04:05', '2024-01-02 03:04:05', ?)"));
    for (int i = 0; i < items; ++i) {
        const QString text = QStringLiteral("item %1 ").arg(i).repeated(8);
        // i % 2 spreads the items over groups 0 and 1. The duplicate key is "text:" followed by
        // the whole text.
        insert.bind({text, i % 2, i, QStringLiteral("text:") + text});
        insert.execute();
    }
    c.execute(QStringLiteral("COMMIT"));
    return path;
}

// A file as the version before sealed titles left it: `items` text items,
// each titled in the clear with its first line, the title step not recorded.
QString clearTitlesTemplate(int items) {
    const QString folder =
        QDir(workDir().path()).filePath(QStringLiteral("clear-titles-%1").arg(items));
    const QString path = QDir(folder).filePath(SQLitePersistence::databaseFileName());
    // Reuse hinges on the database file, not the folder, so a folder without its file is filled
    // again.
    if (QFile::exists(path)) return path;
    AppDataFolder::ensurePrivateDirectory(folder);
    {
        // Items go in through the store itself, so their content is written the way the store
        // writes it before the titles are set in the clear.
        SQLitePersistence store(path, QDir(folder).filePath(QStringLiteral("local_blobs")));
        std::vector<ClipboardItem> batch;
        for (int i = 0; i < items; ++i) {
            ClipboardItem item = bench::historyItem(
                QStringLiteral("0190a000-0000-7000-8000-%1").arg(i, 12, 10, QLatin1Char('0')),
                1 + 2 * i, 1'700'000'000'000LL + i);
            batch.push_back(item);
            // Flushes every 1,000 items and at the last one: 10,000 items make 10 batches. With 0
            // items nothing is inserted.
            if (batch.size() == 1000 || i == items - 1) {
                store.insertItems(batch);
                batch.clear();
            }
        }
    }
    db::Connection c(path, false);
    c.execute(QStringLiteral("BEGIN"));
    // Gives every row a clear-text title, for example id "…000000000007" becomes "copied text "
    // followed by that id.
    c.execute(QStringLiteral("UPDATE clipboard_items SET source_file_name = 'copied text ' || id"));
    // Removing the record makes the next open run the sealing step again.
    c.execute(QStringLiteral(
        "DELETE FROM schema_migrations WHERE identifier = 'v21_seal_source_file_names'"));
    c.execute(QStringLiteral("COMMIT"));
    // TRUNCATE moves everything in the write-ahead log into the main file and empties the log, so
    // copying only the .db file carries all the changes above.
    c.queryValue(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
    return path;
}

// Item count mapped to milliseconds per iteration of BM_LiveOnCurrentDatabase, filled by
// RatioReporter.
std::map<int, double> g_openSeconds;
std::map<std::string, double> g_seconds;  // benchmark name → milliseconds per iteration

void BM_LiveOnCurrentDatabase(benchmark::State& state) {
    installTestKey();
    const int items = int(state.range(0));
    const QString folder = currentDatabaseFolder(items);
    // live() opens whatever folder is overridden here; the override is pointed back at the work
    // directory's "data" folder after the loop.
    AppDataFolder::setOverride(folder);
    for (auto _ : state) {
        // Each iteration opens and then drops a store at the end of the loop body, so the timed
        // span includes closing it.
        auto store = SQLitePersistence::live();
        benchmark::DoNotOptimize(store);
    }
    AppDataFolder::setOverride(QDir(workDir().path()).filePath(QStringLiteral("data")));
}
BENCHMARK(BM_LiveOnCurrentDatabase)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

void BM_MigrateFirstVersionDatabase(benchmark::State& state) {
    installTestKey();
    const int items = int(state.range(0));
    const QString source = firstVersionTemplate(items);
    const QString folder = QDir(workDir().path()).filePath(QStringLiteral("migrating"));
    for (auto _ : state) {
        // Deleting and copying are left out of the timing, so each iteration starts from an
        // untouched first-version copy and the migration runs every time.
        state.PauseTiming();
        QDir(folder).removeRecursively();
        AppDataFolder::ensurePrivateDirectory(folder);
        const QString path = QDir(folder).filePath(SQLitePersistence::databaseFileName());
        QFile::copy(source, path);
        state.ResumeTiming();
        // Construction runs the migration. The destructor at the end of the body also runs while
        // timing is on.
        SQLitePersistence store(path, QDir(folder).filePath(QStringLiteral("local_blobs")));
        benchmark::DoNotOptimize(&store);
    }
}
// Iterations(3) adds "/iterations:3" to the run's name, which the lookup in main depends on.
BENCHMARK(BM_MigrateFirstVersionDatabase)
    ->Arg(10'000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

void BM_SealClearTitlesAtOpen(benchmark::State& state) {
    installTestKey();
    const int items = int(state.range(0));
    const QString source = clearTitlesTemplate(items);
    const QString folder = QDir(workDir().path()).filePath(QStringLiteral("sealing-titles"));
    for (auto _ : state) {
        state.PauseTiming();
        QDir(folder).removeRecursively();
        AppDataFolder::ensurePrivateDirectory(folder);
        const QString path = QDir(folder).filePath(SQLitePersistence::databaseFileName());
        // A fresh copy each time keeps the sealing step unrecorded, so every timed open seals all
        // 10,000 titles again.
        QFile::copy(source, path);
        state.ResumeTiming();
        SQLitePersistence store(path, QDir(folder).filePath(QStringLiteral("local_blobs")));
        benchmark::DoNotOptimize(&store);
    }
}
BENCHMARK(BM_SealClearTitlesAtOpen)->Arg(10'000)->Unit(benchmark::kMillisecond)->Iterations(3);

// Keeps the per-iteration time of each opening run to print their ratio.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        // The console output comes first; the recording below does not change what is printed.
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) {
            // Aggregate rows (mean, median and so on) are skipped, so only per-iteration runs are
            // recorded.
            if (run.run_type != Run::RT_Iteration) continue;
            const std::string name = run.benchmark_name();
            g_seconds[name] = run.GetAdjustedRealTime();
            // rfind with position 0 is a prefix test: only names starting with
            // "BM_LiveOnCurrentDatabase/" go on.
            if (name.rfind("BM_LiveOnCurrentDatabase/", 0) != 0) continue;
            // The text after the first '/' is the item count: "BM_LiveOnCurrentDatabase/100000"
            // gives 100000.
            const int items = std::stoi(name.substr(name.find('/') + 1));
            g_openSeconds[items] = run.GetAdjustedRealTime();
        }
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The ratio is printed only when both sizes ran (a filter may skip one) and the small time is
    // above zero. For example, 13.5 ms over 10 ms prints 1.35.
    const auto small = g_openSeconds.find(10'000);
    const auto large = g_openSeconds.find(100'000);
    if (small != g_openSeconds.end() && large != g_openSeconds.end() && small->second > 0) {
        std::printf("open 100,000 items / open 10,000 items: %.2f (goal < 1.5)\n",
                    large->second / small->second);
    }
    // The names are matched exactly, suffix included, so they must follow the registrations above.
    // A missing run simply skips the line.
    const auto sealing = g_seconds.find("BM_SealClearTitlesAtOpen/10000/iterations:3");
    const auto plain = g_seconds.find("BM_LiveOnCurrentDatabase/10000");
    if (sealing != g_seconds.end() && plain != g_seconds.end()) {
        std::printf(
            "open sealing 10,000 clear titles (once): %.1f ms; an up-to-date open of 10,000: "
            "%.1f ms\n",
            sealing->second, plain->second);
    }
    benchmark::Shutdown();
    return 0;
}
