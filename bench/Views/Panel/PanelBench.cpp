// Main-thread cost of the panel's views over 100,000 items (every tenth an
// image with its thumbnail), the panel 1920 × 360, printed as figures:
//   - hot-key trigger → first painted frame, the panel pre-warmed  goal <  50 ms
//   - the same for a panel shown for the first time (cold)         goal < 150 ms
//   - per wheel step of 40 px over 600 steps, through tail loads  goal p95 < 8 ms,
//                                                                       max < 16 ms
//   - the most card widgets that ever existed                      goal ≤ visible + 25
//   - who hears of a change, over a strip of 100 cards: the cards a selection
//     move repaints (goal: the two whose selection changed) and the slots a
//     change notice reaches, for the move and for preferences (goal: only the
//     views that show the preference)
// The opening is a latency, measured on the wall clock. A wheel step's
// "main-thread time" is the CPU time the main thread spends on the event and
// on everything it causes (layout, painting, loaded pages), not the time it
// sits idle while workers read the database or waits for other processes.
//
// Run by hand: build/bench/PanelBench (offscreen unless QT_QPA_PLATFORM says
// otherwise).
#include "support/AppModelHarness.h"
#include "support/BenchStore.h"

#include "AppModel/CorvantileAppModel.h"
#include "AppModel/LocalSettings.h"
#include "Models/ClipboardGroup.h"
#include "Models/UUIDv7Generator.h"
#include "Platform/Clock.h"
#include "Platform/LaunchAtLogin.h"
#include "Platform/UserDefaults.h"
#include "Services/History/ClipboardHistoryStore.h"
#include "Services/PasteboardServicing.h"
#include "Services/ThumbnailImageCache.h"
#include "Stores/SQLitePersistence.h"
#include "Views/Panel/HistoryMenuView.h"
#include "Views/Panel/PanelContentView.h"
#include "Views/Strip/CardListContentView.h"
#include "Views/Strip/CardListScrollCoordinator.h"
#include "Views/Strip/CardListScrollView.h"
#include "Views/Strip/ClipboardHistoryListView.h"
#include "Views/Strip/StripCard.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QMetaMethod>
#include <QThread>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <vector>

using namespace corvantile;

namespace {

using bench::drain;
using bench::Harness;
using bench::processUntilIdle;
using bench::seededStore;

const QSize kPanelSize(1920, 360);

// CPU time of the calling thread: what the main thread itself spent,
// whatever else the machine runs meanwhile.
qint64 threadCpuNs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

PanelViewEnvironment viewEnvironment() {
    PanelViewEnvironment env;
    env.isProcessTrusted = [] { return true; };
    env.gpuRenderingEnabled = [] { return true; };
    return env;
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

// What the hot key does in the host: a new panel opening, then the window
// on screen; measured until its first frame is painted (all of the window
// paints in the one pass that paints its root).
double triggerToFirstFrameMs(CorvantileAppModel& model, QWidget& panel) {
    PaintCounter counter;
    panel.installEventFilter(&counter);
    QElapsedTimer timer;
    timer.start();
    model.setPanelOpenTick(model.panelOpenTick() + 1);
    model.setIsPanelVisible(true);
    model.onPanelOpened();
    panel.show();
    auto* dispatcher = QAbstractEventDispatcher::instance();
    while (counter.paints == 0 && timer.elapsed() < 5000)
        dispatcher->processEvents(QEventLoop::AllEvents);
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    panel.removeEventFilter(&counter);
    return ms;
}

void hidePanel(CorvantileAppModel& model, QWidget& panel) {
    panel.hide();
    model.setIsPanelVisible(false);
    drain();
}

void report(const char* what, std::vector<double> runs, double goal) {
    std::sort(runs.begin(), runs.end());
    std::printf("%s: median %.2f ms, worst %.2f ms (goal < %.0f ms)\n", what, runs[runs.size() / 2],
                runs.back(), goal);
}

void benchOpening(CorvantileAppModel& model) {
    std::vector<double> cold;
    for (int run = 0; run <= 5; ++run) {
        // Cold: the views are made on the trigger, as on a first opening.
        QElapsedTimer timer;
        timer.start();
        auto panel =
            std::make_unique<PanelContentView>(model, nullptr, nullptr, nullptr, viewEnvironment());
        panel->resize(kPanelSize);
        const qint64 createNs = timer.nsecsElapsed();
        const double showMs = triggerToFirstFrameMs(model, *panel);
        const double totalMs = double(createNs) / 1e6 + showMs;
        hidePanel(model, *panel);
        if (run == 0) {
            // The process's first drawing loads the CJK font and fills the
            // glyph caches, which the program's start-up pre-warming covers.
            std::printf(
                "first panel of the process (fonts loaded on the way): %.2f ms "
                "(views %.2f ms, to the frame %.2f ms)\n",
                totalMs, double(createNs) / 1e6, showMs);
            continue;
        }
        cold.push_back(totalMs);
        std::printf("  cold run %d: %.2f ms (views %.2f ms, to the frame %.2f ms)\n", run, totalMs,
                    double(createNs) / 1e6, showMs);
    }
    report("hot key → first painted frame, cold", cold, 150);

    auto panel =
        std::make_unique<PanelContentView>(model, nullptr, nullptr, nullptr, viewEnvironment());
    panel->resize(kPanelSize);
    triggerToFirstFrameMs(model, *panel);  // the pre-warming
    hidePanel(model, *panel);
    std::vector<double> warm;
    for (int run = 0; run < 10; ++run) {
        warm.push_back(triggerToFirstFrameMs(model, *panel));
        std::printf("  pre-warmed run %d: %.2f ms\n", run + 1, warm.back());
        hidePanel(model, *panel);
    }
    report("hot key → first painted frame, pre-warmed", warm, 50);
}

void benchScrolling(CorvantileAppModel& model) {
    auto panel =
        std::make_unique<PanelContentView>(model, nullptr, nullptr, nullptr, viewEnvironment());
    panel->resize(kPanelSize);
    triggerToFirstFrameMs(model, *panel);
    drain();
    ClipboardHistoryListView& list = panel->historyMenuView().listView();
    CardListContentView& content = list.contentView();
    QWidget* viewport = list.scrollView().viewport();
    content.pool().resetPeak();

    std::vector<double> steps;      // main-thread CPU time
    std::vector<double> wallSteps;  // the same steps on the wall clock
    std::vector<size_t> loadedAfter;
    const qint64 loadedBefore = qint64(model.store().visibleItems().size());
    for (int step = 0; step < 600; ++step) {
        QElapsedTimer wall;
        wall.start();
        const qint64 cpuBefore = threadCpuNs();
        QWheelEvent wheel(QPointF(400, 100), viewport->mapToGlobal(QPointF(400, 100)),
                          QPoint(-40, 0), QPoint(-40, 0), Qt::NoButton, Qt::NoModifier,
                          Qt::ScrollUpdate, false);
        QApplication::sendEvent(viewport, &wheel);
        processUntilIdle();
        steps.push_back(double(threadCpuNs() - cpuBefore) / 1e6);
        wallSteps.push_back(double(wall.nsecsElapsed()) / 1e6);
        loadedAfter.push_back(model.store().visibleItems().size());
        // The next wheel event comes a frame later; pages load meanwhile.
        QThread::msleep(4);
    }
    drain();
    if (qEnvironmentVariableIsSet("PANEL_BENCH_STEPS")) {
        for (size_t i = 0; i < steps.size(); ++i)
            if (steps[i] > 8)
                std::printf("  step %zu: %.2f ms (wall %.2f ms), %zu loaded\n", i, steps[i],
                            wallSteps[i], loadedAfter[i]);
    }
    std::sort(wallSteps.begin(), wallSteps.end());
    std::printf(
        "  on the wall clock (the machine's other load included): median %.3f ms, "
        "p95 %.3f ms, max %.3f ms\n",
        wallSteps[wallSteps.size() / 2],
        wallSteps[size_t(std::ceil(0.95 * double(wallSteps.size()))) - 1], wallSteps.back());
    std::vector<double> sorted = steps;
    std::sort(sorted.begin(), sorted.end());
    const double p95 = sorted[size_t(std::ceil(0.95 * double(sorted.size()))) - 1];
    const qreal side = content.side();
    const qint64 visible = qint64(std::ceil(viewport->width() / (side + 10.0))) + 1;
    std::printf("  scrolled to %d px; card %lld of %zu loaded (%lld before); card side %.0f\n",
                list.scrollView().scrollX(),
                static_cast<long long>(CardListScrollCoordinator::firstVisibleIndexAt(
                    list.scrollView().scrollX(), side)),
                model.store().visibleItems().size(), static_cast<long long>(loadedBefore), side);
    std::printf(
        "wheel step of 40 px, 600 steps, main-thread time: median %.3f ms, p95 %.3f ms "
        "(goal < 8 ms), "
        "max %.3f ms (goal < 16 ms)\n",
        sorted[sorted.size() / 2], p95, sorted.back());
    std::printf("peak card widgets: %d for %lld visible (goal ≤ %lld)\n",
                content.pool().peakWidgetCount(), static_cast<long long>(visible),
                static_cast<long long>(visible + 25));
}

// The slots connected to `signal` of `sender`. QObject::receivers() is
// protected; a member pointer named through a subclass reaches it.
struct ReceiverCount : QObject {
    static int of(const QObject& sender, const QMetaMethod& signal) {
        const auto receivers = &ReceiverCount::receivers;
        const QByteArray code = QByteArray::number(QSIGNAL_CODE) + signal.methodSignature();
        return (sender.*receivers)(code.constData());
    }
};

// Counts the sendings of one signal.
class SignalCount final : public QObject {
    Q_OBJECT

public:
    int count = 0;

public slots:
    void hit() { ++count; }
};

// Records every signal `sender` sends; reach() adds up the slots that each
// sent signal reached (each signal once per sending).
class NoticeRecorder {
public:
    explicit NoticeRecorder(QObject& sender) : m_sender(sender) {
        const QMetaObject* meta = sender.metaObject();
        for (int i = QObject::staticMetaObject.methodCount(); i < meta->methodCount(); ++i) {
            const QMetaMethod method = meta->method(i);
            if (method.methodType() != QMetaMethod::Signal) continue;
            auto counter = std::make_unique<SignalCount>();
            const QMetaMethod hit =
                counter->metaObject()->method(counter->metaObject()->indexOfSlot("hit()"));
            QObject::connect(&sender, method, counter.get(), hit);
            m_counts.emplace(i, std::move(counter));
        }
    }
    void clear() {
        for (auto& [index, counter] : m_counts) counter->count = 0;
    }
    // Slots reached, and the names of the signals sent.
    std::pair<int, QByteArray> reach() const {
        int reached = 0;
        QByteArray names;
        for (const auto& [index, counter] : m_counts) {
            if (counter->count == 0) continue;
            const QMetaMethod method = m_sender.metaObject()->method(index);
            // The counter itself is one of the receivers.
            reached += counter->count * (ReceiverCount::of(m_sender, method) - 1);
            names += (names.isEmpty() ? "" : " ") + method.name();
        }
        return {reached, names};
    }

private:
    QObject& m_sender;
    std::map<int, std::unique_ptr<SignalCount>> m_counts;
};

// Counts the paints of card widgets, and of all other widgets, everywhere.
class PaintTally final : public QObject {
public:
    int cards = 0;
    int others = 0;
    void clear() { cards = others = 0; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            if (qobject_cast<StripCard*>(watched)) {
                ++cards;
            } else {
                ++others;
            }
        }
        return false;
    }
};

void benchNotices(const QString& root) {
    auto store = seededStore(QDir(root).filePath("strip100"), 100);
    Harness harness(QDir(root).filePath("strip100"));
    auto model = harness.create(store, Clock::system());
    drain();
    model->store().loadFirstPage();
    drain();
    auto panel =
        std::make_unique<PanelContentView>(*model, nullptr, nullptr, nullptr, viewEnvironment());
    panel->resize(kPanelSize);
    triggerToFirstFrameMs(*model, *panel);
    drain();
    CardListContentView& content = panel->historyMenuView().listView().contentView();
    const qint64 built = content.builtWindow().count();

    PaintTally paints;
    qApp->installEventFilter(&paints);
    NoticeRecorder notices(*model);
    auto measure = [&](const char* what, const std::function<void()>& change) {
        drain();
        paints.clear();
        notices.clear();
        change();
        processUntilIdle();
        const auto [reached, names] = notices.reach();
        std::printf(
            "%s: %d card%s repainted of %lld built, %d other widgets repainted, %d slot%s reached "
            "(%s)\n",
            what, paints.cards, paints.cards == 1 ? "" : "s", static_cast<long long>(built),
            paints.others, reached, reached == 1 ? "" : "s", names.constData());
    };
    std::printf("  %zu items loaded\n", model->store().visibleItems().size());
    measure("selection moved one card right (goal: 2 cards)", [&] { model->selectNext(); });
    measure("selection moved one card left (goal: 2 cards)", [&] { model->selectPrevious(); });
    measure("preference confirmBeforeDelete (no panel view shows it; goal: 0 slots)",
            [&] { model->setConfirmBeforeDelete(!model->confirmBeforeDelete()); });
    measure("preference cardMenuShortcut (the footer's hints show it)", [&] {
        CorvantileAppModel::CardMenuShortcut shortcut = model->cardMenuShortcut();
        // Command with Option, or with Shift.
        shortcut.modifierFlags = shortcut.modifierFlags == 1572864 ? 1179648 : 1572864;
        model->setCardMenuShortcut(shortcut);
    });
    qApp->removeEventFilter(&paints);
    hidePanel(*model, *panel);
}
}  // namespace

int main(int argc, char** argv) {
    bench::preferOffscreenPlatform();
    QApplication app(argc, argv);
    const QString root = bench::prepareBenchRoot("panel");

    auto store = seededStore(QDir(root).filePath("store"), 100'000);
    Harness harness(root);
    auto model = harness.create(store, Clock::system());
    drain();
    model->store().loadFirstPage();
    drain();
    std::printf("  %zu items loaded of %lld\n", model->store().visibleItems().size(),
                static_cast<long long>(model->store().totalFilteredCount()));

    benchNotices(root);
    benchOpening(*model);
    benchScrolling(*model);
    return 0;
}

#include "PanelBench.moc"
