// Main-thread cost of the panel header's tab bar, printed as figures:
//   - layout and paint of a bar of 20 tabs                      goal < 3 ms
//   - one search keystroke in the GUI, without the debounced
//     search it schedules                                       goal < 1 ms
//   - the synchronous delete check of a group of 100,000 items  goal < 20 ms
// Each is measured on the wall clock over many runs (median and worst).
//
// Run by hand: build/bench/HeaderBench (offscreen unless QT_QPA_PLATFORM
// says otherwise).
#include "support/AppModelHarness.h"
#include "support/BenchStore.h"

#include "AppModel/CorvantileAppModel.h"
#include "AppModel/LocalSettings.h"
#include "Models/UUIDv7Generator.h"
#include "Platform/Clock.h"
#include "Platform/LaunchAtLogin.h"
#include "Platform/UserDefaults.h"
#include "Services/History/ClipboardHistoryStore.h"
#include "Services/PasteboardServicing.h"
#include "Services/ThumbnailImageCache.h"
#include "Stores/SQLitePersistence.h"
#include "Views/Header/GroupTabBarView.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLayout>
#include <QLineEdit>
#include <QPixmap>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace corvantile;

namespace {

using bench::drain;
using bench::IdlePasteboardService;
using bench::processUntilIdle;

// Sets both the size of the big group and the spacing of its timestamps in the seeding below.
constexpr int kItems = 100'000;
constexpr int kCustomGroups = 19;  // with the temporary group: 20 tabs

// Converts the timer's nanoseconds to fractional milliseconds, e.g. 2,500,000 ns gives 2.5.
double ms(const QElapsedTimer& timer) {
    return double(timer.nsecsElapsed()) / 1e6;
}

// Takes the runs by value, so sorting leaves the caller's vector alone. The median is the element
// at size / 2, e.g. index 100 of 200 runs, and the worst is the last after sorting. At least one
// run is needed.
void report(const char* what, std::vector<double> runs, double goal) {
    std::sort(runs.begin(), runs.end());
    std::printf("%s: median %.3f ms, worst %.3f ms over %zu runs (goal < %.0f ms)\n", what,
                runs[runs.size() / 2], runs.back(), runs.size(), goal);
}

// 100,000 items in the first custom group ("大组"), the others empty.
std::shared_ptr<SQLitePersistence> seededStore(const QString& folder, QString* bigGroupId) {
    // Creates the folder and any missing parents, so the database file and the blob folder can be
    // placed inside it.
    QDir().mkpath(folder);
    auto store = std::make_shared<SQLitePersistence>(QDir(folder).filePath("corvantile.db"),
                                                     QDir(folder).filePath("local_blobs"));
    // The temporary group is ensured before the 19 custom groups are added, which gives the 20
    // tabs.
    store->ensureSystemTemporaryGroup(bench::benchUser());
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    for (int g = 0; g < kCustomGroups; ++g) {
        ClipboardGroup group;
        group.id = UUIDv7Generator::generate();
        group.userId = bench::benchUser();
        group.name = g == 0 ? QStringLiteral("大组") : QStringLiteral("分组 %1").arg(g);
        group.sortOrder = g + 1;
        group.createdAt = now;
        // Colours cycle through the first nine entries by g % 9, e.g. group 10 takes entry 1.
        group.color = ClipboardGroup::availableColors().value(g % 9);
        store->insertGroup(group);
        // Only the first group's id is written out, so the caller must pass a valid pointer.
        if (g == 0) *bigGroupId = group.id;
    }
    std::vector<ClipboardItem> batch;
    for (int i = 0; i < kItems; ++i) {
        // Item i is stamped now minus (kItems − i) seconds, so item 0 is 100,000 s old, the last
        // is 1 s old, and the times rise with i.
        ClipboardItem item =
            bench::historyItem(UUIDv7Generator::generate(), i, now - qint64(kItems - i) * 1000);
        item.groupId = *bigGroupId;
        batch.push_back(std::move(item));
        if (batch.size() == 5000) {
            store->insertItems(batch);
            batch.clear();
        }
    }
    if (!batch.empty()) store->insertItems(batch);
    // Both settings are written as "1" under LocalSettings::userId rather than the bench user.
    // This happens before main creates the model.
    const QString local = LocalSettings::userId;
    store->setSetting("launch_at_login_initialized", "1", local);
    store->setSetting("user_defaults_migration_v1_done", "1", local);
    return store;
}

void benchLayoutAndPaint(GroupTabBarView& bar) {
    // The canvas is sized once from the bar, reused by every run, and filled transparent before
    // each render.
    QPixmap canvas(bar.size());
    std::vector<double> runs;
    for (int run = 0; run < 200; ++run) {
        QElapsedTimer timer;
        timer.start();
        // Both layouts are invalidated first, so each activate recomputes geometry instead of
        // finding nothing dirty. The outer layout is activated before the tab row.
        bar.tabRow().layout()->invalidate();
        bar.layout()->invalidate();
        bar.layout()->activate();
        bar.tabRow().layout()->activate();
        canvas.fill(Qt::transparent);
        bar.render(&canvas);
        runs.push_back(ms(timer));
    }
    report("layout and paint of 20 tabs", runs, 3);
}

void benchKeystroke(GroupTabBarView& bar) {
    QLineEdit& field = bar.searchField();
    std::vector<double> runs;
    std::vector<double> firsts;
    // There are 40 words of 6 keystrokes each. Each word's first keystroke goes to firsts (40
    // samples) and the other five go to runs (200 samples).
    for (int word = 0; word < 40; ++word) {
        for (int i = 0; i < 6; ++i) {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
            QKeyEvent release(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
            QElapsedTimer timer;
            timer.start();
            QApplication::sendEvent(&field, &press);
            QApplication::sendEvent(&field, &release);
            // What the keystroke queued (frames, repaints); the debounced
            // search is 200 ms away and not reached.
            processUntilIdle();
            (i == 0 ? firsts : runs).push_back(ms(timer));
        }
        // Cleared between words, out of the measurement.
        field.clear();
        // The events from clearing are settled before the next word, so its first keystroke starts
        // from an empty field.
        processUntilIdle();
    }
    report("search keystroke, GUI time (in search mode)", runs, 1);
    report("first search keystroke, GUI time (tabs swap for the hint)", firsts, 1);
}

void benchDeleteCheck(GroupTabBarView& bar, const ClipboardGroup& big) {
    std::vector<double> runs;
    for (int run = 0; run < 50; ++run) {
        QElapsedTimer timer;
        timer.start();
        // The count is read on a worker: the time runs until the answer.
        QCoro::Task<bool> check = bar.deleteCheck(big);
        // waitFor returns only once the task finishes, so each time includes the round trip to the
        // worker.
        const bool allowed = QCoro::waitFor(std::move(check));
        runs.push_back(ms(timer));
        // A true answer is printed but still timed and counted among the runs.
        if (allowed) std::printf("  unexpected: the big group may be deleted\n");
    }
    report("delete check of a group of 100,000 items, until the answer", runs, 20);
}

}  // namespace

int main(int argc, char** argv) {
    bench::preferOffscreenPlatform();
    QApplication app(argc, argv);
    const QString root = bench::prepareBenchRoot("header");

    QString bigGroupId;
    auto store = seededStore(QDir(root).filePath("store"), &bigGroupId);
    UserDefaults defaults(QDir(root).filePath("defaults.ini"));
    ManualClock continuousClock;
    // The loader never yields an image, so no thumbnail is decoded during the bench.
    ThumbnailImageCache thumbnails([](const QByteArray&) { return std::optional<QImage>(); });
    CorvantileAppModel::Environment env(Clock::system(), continuousClock);
    env.thumbnailImageCache = thumbnails;
    env.launchAtLogin = LaunchAtLogin(QStringLiteral("/opt/corvantile/bin/corvantile"));
    auto model =
        CorvantileAppModel::create(store, nullptr, std::make_shared<IdlePasteboardService>(),
                                   defaults, bench::benchUser(), env);
    model->setIsPanelVisible(true);
    // Groups are loaded and drained before the bar is built, so groups() already holds the 20 tabs
    // the bar shows.
    model->store().loadGroups();
    drain();
    std::printf("  %zu tabs\n", model->store().groups().size());

    QElapsedTimer built;
    built.start();
    GroupTabBarView bar(
        model->store(), *model, [] {}, Clock::system());
    bar.resize(bar.sizeHint());
    bar.show();
    processUntilIdle();
    // The time covers construction, resize, show and whatever processUntilIdle runs, including the
    // first paint.
    std::printf("bar of 20 tabs built, shown and painted once: %.2f ms\n", ms(built));

    benchLayoutAndPaint(bar);
    benchKeystroke(bar);
    // The search text left by the keystroke bench is reset and its effects drained before the
    // delete check.
    model->setSearchText(QString());
    drain();
    const auto& groups = model->store().groups();
    const auto big = std::find_if(groups.begin(), groups.end(),
                                  [&](const ClipboardGroup& g) { return g.id == bigGroupId; });
    // The run exits with 1 if the seeded group is missing from the loaded groups, since the delete
    // check needs it.
    if (big == groups.end()) return 1;
    benchDeleteCheck(bar, *big);
    return 0;
}
