// Main-thread cost of the text editor, the header's sync button and the
// strip's drag reorder, printed as figures:
//   - one keystroke in 1 MB of content, with the live count, GUI time
//                                                              goal < 8 ms
//   - the sync button while it turns: repaints a second        goal ≤ 60
//     and main-thread ms a second                              goal < 50
//     and none of either while idle
//   - one live swap of a dragged card with the relayout,
//     100 cards loaded                                         goal < 4 ms
//
// Run by hand: build/bench/EditorBench (offscreen unless QT_QPA_PLATFORM
// says otherwise).
#include "support/AppModelHarness.h"
#include "support/BenchStore.h"
#include "support/BusyTime.h"

#include "Account/Sync/SyncScheduling.h"
#include "AppModel/CorvantileAppModel.h"
#include "Platform/Clock.h"
#include "Services/History/ClipboardHistoryStore.h"
#include "Views/Card/ClipboardHistoryCardView.h"
#include "Views/Editor/TextEditorPanelView.h"
#include "Views/Header/HeaderSyncButton.h"
#include "Views/Strip/CardListContentView.h"
#include "Views/Strip/CardReorderDropDelegate.h"
#include "Views/Strip/ClipboardHistoryListView.h"
#include "Views/Style/ViewAnimation.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

using namespace corvantile;

namespace {

using bench::drain;
using bench::processUntilIdle;

double ms(const QElapsedTimer& timer) {
    return double(timer.nsecsElapsed()) / 1e6;
}

void report(const char* what, std::vector<double> runs, double goal) {
    std::sort(runs.begin(), runs.end());
    std::printf("%s: median %.3f ms, p90 %.3f ms, worst %.3f ms over %zu runs (goal < %.0f ms)\n",
                what, runs[runs.size() / 2], runs[runs.size() * 9 / 10], runs.back(), runs.size(),
                goal);
}

// A scheduler that only reports whether it syncs.
class SpinningScheduler final : public SyncScheduling {
public:
    QCoro::Task<> bootstrap() override { co_return; }
    void subscribeAuthState() override {}
    void subscribeSystemNotifications() override {}
    void startPeriodicTimer() override {}
    void setSettingsPageVisible(bool) override {}
    void setLoginPageVisible(bool) override {}
    std::shared_ptr<AuthServicing> authService() const override { return nullptr; }
    bool isSyncing() const override { return syncing; }
    std::optional<SyncOutcome> lastOutcome() const override { return std::nullopt; }
    void notifyManualUserRefresh() override {}

    void setSyncing(bool value) {
        syncing = value;
        emit isSyncingChanged(value);
    }
    bool syncing = false;
};

// Counts the paint events a widget receives.
class PaintCounter final : public QObject {
public:
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return false;
    }
};

// About 1 MB (in UTF-16 code units) of mixed Chinese and Latin lines.
QString megabyteOfText() {
    const QString line = QStringLiteral("剪贴板里的一行文字 with some Latin words, 还有标点。\n");
    QString text;
    text.reserve(1 << 20);
    while (text.size() < (1 << 20)) text += line;
    return text;
}

void benchKeystroke(CorvantileAppModel& model) {
    model.startNewText();
    model.setNewTextContentInput(megabyteOfText());
    TextEditorPanelView view(model, Clock::system());
    view.resize(420, 400);
    view.show();
    processUntilIdle();
    QPlainTextEdit& field = view.contentField();
    field.setFocus();
    field.moveCursor(QTextCursor::End);
    processUntilIdle();
    std::printf("  content: %lld characters, count shows \"%s\"\n",
                static_cast<long long>(model.newTextContentInput().size()),
                qPrintable(view.countLabel().text()));
    std::vector<double> runs;
    for (int i = 0; i < 60; ++i) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
        QElapsedTimer timer;
        timer.start();
        QApplication::sendEvent(&field, &press);
        QApplication::sendEvent(&field, &release);
        processUntilIdle();
        runs.push_back(ms(timer));
    }
    std::printf("  count after typing: \"%s\"\n", qPrintable(view.countLabel().text()));
    report("keystroke in 1 MB of content with the live count, GUI time", runs, 8);
    model.cancelNewText();
}

void benchSyncButton(CorvantileAppModel& model) {
    auto scheduler = std::make_shared<SpinningScheduler>();
    model.setSyncScheduler(scheduler);
    QWidget host;
    auto* layout = new QVBoxLayout(&host);
    auto* button = new HeaderSyncButton(model, Clock::system());
    layout->addWidget(button);
    host.resize(60, 60);
    host.show();
    processUntilIdle();
    PaintCounter counter;
    button->installEventFilter(&counter);

    auto measure = [&](const char* what, int seconds) {
        counter.paints = 0;
        QElapsedTimer wall;
        wall.start();
        const qint64 busyNs =
            bench::busyNsUntil([&] { return wall.elapsed() >= qint64(seconds) * 1000; });
        const double elapsed = double(wall.nsecsElapsed()) / 1e9;
        std::printf(
            "sync button %s: %.1f repaints/s (goal ≤ 60), main thread %.2f ms/s "
            "(goal < 50), repaint timer %s\n",
            what, counter.paints / elapsed, double(busyNs) / 1e6 / elapsed,
            button->isRepaintTimerActive() ? "running" : "stopped");
    };
    scheduler->setSyncing(true);
    measure("while turning", 3);
    scheduler->setSyncing(false);
    processUntilIdle();
    measure("while idle", 2);
    model.setSyncScheduler(nullptr);
}

void benchDragSwap(CorvantileAppModel& model) {
    QWidget host;
    auto* layout = new QVBoxLayout(&host);
    layout->setContentsMargins(0, 0, 0, 0);
    ClipboardHistoryCardView::Environment cards{Clock::system(), nullptr, nullptr, nullptr};
    auto* strip = new ClipboardHistoryListView(
        model, model.store(),
        {Clock::system(), ClipboardHistoryCardView::factory(model, cards), [] { return true; }});
    layout->addWidget(strip);
    host.resize(1440, 272);
    host.show();
    drain();
    CardListContentView& content = strip->contentView();
    const auto& items = model.store().visibleItems();
    std::printf("  %zu items loaded of %lld, %d cards built\n", items.size(),
                static_cast<long long>(model.store().totalFilteredCount()),
                content.pool().activeCount());
    // Past the strip's appearance pause, so each swap runs its spring.
    QThread::msleep(150);
    processUntilIdle();

    std::vector<double> runs;
    std::vector<double> painted;
    for (int i = 0; i < 100; ++i) {
        const QString dragged = items[0].id;
        const QString target = items[1].id;
        std::unique_ptr<QMimeData> payload(content.startCardDrag(dragged));
        QElapsedTimer timer;
        timer.start();
        // The swap, the store's announcement and the strip's relayout (the
        // spring's animations start) all run inside this call.
        content.dropDelegate().dropEntered(target);
        runs.push_back(ms(timer));
        // Then the strip's first frame of the move.
        strip->repaint();
        painted.push_back(ms(timer));
        // The spring's further frames are not part of the swap.
        drain();
        QThread::msleep(600);
        processUntilIdle();
    }
    report("one live drag swap with relayout, 100 loaded", runs, 4);
    report("  the same with the strip's first frame painted", painted, 4);
}

}  // namespace

int main(int argc, char** argv) {
    bench::preferOffscreenPlatform();
    QApplication app(argc, argv);
    const QString root = bench::prepareBenchRoot("editor");

    auto store = bench::seededStore(QDir(root).filePath("store"), 150);
    bench::Harness harness(root);
    auto model = harness.create(store, Clock::system());
    model->setIsPanelVisible(true);
    drain();
    model->store().loadFirstPage();
    drain();

    benchKeystroke(*model);
    benchSyncButton(*model);
    benchDragSwap(*model);
    return 0;
}
