// Main-thread cost of the settings window over a history of 100,000 items,
// printed as figures:
//   - opening the window to its first paint (GUI-thread CPU)      goal < 150 ms
//   - a retention drag over all 23 positions, per step            goal < 2 ms
//     (and exactly one commit once the slider rests)
//   - a panel-height drag 300 → 560 with the preview up, per step goal < 8 ms
//     (printed also split into the settings window's share and the preview
//     panel's repaint); the drag is run three times, the first with a new
//     panel, and the wall-clock time of each step is printed beside it; each
//     step repaints what it made dirty in the settings window, and the whole
//     panel (a resized window is repainted whole); a fourth drag repaints
//     the whole settings window at each step, printed as a bound
//
// Times are the GUI thread's CPU time unless they say wall-clock: on a busy
// machine the wall clock also counts the time the thread waits for a core.
//
// Run by hand: build/bench/SettingsWindowBench (offscreen unless
// QT_QPA_PLATFORM says otherwise).
#include "support/AppModelHarness.h"

#include "AppModel/CorvantileAppModel.h"
#include "Services/History/ClipboardHistoryStore.h"
#include "Views/Panel/PanelContentView.h"
#include "Views/Settings/GeneralSettingsCard.h"
#include "Views/Settings/PanelHeightCard.h"
#include "Views/Settings/RetentionLevelControl.h"
#include "Views/Settings/SettingsView.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QScrollArea>
#include <QSlider>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

using namespace corvantile;

namespace {

using bench::drain;
using bench::Harness;
using bench::seededStore;

qint64 threadCpuNs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

double msSince(qint64 startNs) {
    return double(threadCpuNs() - startNs) / 1e6;
}

void report(const char* what, std::vector<double> runs, double goal) {
    std::sort(runs.begin(), runs.end());
    std::printf("%s: median %.3f ms, worst %.3f ms over %zu runs (goal < %.0f ms)\n", what,
                runs[runs.size() / 2], runs.back(), runs.size(), goal);
}

// Counts the paints of one widget.
class PaintCounter final : public QObject {
public:
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return false;
    }
};

SettingsViewEnvironment environment(Clock& clock) {
    SettingsViewEnvironment env;
    env.clock = clock;
    env.isProcessTrusted = [] { return true; };
    env.restartApp = [] {};
    return env;
}

void benchOpening(CorvantileAppModel& model, Clock& clock) {
    std::vector<double> runs;
    for (int run = 0; run <= 10; ++run) {
        PaintCounter counter;
        const qint64 start = threadCpuNs();
        auto view = std::make_unique<SettingsView>(model, environment(clock));
        view->resize(480, 900);
        view->installEventFilter(&counter);
        view->show();
        auto* dispatcher = QAbstractEventDispatcher::instance();
        QElapsedTimer bound;
        bound.start();
        while (counter.paints == 0 && bound.elapsed() < 5000)
            dispatcher->processEvents(QEventLoop::AllEvents);
        const double ms = msSince(start);
        view.reset();
        drain();
        if (run > 0) runs.push_back(ms);  // the first run loads fonts and icons
    }
    report("opening the window to its first paint", runs, 150);
}

void benchRetentionDrag(CorvantileAppModel& model, ManualClock& clock) {
    SettingsView view(model, environment(clock));
    view.resize(480, 900);
    view.show();
    drain();
    auto* control = view.findChild<RetentionLevelControl*>();
    QSlider& slider = *control->slider();
    int commits = 0;
    QObject::connect(&model, &CorvantileAppModel::temporaryRetentionLevelChanged, &view,
                     [&] { ++commits; });
    QObject::connect(&model, &CorvantileAppModel::pendingRetentionShortenChanged, &view, [&] {
        if (model.pendingRetentionShorten()) ++commits;
    });

    std::vector<double> steps;
    // From the level in force (forever, the last position) to the first.
    for (int position = slider.maximum() - 1; position >= slider.minimum(); --position) {
        const qint64 start = threadCpuNs();
        slider.setValue(position);
        control->repaint();
        steps.push_back(msSince(start));
    }
    slider.setValue(slider.minimum());
    clock.advance(RetentionLevelControl::commitDelayMs);
    drain();
    report("retention drag, per step", steps, 2);
    std::printf("  commits after the slider rested: %d (expected 1)\n", commits);
    view.cancelRetentionShorten();
    drain();
}

// Paints of every widget of a window during a drag step.
class WindowPaints final : public QObject {
public:
    explicit WindowPaints(QWidget& window) {
        window.installEventFilter(this);
        for (QWidget* widget : window.findChildren<QWidget*>()) widget->installEventFilter(this);
    }
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return false;
    }
};

void benchPanelHeightDrag(CorvantileAppModel& model, Clock& clock) {
    PanelViewEnvironment panelEnvironment;
    panelEnvironment.isProcessTrusted = [] { return true; };
    panelEnvironment.gpuRenderingEnabled = [] { return true; };
    PanelContentView panel(model, nullptr, nullptr, nullptr, panelEnvironment);
    panel.resize(1920, int(model.panelHeight()));
    // The status bar's preview and resize, done on the stand-in panel.
    model.requestShowPanelPreview = [&] { panel.show(); };
    model.requestHidePanelPreview = [&] { panel.hide(); };
    // The status bar resizes the panel on a later turn; its repaint is
    // timed apart below.
    model.onPanelHeightChanged = [&](double height) { panel.resize(1920, int(height)); };

    SettingsView view(model, environment(clock));
    view.resize(480, 900);
    view.show();
    drain();
    auto* card = view.findChild<PanelHeightCard*>();
    QSlider& slider = *card->slider();
    // The card in sight, as while the user drags its slider.
    view.scrollArea()->ensureWidgetVisible(card);
    drain();
    WindowPaints windowPaints(view);
    WindowPaints panelPaints(panel);
    std::vector<double> steps;
    std::vector<double> wallSteps;
    std::vector<double> wholeWindowSteps;
    std::vector<double> windowPaintsPerStep;
    std::vector<double> panelPaintsPerStep;
    // A step delivers what the user's drag would: the work the slider's move
    // queued, then the pending repaints of the two windows (an update request
    // to each, as the window system's next frame would send). A resized
    // panel repaints whole; the settings window only what changed.
    const auto deliverFrame = [](QWidget& window) {
        QEvent frame(QEvent::UpdateRequest);
        QApplication::sendEvent(&window, &frame);
    };
    // Three drags as a user makes them, the first with a new panel; then a
    // fourth that repaints the whole settings window at each step: a bound,
    // not what a drag does.
    for (int drag = 0; drag < 4; ++drag) {
        const bool wholeWindow = drag == 3;
        emit slider.sliderPressed();
        drain();
        slider.setValue(slider.minimum());
        drain();
        for (int position = slider.minimum() + 1; position <= slider.maximum(); ++position) {
            QElapsedTimer wall;
            wall.start();
            const int windowBefore = windowPaints.paints;
            const int panelBefore = panelPaints.paints;
            const qint64 start = threadCpuNs();
            slider.setValue(position);
            QCoreApplication::sendPostedEvents();
            if (wholeWindow) view.repaint();
            deliverFrame(view);
            deliverFrame(panel);
            const double ms = msSince(start);
            if (wholeWindow) {
                wholeWindowSteps.push_back(ms);
                continue;
            }
            steps.push_back(ms);
            wallSteps.push_back(double(wall.nsecsElapsed()) / 1e6);
            windowPaintsPerStep.push_back(windowPaints.paints - windowBefore);
            panelPaintsPerStep.push_back(panelPaints.paints - panelBefore);
        }
        emit slider.sliderReleased();
        drain();
    }
    // The panel's share, timed alone: the same heights, the panel resized
    // and repainted whole, with no settings window.
    std::vector<double> panelSteps;
    panel.show();
    drain();
    for (int height = PanelHeightCard::minimumHeight; height <= PanelHeightCard::maximumHeight;
         height += PanelHeightCard::step) {
        const qint64 start = threadCpuNs();
        panel.resize(1920, height);
        panel.repaint();
        panelSteps.push_back(msSince(start));
    }
    panel.hide();
    drain();

    const auto median = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    report("panel-height drag 300 -> 560 with the preview up, per step", steps, 8);
    report("  the same steps in wall-clock time", wallSteps, 8);
    std::printf(
        "  widgets repainted per step: median %.0f of the settings window, %.0f of the "
        "panel\n",
        median(windowPaintsPerStep), median(panelPaintsPerStep));
    report("  the preview panel alone, resized and repainted at each height", panelSteps, 8);
    report("  bound: the drag with the whole settings window repainted at each step",
           wholeWindowSteps, 8);
    model.requestShowPanelPreview = nullptr;
    model.requestHidePanelPreview = nullptr;
    model.onPanelHeightChanged = nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    bench::preferOffscreenPlatform();
    QApplication app(argc, argv);
    const QString root = bench::prepareBenchRoot("settings-window");

    auto store = seededStore(QDir(root).filePath("store"), 100'000);
    Harness harness(root);
    ManualClock clock(QDateTime::currentMSecsSinceEpoch());
    auto model = harness.create(store, clock);
    drain();
    model->store().loadFirstPage();
    drain();
    std::printf("  %lld items in the store\n",
                static_cast<long long>(model->store().totalFilteredCount()));

    benchOpening(*model, clock);
    benchRetentionDrag(*model, clock);
    benchPanelHeightDrag(*model, clock);
    return 0;
}
