// Main-thread cost of the app model, printed as figures:
//   - creating the model over 100,000 items, through its first page   goal <  50 ms
//   - ten keystrokes 50 ms apart at 10,000 items, which run exactly
//     one search                                                      goal < 150 ms
// "Main-thread time" is the time of the synchronous calls plus the time the
// main thread spends handling events until the work is done, not the time it
// sits idle while workers read the database.
//
// Run by hand: build/bench/AppModelBench
#include "support/AppModelHarness.h"
#include "support/BusyTime.h"

#include "Platform/Clock.h"
#include "Services/History/ClipboardHistoryStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace corvantile;

namespace {

using bench::busyNsUntil;
using bench::busyNsUntilIdle;
using bench::drain;
using bench::Harness;
using bench::seededStore;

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
    QObject::connect(&model->store(), &ClipboardHistoryStore::filterSwitched, [&] { ++searches; });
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
