// The panel's speed at 100,000 items, printed as figures:
//   - the hot-key trigger (showPanel) to the first frame of the panel's
//     content painted                                                  goal <  50 ms
//   - Return in the panel to the Ctrl+V posted (the paste waits 80 ms
//     for the window in front to have the focus again)                goal < 150 ms
// Both are wall time on the main thread's event loop, with the panel
// pre-warmed as at launch. The panel's views come from the factories of
// StatusBarViewFactories, so the harness times whatever root the panel hosts.
//
// Run by hand under an X server: build/bench/StatusBarBench (with
// QT_QPA_PLATFORM=offscreen only the first figure is measured).
#include "support/AppModelHarness.h"
#include "support/BusyTime.h"

#include "Platform/FrontApplication.h"
#include "Platform/KeystrokePoster.h"
#include "Services/History/ClipboardHistoryStore.h"
#include "StatusBar/BottomSheetPanel.h"
#include "StatusBar/StatusBarController.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>

#include <X11/keysym.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <vector>

using namespace corvantile;

namespace {

using bench::busyNsUntil;
using bench::drain;

// The window in front is nobody's here; the keystroke is timed, not posted.
class TimedKeystrokePoster final : public KeystrokePoster {
public:
    bool postPasteKeystroke() override {
        posted = true;
        return true;
    }
    std::atomic<bool> posted{false};
};

// Notes the first paint of one widget after arm().
class FirstPaint final : public QObject {
public:
    void arm(QWidget* widget) {
        if (m_widget) m_widget->removeEventFilter(this);
        m_widget = widget;
        painted = false;
        widget->installEventFilter(this);
    }
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) painted = true;
        return false;
    }
    bool painted = false;

private:
    QWidget* m_widget = nullptr;
};

struct Figures {
    std::vector<double> runs;

    void print(const char* what, double goalMs) {
        std::sort(runs.begin(), runs.end());
        std::printf("%s: median %.2f ms, worst %.2f ms (goal < %.0f ms)\n", what,
                    runs[runs.size() / 2], runs.back(), goalMs);
    }
};

void waitUntilHidden(StatusBarController& controller) {
    controller.closePanel();
    busyNsUntil([&] { return !controller.isPanelVisible(); });
    drain();
}

void benchShowToFirstPaint(StatusBarController& controller, int items) {
    Figures figures;
    FirstPaint firstPaint;
    for (int run = 0; run < 10; ++run) {
        waitUntilHidden(controller);
        firstPaint.arm(controller.panel()->contentWidget());
        QElapsedTimer timer;
        timer.start();
        controller.showPanel();
        const qint64 showNs = timer.nsecsElapsed();
        busyNsUntil([&] { return firstPaint.painted; });
        figures.runs.push_back(double(timer.nsecsElapsed()) / 1e6);
        std::printf("  run %d: %.2f ms (showPanel %.2f ms)\n", run + 1, figures.runs.back(),
                    double(showNs) / 1e6);
    }
    waitUntilHidden(controller);
    std::printf("at %d items, ", items);
    figures.print("hot-key trigger to the first painted frame", 50);
}

// Return as the X server delivers it: its ShortcutOverride, then the press.
void pressReturn() {
    QWidget* target = QApplication::focusWidget();
    if (!target) target = QApplication::activeWindow();
    if (!target) return;
    QKeyEvent override(QEvent::ShortcutOverride, Qt::Key_Return, Qt::NoModifier, 36, XK_Return, 0,
                       QStringLiteral("\r"));
    QApplication::sendEvent(target, &override);
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, 36, XK_Return, 0,
                    QStringLiteral("\r"));
    QApplication::sendEvent(target, &press);
}

void benchReturnToPaste(StatusBarController& controller, TimedKeystrokePoster& poster, int items) {
    // The panel takes the keyboard through the X server.
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        std::printf("Return to Ctrl+V posted: not measured without an X server (DISPLAY)\n");
        return;
    }
    Figures figures;
    for (int run = 0; run < 10; ++run) {
        waitUntilHidden(controller);
        controller.showPanel();
        busyNsUntil([&] {
            return !controller.panel()->isSliding() && QApplication::focusWidget() != nullptr;
        });
        drain();
        poster.posted = false;
        QElapsedTimer timer;
        timer.start();
        pressReturn();
        busyNsUntil([&] { return poster.posted.load(); });
        figures.runs.push_back(double(timer.nsecsElapsed()) / 1e6);
        std::printf("  run %d: %.2f ms\n", run + 1, figures.runs.back());
    }
    std::printf("at %d items, ", items);
    figures.print("Return to Ctrl+V posted", 150);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    // Figures appear as they are measured.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    bench::installTestKey();
    const QString root = QDir(bench::workDir().path()).filePath("panel");
    qputenv("XDG_CONFIG_HOME", QDir(root).filePath("config").toUtf8());
    std::printf("platform: %s\n", qPrintable(QGuiApplication::platformName()));

    constexpr int items = 100'000;
    auto store = bench::seededStore(QDir(root).filePath("store"), items);
    bench::Harness harness(root);
    auto model = harness.create(store, Clock::system());
    busyNsUntil([&] { return !model->hasRetentionTask(); });
    drain();
    model->store().loadFirstPage();
    drain();
    std::printf("%zu items loaded of %lld\n", model->store().visibleItems().size(),
                static_cast<long long>(model->store().totalFilteredCount()));

    auto poster = std::make_shared<TimedKeystrokePoster>();
    StatusBarController::Environment env(Clock::system());
    env.frontApplication = std::make_shared<NoFrontApplication>();
    env.keystrokePoster = poster;
    env.accessibilityTrusted = [] { return true; };
    env.keysymForScanCode = [](quint32 scanCode) -> std::optional<quint32> {
        if (scanCode == 36) return XK_Return;
        return std::nullopt;
    };
    StatusBarController controller(*model, env);
    // As at launch.
    controller.prewarmPanel();
    drain();

    benchShowToFirstPaint(controller, items);
    benchReturnToPaste(controller, *poster, items);
    return 0;
}
