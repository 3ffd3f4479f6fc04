// The GUI thread while a folder import of a few hundred pictures runs: the
// longest time its event loop is held up, with the user opening the panel
// and pasting text cards of another group meanwhile.
//
//   goal: no GUI-thread gap over 16 ms while the import runs
//
// Everything is real: the app model over a SQLite file and its image files,
// the import's own flow (listing, planning, reading and decoding the
// pictures on workers, storing them batch by batch through the one writer),
// the clipboard service over an in-memory clipboard, and the panel's views
// (offscreen). Meanwhile, every `cycleMs`, the panel opens as the status bar
// controller opens it (which runs the temporary group's clean-up and
// recount: the wall clock is moved on 31 s before each opening, so that
// every opening does) and its views are shown and painted; then a text card
// of the group on screen is pasted, in turn by Return (its rich text read on
// a worker first) and by Ctrl+Return (plain text), and the paste closes the
// panel as the controller closes it. A privacy password is set, so every
// paste checks it.
//
// Measured on the GUI thread:
//   - blocked: in each event it handles, the time it was neither running
//     nor waiting for a CPU, that is waiting on a lock, a database
//     connection, a file or a worker; the goal counts this, the program's
//     own holding up of its event loop;
//   - how late a 1 ms timer fires, as it is and less the time the thread
//     waited for a CPU: what a user feels, the machine's load included (the
//     import decodes on every core, and other programs may run);
//   - paste latency: from the key to the paste request, by key.
// The same lateness on an idle thread of its own shows what the machine
// alone does (a loaded host holds a sleeping thread up to some 100 ms now
// and then, whatever runs in it). The same cycles without an import give the
// idle figures beside them.
//
// Run: build/bench/ImportStallBench [pictures] (300 by default)
#include "support/BenchStore.h"
#include "support/FlowDialogs.h"
#include "support/MemoryPasteboard.h"

#include "AppModel/CorvantileAppModel.h"
#include "AppModel/ImportPhase.h"
#include "AppModel/LocalSettings.h"
#include "Models/ClipboardGroup.h"
#include "Models/ClipboardItem.h"
#include "Models/UUIDv7Generator.h"
#include "Platform/Clock.h"
#include "Platform/LaunchAtLogin.h"
#include "Platform/UserDefaults.h"
#include "Security/EncryptionKeyStore.h"
#include "Security/PrivacyPasswordHash.h"
#include "Services/History/ClipboardHistoryStore.h"
#include "Services/PasswordService.h"
#include "Services/PasteboardService.h"
#include "Services/ThumbnailImageCache.h"
#include "Stores/SQLitePersistence.h"
#include "Views/Panel/PanelContentView.h"
#include "Views/Panel/PanelViewEnvironment.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QRandomGenerator>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

using namespace corvantile;

constexpr int defaultPictureCount = 300;
constexpr int cycleMs = 250;
constexpr int pictureWidth = 1600;
constexpr int pictureHeight = 1200;
constexpr int idleCycles = 24;
constexpr double goalMs = 16;
const QString workGroupName = QStringLiteral("工作");
const QString pictureGroupName = QStringLiteral("图片");

// The system clock, moved on by hand: each panel opening comes 31 s after
// the last one for the model, so each runs the temporary group's clean-up.
class SteppedClock final : public Clock {
public:
    qint64 nowMs() const override { return Clock::system().nowMs() + m_offset.load(); }
    TimerId singleShot(qint64 delayMs, QObject* context, std::function<void()> callback) override {
        return Clock::system().singleShot(delayMs, context, std::move(callback));
    }
    void cancel(TimerId id) override { Clock::system().cancel(id); }
    void step(qint64 ms) { m_offset += ms; }

private:
    std::atomic<qint64> m_offset{0};
};

// A photo of `width` × `height` as JPEG: smooth colours with grain, so that
// it is as large, and as slow to decode, as a camera's picture.
QByteArray photoJpeg(int width, int height, quint32 seed) {
    QImage image(width, height, QImage::Format_RGB32);
    QRandomGenerator random(seed);
    const int shift = int(seed % 97);
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const int grain = int(random.bounded(24));
            line[x] =
                qRgb((x * 255 / width + grain + shift) & 0xff, (y * 255 / height + grain) & 0xff,
                     ((x + y) * 127 / (width + height) + grain) & 0xff);
        }
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG", 90);
    return bytes;
}

// The import folder: one subfolder named after the picture group, holding
// `count` pictures; written by several threads, before any measurement.
qint64 writePictures(const QString& folder, int count) {
    QDir().mkpath(folder);
    std::atomic<int> next{0};
    std::atomic<qint64> bytes{0};
    std::vector<std::thread> writers;
    for (unsigned t = 0; t < std::max(2u, std::thread::hardware_concurrency()); ++t) {
        writers.emplace_back([&] {
            for (int i = next++; i < count; i = next++) {
                const QByteArray jpeg = photoJpeg(pictureWidth, pictureHeight, quint32(i + 1));
                QFile file(QDir(folder).filePath(
                    QStringLiteral("照片 %1.jpg").arg(i + 1, 3, 10, QLatin1Char('0'))));
                if (file.open(QIODevice::WriteOnly)) file.write(jpeg);
                bytes += jpeg.size();
            }
        });
    }
    for (auto& writer : writers) writer.join();
    return bytes.load();
}

ClipboardItem textCard(const QString& groupId, int i, qint64 createdAt) {
    ClipboardItem item;
    item.id = UUIDv7Generator::generate();
    item.userId = bench::benchUser();
    item.contentType = ContentType::text;
    item.groupId = groupId;
    item.createdAt = createdAt;
    item.lastModifiedAt = createdAt;
    item.textContent =
        QStringLiteral("第 %1 条 会议纪要 meeting notes, some words ").arg(i).repeated(8);
    // Copied from a word processor: it pastes back with its formatting.
    item.rtfData = QByteArray("{\\rtf1\\ansi{\\fonttbl\\f0\\fswiss Helvetica;}\\f0\\pard ") +
                   item.textContent->toUtf8() + QByteArray("\\par}");
    item.duplicateKey =
        ClipboardItem::computeDuplicateKey(ContentType::text, item.textContent, std::nullopt,
                                           EncryptionKeyStore::shared().duplicateKeyHasher());
    return item;
}

// A returning user's store: some copies in the temporary group, a group of
// text cards the user pastes from, an empty group the pictures go to, and
// a privacy password.
struct Seeded {
    std::shared_ptr<SQLitePersistence> store;
    QString workGroupId;
};

Seeded seedStore(const QString& folder) {
    QDir().mkpath(folder);
    Seeded seeded;
    seeded.store = std::make_shared<SQLitePersistence>(QDir(folder).filePath("corvantile.db"),
                                                       QDir(folder).filePath("local_blobs"));
    SQLitePersistence& store = *seeded.store;
    const QString user = bench::benchUser();
    store.ensureSystemTemporaryGroup(user);
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    qint64 sortOrder = 1;
    for (const QString& name : {workGroupName, pictureGroupName}) {
        ClipboardGroup group;
        group.id = UUIDv7Generator::generate();
        group.userId = user;
        group.name = name;
        group.sortOrder = sortOrder++;
        group.createdAt = now;
        store.insertGroup(group);
        if (name == workGroupName) seeded.workGroupId = group.id;
    }
    std::vector<ClipboardItem> items;
    for (int i = 0; i < 40; ++i) {
        items.push_back(textCard(ClipboardGroup::systemTemporaryId(), i, now - 60'000 + i));
        items.push_back(textCard(seeded.workGroupId, i, now - 60'000 + i));
    }
    store.insertItems(items);
    const QString local = LocalSettings::userId;
    store.setSetting("launch_at_login_initialized", "1", local);
    store.setSetting("user_defaults_migration_v1_done", "1", local);
    store.setSetting(PasswordService::settingKey, PrivacyPasswordHash::make("2468").serialized(),
                     user);
    return seeded;
}

// What the scheduler says of the calling thread: nanoseconds it ran, and
// nanoseconds it was ready to run but waited for a CPU.
class SchedulerTimes {
public:
    SchedulerTimes() : m_fd(::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC)) {}
    ~SchedulerTimes() {
        if (m_fd >= 0) ::close(m_fd);
    }
    SchedulerTimes(const SchedulerTimes&) = delete;
    SchedulerTimes& operator=(const SchedulerTimes&) = delete;

    struct Sample {
        qint64 runNs = 0;
        qint64 readyNs = 0;
    };
    Sample read() const {
        char text[128] = {};
        if (m_fd < 0 || ::pread(m_fd, text, sizeof text - 1, 0) <= 0) return {};
        Sample sample;
        long long run = 0;
        long long ready = 0;
        if (std::sscanf(text, "%lld %lld", &run, &ready) == 2) sample = {run, ready};
        return sample;
    }

private:
    int m_fd;
};

// The longest gaps of one thread against a 1 ms beat.
struct LatenessFigures {
    double longestGapMs = 0;
    double longestOwnGapMs = 0;  // less the waits for a CPU
    int ownGapsOverGoal = 0;
};

// One thread's lateness against a 1 ms beat: how late each beat comes (a
// gap), less the time the thread only waited for a CPU. Fed by the thread
// itself on each beat.
class Lateness {
public:
    void restart() {
        m_longestGapMs = m_longestOwnGapMs = 0;
        m_ownGapsOverGoal = 0;
        m_sinceBeat.start();
        m_atBeat = m_scheduler.read();
    }
    void beat() {
        const double gapMs = double(m_sinceBeat.nsecsElapsed()) / 1e6 - 1.0;
        m_sinceBeat.start();
        const SchedulerTimes::Sample now = m_scheduler.read();
        const double ownMs = gapMs - double(now.readyNs - m_atBeat.readyNs) / 1e6;
        m_atBeat = now;
        m_longestGapMs = std::max(m_longestGapMs, gapMs);
        m_longestOwnGapMs = std::max(m_longestOwnGapMs, ownMs);
        if (ownMs > goalMs) ++m_ownGapsOverGoal;
    }
    LatenessFigures figures() const {
        return {m_longestGapMs, m_longestOwnGapMs, m_ownGapsOverGoal};
    }

private:
    SchedulerTimes m_scheduler;  // of the thread that made this
    QElapsedTimer m_sinceBeat;
    SchedulerTimes::Sample m_atBeat;
    double m_longestGapMs = 0;
    double m_longestOwnGapMs = 0;
    int m_ownGapsOverGoal = 0;
};

// The same lateness on a thread of its own that does nothing but sleep 1 ms
// at a time: what the machine alone (its load, the host under it) does to a
// thread that never waits for anything of ours.
class ControlThread {
public:
    void start() {
        m_stop = false;
        m_thread = std::thread([this] {
            Lateness lateness;
            lateness.restart();
            while (!m_stop.load()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                lateness.beat();
            }
            m_result = lateness.figures();
        });
    }
    LatenessFigures stop() {
        m_stop = true;
        m_thread.join();
        return m_result;
    }

private:
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    LatenessFigures m_result;
};

// The GUI thread: every event it handles (timers, posted calls, a worker's
// result coming back) is timed, outermost only, in wall time and in the time
// it was blocked in it, neither running nor waiting for a CPU: on a lock, a
// database connection, a file or a worker. That is the time the program
// itself keeps its event loop from turning; the goal counts it. Beside it,
// a 1 ms timer's lateness: the gaps a user would feel, the machine's load
// and hiccups included.
class MeasuredApplication final : public QApplication {
public:
    MeasuredApplication(int& argc, char** argv) : QApplication(argc, argv) {
        m_beat.setTimerType(Qt::PreciseTimer);
        m_beat.setInterval(1);
        QObject::connect(&m_beat, &QTimer::timeout, &m_beat, [this] { m_lateness.beat(); });
    }

    void startMeasuring() {
        m_longestEventMs = m_longestBlockedMs = 0;
        m_blockedOverGoal = 0;
        m_blocked.clear();
        m_lateness.restart();
        m_beat.start();
        m_measuring = true;
    }
    void stopMeasuring() {
        m_beat.stop();
        m_measuring = false;
    }

    double longestEventMs() const { return m_longestEventMs; }
    double longestBlockedMs() const { return m_longestBlockedMs; }
    int blockedOverGoal() const { return m_blockedOverGoal; }
    LatenessFigures lateness() const { return m_lateness.figures(); }
    // The longest blocked times of one event, largest first.
    std::vector<double> worstBlocked(size_t n) {
        std::sort(m_blocked.begin(), m_blocked.end(), std::greater<>());
        m_blocked.resize(std::min(n, m_blocked.size()));
        return m_blocked;
    }

    bool notify(QObject* receiver, QEvent* event) override {
        if (!m_measuring || m_depth > 0 || QThread::currentThread() != thread())
            return QApplication::notify(receiver, event);
        ++m_depth;
        QElapsedTimer wall;
        wall.start();
        const SchedulerTimes::Sample before = m_scheduler.read();
        const bool handled = QApplication::notify(receiver, event);
        const SchedulerTimes::Sample after = m_scheduler.read();
        const qint64 wallNs = wall.nsecsElapsed();
        --m_depth;
        const double blockedMs =
            double(wallNs - (after.runNs - before.runNs) - (after.readyNs - before.readyNs)) / 1e6;
        m_longestEventMs = std::max(m_longestEventMs, double(wallNs) / 1e6);
        m_longestBlockedMs = std::max(m_longestBlockedMs, blockedMs);
        if (blockedMs > goalMs) ++m_blockedOverGoal;
        if (blockedMs > 1) m_blocked.push_back(blockedMs);
        return handled;
    }

private:
    SchedulerTimes m_scheduler;  // of the GUI thread
    QTimer m_beat;
    Lateness m_lateness;
    bool m_measuring = false;
    int m_depth = 0;
    double m_longestEventMs = 0;
    double m_longestBlockedMs = 0;
    int m_blockedOverGoal = 0;
    std::vector<double> m_blocked;
};

struct Latencies {
    std::vector<double> byReturn;
    std::vector<double> byCtrlReturn;
};

// Opens the panel and pastes a card every cycleMs, as a user would while
// the import runs; the panel's views are shown and painted in between, and
// each paste closes the panel again.
class PastingUser {
public:
    PastingUser(CorvantileAppModel& model, SteppedClock& clock, QWidget& panel)
        : m_model(model), m_clock(clock), m_panel(panel) {
        m_model.onPerformPaste = [this] { pasted(); };
        m_cycle.setInterval(cycleMs);
        QObject::connect(&m_cycle, &QTimer::timeout, [this] { open(); });
        m_choice.setSingleShot(true);
        m_choice.setInterval(cycleMs / 2);
        QObject::connect(&m_choice, &QTimer::timeout, [this] { choose(); });
    }
    ~PastingUser() { m_model.onPerformPaste = nullptr; }

    void start() {
        m_latencies = {};
        m_cycle.start();
    }
    // Stops choosing; a panel still open closes, a paste still loading is
    // called off.
    void stop() {
        m_cycle.stop();
        m_choice.stop();
        if (m_panel.isVisible()) close();
        m_inFlight = false;
    }
    const Latencies& latencies() const { return m_latencies; }

private:
    // What the status bar controller does on opening the panel; the views
    // paint on the next turns.
    void open() {
        // A paste still waiting for its rich text keeps the panel open.
        if (m_inFlight || m_panel.isVisible()) return;
        m_clock.step(31'000);
        m_model.setSelectedIndex(0);
        m_model.setPanelOpenTick(m_model.panelOpenTick() + 1);
        m_model.onPanelOpened();
        m_model.setIsPanelVisible(true);
        m_panel.show();
        m_choice.start();
    }

    // A card is chosen: Return and Ctrl+Return in turn.
    void choose() {
        const auto count = qint64(m_model.store().visibleItems().size());
        if (count == 0) return;
        const qint64 index = qint64(m_turn) % count;
        m_byReturn = m_turn % 2 == 0;
        ++m_turn;
        m_inFlight = true;
        m_sinceKey.start();
        if (m_byReturn) {
            m_model.pasteItem(index);
        } else {
            m_model.setSelectedIndex(index);
            m_model.copySelectedItemAsPlainText();
        }
    }

    void pasted() {
        const double ms = double(m_sinceKey.nsecsElapsed()) / 1e6;
        (m_byReturn ? m_latencies.byReturn : m_latencies.byCtrlReturn).push_back(ms);
        m_inFlight = false;
        close();
    }

    // What the status bar controller does on closing the panel.
    void close() {
        m_model.setIsPanelVisible(false);
        m_model.cancelPendingPaste();
        m_model.passwordService().lock();
        m_model.setTempRevealItemIds({});
        m_model.schedulePanelCloseDelayedCleanup();
        m_panel.hide();
    }

    CorvantileAppModel& m_model;
    SteppedClock& m_clock;
    QWidget& m_panel;
    QTimer m_cycle;
    QTimer m_choice;
    QElapsedTimer m_sinceKey;
    Latencies m_latencies;
    int m_turn = 0;
    bool m_byReturn = true;
    bool m_inFlight = false;
};

void drain() {
    auto* dispatcher = QAbstractEventDispatcher::instance();
    for (int idle = 0; idle < 50;) {
        QThread::msleep(2);
        idle = dispatcher->processEvents(QEventLoop::AllEvents) ? 0 : idle + 1;
    }
}

// Runs the event loop for `ms`.
void runFor(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

void printLatencies(const char* key, std::vector<double> runs) {
    if (runs.empty()) {
        std::printf("    paste by %-11s none\n", key);
        return;
    }
    std::sort(runs.begin(), runs.end());
    std::printf("    paste by %-11s %3zu pastes, median %7.1f ms, worst %7.1f ms\n", key,
                runs.size(), runs[runs.size() / 2], runs.back());
}

void printFigures(const char* what, MeasuredApplication& app, const LatenessFigures& control,
                  const PastingUser& user) {
    std::printf("  %s:\n", what);
    std::printf(
        "    GUI thread blocked in one event: longest %6.1f ms, %d over %.0f ms   "
        "(goal: none over %.0f ms)\n",
        app.longestBlockedMs(), app.blockedOverGoal(), goalMs, goalMs);
    const std::vector<double> worst = app.worstBlocked(8);
    if (!worst.empty()) {
        std::printf("      longest blocked:");
        for (double ms : worst) std::printf(" %.1f", ms);
        std::printf(" ms\n");
    }
    std::printf("    longest event on the GUI thread %6.1f ms (its wait for a CPU included)\n",
                app.longestEventMs());
    std::printf(
        "    1 ms timer on the GUI thread: longest gap %6.1f ms; less the waits for a CPU "
        "%6.1f ms, %d over %.0f ms\n",
        app.lateness().longestGapMs, app.lateness().longestOwnGapMs, app.lateness().ownGapsOverGoal,
        goalMs);
    std::printf(
        "    the same on an idle thread (the machine alone): longest gap %6.1f ms; less the "
        "waits for a CPU %6.1f ms, %d over %.0f ms\n",
        control.longestGapMs, control.longestOwnGapMs, control.ownGapsOverGoal, goalMs);
    printLatencies("Return", user.latencies().byReturn);
    printLatencies("Ctrl+Return", user.latencies().byCtrlReturn);
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    MeasuredApplication app(argc, argv);
    const int pictureCount =
        argc > 1 ? std::max(1, QString::fromLocal8Bit(argv[1]).toInt()) : defaultPictureCount;
    bench::installTestKey();
    const QString root = QDir(bench::workDir().path()).filePath(QStringLiteral("import-stall"));
    qputenv("XDG_CONFIG_HOME", QDir(root).filePath(QStringLiteral("config")).toUtf8());

    const QString importFolder = QDir(root).filePath(QStringLiteral("import"));
    QElapsedTimer writing;
    writing.start();
    const qint64 pictureBytes =
        writePictures(QDir(importFolder).filePath(pictureGroupName), pictureCount);
    std::printf("import folder: %d pictures of %d×%d (JPEG), %.1f MiB in all, written in %.1f s\n",
                pictureCount, pictureWidth, pictureHeight, double(pictureBytes) / (1024.0 * 1024.0),
                double(writing.elapsed()) / 1000.0);

    Seeded seeded = seedStore(QDir(root).filePath(QStringLiteral("data")));
    SteppedClock clock;
    ManualClock continuousClock;
    UserDefaults defaults(QDir(root).filePath(QStringLiteral("defaults.ini")));
    ThumbnailImageCache thumbnails([](const QByteArray&) { return std::optional<QImage>(); });
    auto pasteboard = std::make_shared<bench::MemoryPasteboard>();
    auto alerts = std::make_shared<bench::LoopEndingAlerts>();
    auto chooser = std::make_shared<bench::FixedFolderChooser>();
    CorvantileAppModel::Environment env(clock, continuousClock);
    env.thumbnailImageCache = thumbnails;
    env.launchAtLogin = LaunchAtLogin(QStringLiteral("/opt/corvantile/bin/corvantile"));
    env.pasteboard = pasteboard;
    env.folderChooser = chooser;
    env.alertPresenter = alerts;
    auto model =
        CorvantileAppModel::create(seeded.store, nullptr,
                                   std::make_shared<PasteboardService>(
                                       pasteboard, EncryptionKeyStore::shared(), Clock::system()),
                                   defaults, bench::benchUser(), env);
    drain();
    // The panel shows the group the user pastes from.
    model->store().switchGroupAsync(seeded.workGroupId);
    drain();

    // The panel's views, as the status bar controller shows them.
    PanelViewEnvironment viewEnvironment;
    viewEnvironment.clock = clock;
    viewEnvironment.isProcessTrusted = [] { return true; };
    auto panel =
        std::make_unique<PanelContentView>(*model, nullptr, nullptr, nullptr, viewEnvironment);
    panel->resize(1920, 360);
    // Pre-warmed as the program pre-warms it at start: its first painting
    // loads the fonts.
    panel->winId();
    panel->grab();
    drain();
    auto user = std::make_unique<PastingUser>(*model, clock, *panel);
    ControlThread control;

    // Idle: the same cycles, nothing else running.
    app.startMeasuring();
    control.start();
    user->start();
    runFor(idleCycles * cycleMs);
    user->stop();
    app.stopMeasuring();
    const LatenessFigures idleControl = control.stop();
    drain();
    std::printf("\n");
    printFigures("idle", app, idleControl, *user);

    // During the import.
    QEventLoop importLoop;
    alerts->loop = &importLoop;
    QElapsedTimer importing;
    app.startMeasuring();
    control.start();
    user->start();
    importing.start();
    model->executeImport(importFolder);
    importLoop.exec();
    const double importMs = double(importing.elapsed());
    user->stop();
    app.stopMeasuring();
    const LatenessFigures importControl = control.stop();
    std::printf("\n  import: %s — %s, %.1f s\n", qPrintable(alerts->last.messageText),
                qPrintable(alerts->last.informativeText), importMs / 1000.0);
    printFigures("during the import", app, importControl, *user);
    drain();
    // The views and the user go before the model they use.
    user.reset();
    panel.reset();
    model.reset();
    drain();
    return 0;
}
