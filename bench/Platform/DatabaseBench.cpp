// The SQLite access layer against plain sqlite3 calls on the same work:
// inserting 100,000 rows in one write with one prepared statement, and reading
// 1,000 pages of 100 rows by key (the same SQL on both sides). Both sides start
// from the same QString values and decode into the same record, so the
// difference is what the layer costs. Prints "ratio layer/raw" per case.
#include "Platform/Database/DatabasePool.h"

#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

using namespace corvantile::db;

namespace {

// Rows per insert iteration, also seeded once into the paging database. The 1,000 pages of 100
// rows read back exactly all 100,000.
constexpr int kRows = 100'000;
constexpr int kPages = 1'000;
constexpr int kPageSize = 100;

// Because id is INTEGER PRIMARY KEY it is the rowid, so the page query walks the table's own
// b-tree in id order.
const char* const kCreate =
    "CREATE TABLE IF NOT EXISTS items (id INTEGER PRIMARY KEY, user_id TEXT NOT NULL, "
    "body TEXT NOT NULL, created_at INTEGER NOT NULL, thumbnail BLOB)";
const char* const kInsert =
    "INSERT INTO items (id, user_id, body, created_at, thumbnail) VALUES (?, ?, ?, ?, ?)";
// Keyset paging: each page starts after the previous page's last id. after = 0 yields ids 1–100,
// then after = 100 yields 101–200.
const char* const kPage =
    "SELECT id, user_id, body, created_at, thumbnail FROM items WHERE id > ? ORDER BY id LIMIT ?";

// The one record both sides decode into, so neither side does extra conversion work.
struct Item {
    qint64 id = 0;
    QString userId;
    QString body;
    qint64 createdAt = 0;
    QByteArray thumbnail;
};

// Built once and shared by every case: ids i + 1 (1 to 100,000), createdAt 1,700,000,000,000 + i,
// and the same 64-byte thumbnail on every row.
const std::vector<Item>& inputItems() {
    static const std::vector<Item> items = [] {
        std::vector<Item> v;
        v.reserve(kRows);
        const QByteArray thumb(64, 't');
        for (int i = 0; i < kRows; ++i) {
            v.push_back(Item{i + 1, QStringLiteral("user-1"),
                             QStringLiteral("剪贴板条目 %1 with some ordinary text").arg(i),
                             1'700'000'000'000 + i, thumb});
        }
        return v;
    }();
    return items;
}

// One temporary directory holds every database of the run and is removed when the static is
// destroyed at exit.
QTemporaryDir& folder() {
    static QTemporaryDir dir;
    return dir;
}

// SQLITE_DONE and SQLITE_ROW count as success, so sqlite3_step results can pass through too. Any
// other code throws with the connection's message.
void check(int rc, sqlite3* db) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW)
        throw std::runtime_error(sqlite3_errmsg(db));
}

void exec(sqlite3* db, const char* sql) {
    check(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), db);
}

// Plain sqlite3 with the same file settings the layer uses.
sqlite3* openRaw(const QString& path) {
    sqlite3* db = nullptr;
    check(
        sqlite3_open_v2(QFile::encodeName(path).constData(), &db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr),
        db);
    exec(db, "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; PRAGMA foreign_keys = ON");
    // IF NOT EXISTS makes this a no-op on paging.db, which the layer already created.
    exec(db, kCreate);
    return db;
}

// ---- inserting ------------------------------------------------------------

[[gnu::noinline]] void insertLayer(DatabasePool& pool) {
    const auto& items = inputItems();
    // The whole insert runs in one write call, the counterpart of insertRaw's single BEGIN
    // IMMEDIATE … COMMIT.
    pool.write([&](Connection& c) {
        // Taken once before the loop and rebound for every row, as insertRaw reuses its one
        // prepared statement.
        Statement& insert = c.cached(QString::fromLatin1(kInsert));
        for (const Item& item : items)
            insert.bind({item.id, item.userId, item.body, item.createdAt, item.thumbnail})
                .execute();
    });
}

[[gnu::noinline]] void insertRaw(sqlite3* db, sqlite3_stmt* insert) {
    exec(db, "BEGIN IMMEDIATE");
    for (const Item& item : inputItems()) {
        // The UTF-8 conversion happens per row inside the timed work, as in the layer.
        // SQLITE_STATIC is enough because user and body outlive the step that reads them.
        const QByteArray user = item.userId.toUtf8();
        const QByteArray body = item.body.toUtf8();
        sqlite3_bind_int64(insert, 1, item.id);
        sqlite3_bind_text(insert, 2, user.constData(), int(user.size()), SQLITE_STATIC);
        sqlite3_bind_text(insert, 3, body.constData(), int(body.size()), SQLITE_STATIC);
        sqlite3_bind_int64(insert, 4, item.createdAt);
        sqlite3_bind_blob(insert, 5, item.thumbnail.constData(), int(item.thumbnail.size()),
                          SQLITE_STATIC);
        check(sqlite3_step(insert), db);
        // Resets the statement so it can run again. The next row rebinds all five parameters
        // before stepping.
        sqlite3_reset(insert);
    }
    exec(db, "COMMIT");
}

void BM_InsertLayer(benchmark::State& state) {
    // Builds the shared input before the timed loop, so its construction is never measured.
    inputItems();
    DatabasePool pool(folder().filePath(QStringLiteral("insert-layer.db")));
    pool.write([](Connection& c) { c.execute(QString::fromLatin1(kCreate)); });
    for (auto _ : state) {
        // The DELETE runs untimed, and each iteration starts from an empty table. Otherwise ids
        // 1–100,000 would collide with the previous iteration's rows.
        state.PauseTiming();
        pool.write([](Connection& c) { c.execute(QStringLiteral("DELETE FROM items")); });
        state.ResumeTiming();
        insertLayer(pool);
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_InsertRaw(benchmark::State& state) {
    inputItems();
    sqlite3* db = openRaw(folder().filePath(QStringLiteral("insert-raw.db")));
    sqlite3_stmt* insert = nullptr;
    // Prepared once, outside the loop, and reused by every iteration.
    check(sqlite3_prepare_v2(db, kInsert, -1, &insert, nullptr), db);
    for (auto _ : state) {
        state.PauseTiming();
        exec(db, "DELETE FROM items");
        state.ResumeTiming();
        insertRaw(db, insert);
    }
    sqlite3_finalize(insert);
    sqlite3_close(db);
    state.SetItemsProcessed(state.iterations() * kRows);
}

// ---- paging ---------------------------------------------------------------

QString pagingPath() {
    // Creates and fills paging.db once, through the layer. Both paging cases read this same file,
    // and the first caller pays the setup cost before its timed loop starts.
    static const QString path = [] {
        const QString p = folder().filePath(QStringLiteral("paging.db"));
        // This pool lives only inside the lambda, so it is gone before either paging case opens
        // its own connection.
        DatabasePool pool(p);
        pool.write([](Connection& c) { c.execute(QString::fromLatin1(kCreate)); });
        insertLayer(pool);
        return p;
    }();
    return path;
}

[[gnu::noinline]] std::vector<Item> pageLayer(DatabasePool& pool, qint64 after) {
    return pool.read([&](Connection& c) {
        std::vector<Item> items;
        items.reserve(kPageSize);
        Statement& page = c.cached(QString::fromLatin1(kPage));
        page.bind({after, kPageSize});
        while (page.step()) {
            // Decoded by column name, as the store decodes its records; the
            // row is consumed, so its texts and bytes move instead of copying.
            Row row = page.row();
            items.push_back(Item{
                row.integer(QStringLiteral("id")), row.takeText(QStringLiteral("user_id")),
                row.takeText(QStringLiteral("body")), row.integer(QStringLiteral("created_at")),
                row.takeBlob(QStringLiteral("thumbnail"))});
        }
        return items;
    });
}

[[gnu::noinline]] std::vector<Item> pageRaw(sqlite3* db, sqlite3_stmt* page, qint64 after) {
    std::vector<Item> items;
    items.reserve(kPageSize);
    sqlite3_bind_int64(page, 1, after);
    sqlite3_bind_int64(page, 2, kPageSize);
    int rc;
    // The loop stops at the first non-row result. check then passes SQLITE_DONE and throws on an
    // error.
    while ((rc = sqlite3_step(page)) == SQLITE_ROW) {
        Item item;
        item.id = sqlite3_column_int64(page, 0);
        // fromUtf8 with the byte count copies the text out before the next step or reset
        // invalidates the column pointer.
        item.userId = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(page, 1)),
                                        sqlite3_column_bytes(page, 1));
        item.body = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(page, 2)),
                                      sqlite3_column_bytes(page, 2));
        item.createdAt = sqlite3_column_int64(page, 3);
        item.thumbnail = QByteArray(static_cast<const char*>(sqlite3_column_blob(page, 4)),
                                    sqlite3_column_bytes(page, 4));
        items.push_back(std::move(item));
    }
    check(rc, db);
    // Resetting leaves the statement ready for the next call's binds.
    sqlite3_reset(page);
    return items;
}

void BM_PagesLayer(benchmark::State& state) {
    DatabasePool pool(pagingPath());
    for (auto _ : state) {
        // Ids start at 1, so after = 0 yields the first page. After 1,000 pages, after reaches
        // 100,000.
        qint64 after = 0;
        for (int p = 0; p < kPages; ++p) {
            const auto items = pageLayer(pool, after);
            after = items.back().id;
            benchmark::DoNotOptimize(items.data());
        }
    }
    // Each iteration reads 1,000 × 100 = 100,000 rows.
    state.SetItemsProcessed(state.iterations() * kPages * kPageSize);
}

void BM_PagesRaw(benchmark::State& state) {
    // Opens the file the layer filled, so both sides page through identical rows.
    sqlite3* db = openRaw(pagingPath());
    sqlite3_stmt* page = nullptr;
    check(sqlite3_prepare_v2(db, kPage, -1, &page, nullptr), db);
    for (auto _ : state) {
        qint64 after = 0;
        for (int p = 0; p < kPages; ++p) {
            const auto items = pageRaw(db, page, after);
            after = items.back().id;
            benchmark::DoNotOptimize(items.data());
        }
    }
    sqlite3_finalize(page);
    sqlite3_close(db);
    state.SetItemsProcessed(state.iterations() * kPages * kPageSize);
}

// No fixed iteration count here, unlike the repetition defaults main may add.
BENCHMARK(BM_InsertLayer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InsertRaw)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PagesLayer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PagesRaw)->Unit(benchmark::kMillisecond);

// Keeps the CPU time per iteration of each case (the median when repeated)
// for the ratios printed at the end. CPU time, because the work is one
// thread's and a busy machine stretches wall time unevenly.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Stores one CPU time per function name: from a plain run when there is no repetition, else
    // from the median aggregate. With 9 repetitions, the mean, stddev and other aggregates are
    // skipped.
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
            if (single || run.aggregate_name == "median")
                times[run.run_name.function_name] = run.GetAdjustedCPUTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
    // Keyed by function name, e.g. "BM_InsertLayer", which is the form main looks up.
    std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
    // Without options of its own the program repeats each case and interleaves
    // the runs, so a change of machine load hits both sides alike.
    std::vector<char*> args(argv, argv + argc);
    char repetitions[] = "--benchmark_repetitions=9";
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    char aggregates[] = "--benchmark_report_aggregates_only=true";
    // Defaults apply only with no arguments at all. Any flag, even an unrelated one, drops all
    // three.
    if (argc == 1) args.insert(args.end(), {repetitions, interleave, aggregates});
    int count = int(args.size());
    benchmark::Initialize(&count, args.data());
    // Initialize removes the flags it recognized. Anything left over is reported and ends the
    // program with 1.
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Compares each Layer case with its Raw case. For example, 130 ms against 100 ms prints 1.30,
    // exactly at the goal.
    for (const char* name : {"Insert", "Pages"}) {
        const auto layer = reporter.times.find(std::string("BM_") + name + "Layer");
        const auto raw = reporter.times.find(std::string("BM_") + name + "Raw");
        // Skips a pair when either case was filtered out, and avoids dividing by a zero raw time.
        if (layer == reporter.times.end() || raw == reporter.times.end() || raw->second <= 0)
            continue;
        std::printf("%s ratio layer/raw (CPU time): %.2f (goal <= 1.30)\n", name,
                    layer->second / raw->second);
    }
    benchmark::Shutdown();
    return 0;
}
