// Main-thread cost of the app model, printed as figures:
//   - creating the model over 100,000 items, through its first page   goal <  50 ms
//   - ten keystrokes 50 ms apart at 10,000 items, which run exactly
//     one search                                                      goal < 150 ms
// "Main-thread time" is the time of the synchronous calls plus the time the
// main thread spends handling events until the work is done, not the time it
// sits idle while workers read the database.
//
// Run by hand: build/bench/AppModelBench
#include "BenchStore.h"
#include "BusyTime.h"

#include "Models/ClipboardGroup.h"
#include "Models/UUIDv7Generator.h"
#include "Platform/Clock.h"
#include "Platform/LaunchAtLogin.h"
#include "Platform/UserDefaults.h"
#include "Services/AppModel/CorvantileAppModel.h"
#include "Services/AppModel/LocalSettings.h"
#include "Services/PasteboardServicing.h"
#include "Services/ThumbnailImageCache.h"
#include "Stores/ClipboardHistoryStore.h"
#include "Stores/SQLitePersistence.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

using namespace corvantile;

namespace {

// The clipboard is never read here: the monitor is not started.
class IdlePasteboardService final : public PasteboardServicing {
public:
    std::optional<ClipboardItem> makeClipboardItem() override { return std::nullopt; }
    bool write(const ClipboardItem&) override { return true; }
    void writePlainText(const ClipboardItem&) override {}
};

using bench::busyNsUntil;
using bench::busyNsUntilIdle;

// Lets leftover work (preloads, relay blocks) finish outside the measurement.
void drain() {
    auto* dispatcher = QAbstractEventDispatcher::instance();
    for (int idle = 0; idle < 20;) {
        QThread::msleep(2);
        idle = dispatcher->processEvents(QEventLoop::AllEvents) ? 0 : idle + 1;
    }
}

std::shared_ptr<SQLitePersistence> seededStore(const QString& folder, int count) {
    QDir().mkpath(folder);
    auto store = std::make_shared<SQLitePersistence>(QDir(folder).filePath("corvantile.db"),
                                                     QDir(folder).filePath("local_blobs"));
    const qint64 start = QDateTime::currentMSecsSinceEpoch() - qint64(count) * 1000;
    std::vector<ClipboardItem> batch;
    for (int i = 0; i < count; ++i) {
        batch.push_back(
            bench::historyItem(UUIDv7Generator::generate(), i, start + qint64(i) * 1000));
        if (batch.size() == 5000) {
            store->insertItems(batch);
            batch.clear();
        }
    }
    if (!batch.empty()) store->insertItems(batch);
    store->ensureSystemTemporaryGroup(bench::benchUser());
    for (int g = 0; g < 3; ++g) {
        ClipboardGroup group;
        group.id = UUIDv7Generator::generate();
        group.userId = bench::benchUser();
        group.name = QStringLiteral("分组 %1").arg(g + 1);
        group.sortOrder = g + 1;
        group.createdAt = start;
        store->insertGroup(group);
    }
    // A returning user: every item is kept, the login item was set up long
    // ago, and nothing is left to move from the user defaults.
    const QString local = LocalSettings::userId;
    store->setSetting("max_temp_items", QString::number(count * 2), local);
    store->setSetting("temporary_retention_level", "forever", local);
    store->setSetting("launch_at_login_initialized", "1", local);
    store->setSetting("user_defaults_migration_v1_done", "1", local);
    return store;
}

struct Harness {
    explicit Harness(const QString& folder)
        : defaults(QDir(folder).filePath("defaults.ini")),
          thumbnails([](const QByteArray&) { return std::optional<QImage>(); }) {}

    CorvantileAppModel::Environment environment(Clock& clock) {
        CorvantileAppModel::Environment env(clock, continuousClock);
        env.thumbnailImageCache = thumbnails;
        env.launchAtLogin = LaunchAtLogin(QStringLiteral("/opt/corvantile/bin/corvantile"));
        return env;
    }

    std::unique_ptr<CorvantileAppModel> create(std::shared_ptr<ClipboardPersisting> store,
                                               Clock& clock) {
        return CorvantileAppModel::create(std::move(store), nullptr,
                                          std::make_shared<IdlePasteboardService>(), defaults,
                                          bench::benchUser(), environment(clock));
    }

    UserDefaults defaults;
    ManualClock continuousClock;
    ThumbnailImageCache thumbnails;
};

void benchCreation(const QString& folder) {
    constexpr int items = 100'000;
    auto store = seededStore(folder, items);
    Harness harness(folder);
    std::vector<double> runs;
    for (int run = 0; run < 5; ++run) {
        QElapsedTimer timer;
        timer.start();
        auto model = harness.create(store, Clock::system());
        const qint64 createNs = timer.nsecsElapsed();
        const qint64 eventsNs = busyNsUntil(
            [&] { return !model->hasRetentionTask() && !model->store().visibleItems().empty(); });
        runs.push_back(double(createNs + eventsNs) / 1e6);
        std::printf("  run %d: %.2f ms (create %.2f ms, events %.2f ms), %zu cards, %lld total\n",
                    run + 1, runs.back(), double(createNs) / 1e6, double(eventsNs) / 1e6,
                    model->store().visibleItems().size(),
                    static_cast<long long>(model->store().totalFilteredCount()));
        drain();
        model.reset();
        drain();
    }
    std::sort(runs.begin(), runs.end());
    std::printf(
        "model creation at %d items through the first page: median %.2f ms, worst %.2f ms "
        "(goal < 50 ms)\n",
        items, runs[runs.size() / 2], runs.back());
}

void benchKeystrokes(const QString& folder) {
    constexpr int items = 10'000;
    auto store = seededStore(folder, items);
    Harness harness(folder);
    ManualClock clock;
    auto model = harness.create(store, clock);
    busyNsUntil([&] { return !model->hasRetentionTask(); });
    clock.advance(200);  // the initial empty text's own filter step
    drain();

    const QString query = QStringLiteral("copied tex");
    std::vector<double> runs;
    int searches = 0;
    QObject::connect(&model->store(), &ClipboardHistoryStore::filterSwitchTickChanged,
                     [&] { ++searches; });
    for (int run = 0; run < 5; ++run) {
        searches = 0;
        QElapsedTimer timer;
        timer.start();
        for (int i = 1; i <= query.size(); ++i) {
            model->setSearchText(query.left(i));
            clock.advance(50);
        }
        // The typing itself: ten assignments and the restarted waits.
        const qint64 typingNs = timer.nsecsElapsed();
        clock.advance(150);  // 200 ms after the last keystroke: the search
        const qint64 syncNs = timer.nsecsElapsed();
        const qint64 eventsNs = busyNsUntilIdle();
        runs.push_back(double(syncNs + eventsNs) / 1e6);
        std::printf(
            "  run %d: %.2f ms (typing %.3f ms, search step %.2f ms, events %.2f ms), "
            "%d search(es), %zu cards, %lld found\n",
            run + 1, runs.back(), double(typingNs) / 1e6, double(syncNs - typingNs) / 1e6,
            double(eventsNs) / 1e6, searches, model->store().visibleItems().size(),
            static_cast<long long>(model->store().totalFilteredCount()));
        // Back to the tab, outside the measurement.
        model->setSearchText(QString());
        clock.advance(200);
        drain();
    }
    std::sort(runs.begin(), runs.end());
    std::printf(
        "ten keystrokes 50 ms apart at %d items: median %.2f ms, worst %.2f ms "
        "(goal < 150 ms)\n",
        items, runs[runs.size() / 2], runs.back());
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    bench::installTestKey();
    const QString root = QDir(bench::workDir().path()).filePath("app-model");
    // The login item and the defaults stay inside the scratch folder.
    qputenv("XDG_CONFIG_HOME", QDir(root).filePath("config").toUtf8());

    benchCreation(QDir(root).filePath("creation"));
    benchKeystrokes(QDir(root).filePath("keystrokes"));
    return 0;
}
