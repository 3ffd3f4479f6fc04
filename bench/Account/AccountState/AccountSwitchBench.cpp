// The GUI thread's share of an account switch, and a burst of refused tokens.
//
// First, with 100,000 items stored for the user: the GUI-thread time from the
//    posting of userDidLogin to workspaceDidBecomeReady (the post itself and
//    every event the GUI thread handles until then, not the time it sits
//    idle while workers read the database), and the longest single stretch
//    of that work. Goals: under 30 ms in all, no stretch over 16 ms.
// Then, 100 requests refused with 40100 at the same moment: the wall time until
//    every one has been sent again with the refreshed token and answered,
//    and how many refreshes went out (one is the goal).
//
// Run by hand: build/bench/AccountSwitchBench [switches]

#include "Account/AccountState/AccountStateCoordinator.h"
#include "Account/AccountState/AccountSwitchHandling.h"
#include "Account/AccountState/WorkspaceState.h"
#include "Account/Auth/AuthServicing.h"
#include "Account/Auth/KeychainStore.h"
#include "Account/Auth/StoredSession.h"
#include "Account/Auth/TokenRefresher.h"
#include "Account/Network/APIClient.h"
#include "Models/ClipboardGroup.h"
#include "Models/ClipboardItem.h"
#include "Models/UUIDv7Generator.h"
#include "Platform/Clock.h"
#include "Platform/NotificationCenter.h"
#include "Platform/NotificationNames.h"
#include "Platform/UserDefaults.h"
#include "Services/FullImageCache.h"
#include "Services/History/ClipboardHistoryStore.h"
#include "Services/ThumbnailImageCache.h"
#include "Stores/SQLitePersistence.h"

#include "support/BenchStore.h"
#include "support/CountingRefresher.h"
#include "support/FakeServer.h"
#include "support/FakeServerThread.h"
#include "support/RawJsonRecord.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QThread>

#include <QCoro/QCoroTask>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>
#include <vector>

using namespace corvantile;
using corvantile::test::CountingRefresher;
using corvantile::test::FakeServer;
using corvantile::test::FakeServerThread;
using corvantile::test::RawJsonRecord;

namespace {

constexpr int historySize = 100'000;
constexpr int refusedRequests = 100;

// Returns only the CPU time the calling thread has used, in nanoseconds (seconds scaled by 1e9
// plus the nanosecond part). Time the thread spends blocked or not scheduled is left out, unlike a
// QElapsedTimer.
qint64 threadCpuNs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// One piece of GUI-thread work: its wall time (which also counts time the
// thread was not scheduled, on a busy machine) and its CPU time.
struct Span {
    qint64 wallNs = 0;
    qint64 cpuNs = 0;
};

// Starts both clocks when it is constructed and has no reset. Each call to elapsed() measures from
// construction, so a fresh timer is needed for each span.
class SpanTimer {
public:
    SpanTimer() : m_cpuStart(threadCpuNs()) { m_wall.start(); }
    Span elapsed() const { return {m_wall.nsecsElapsed(), threadCpuNs() - m_cpuStart}; }

private:
    QElapsedTimer m_wall;
    qint64 m_cpuStart;
};

// Adds up, and keeps the longest of, the events the GUI thread handles
// while measuring (outermost only).
class TimedApplication final : public QCoreApplication {
public:
    using QCoreApplication::QCoreApplication;

    // Times only top-level events delivered on the application's own thread while measuring is on.
    // Events dispatched inside another handler (for example by a nested processEvents) run with
    // m_depth above zero, so they are counted once, as part of the outer event.
    bool notify(QObject* receiver, QEvent* event) override {
        if (!m_measuring || m_depth > 0 || QThread::currentThread() != thread())
            return QCoreApplication::notify(receiver, event);
        // Incremented before the base notify runs, so any nested notify on this thread sees the
        // depth and passes straight through.
        ++m_depth;
        const SpanTimer timer;
        const bool handled = QCoreApplication::notify(receiver, event);
        record(timer.elapsed());
        --m_depth;
        return handled;
    }

    // Clears the totals so that each switch starts from zero. record() does not check m_measuring,
    // so this reset is what separates one run's figures from the next.
    void startMeasuring() {
        m_busy = {};
        m_longest = {};
        m_measuring = true;
    }
    void stopMeasuring() { m_measuring = false; }
    // Work done outside an event (a synchronous call) counts the same way.
    void record(const Span& span) {
        m_busy.wallNs += span.wallNs;
        m_busy.cpuNs += span.cpuNs;
        // The wall and CPU maxima are kept separately, so the longest wall span and the longest
        // CPU span may come from different events.
        m_longest.wallNs = std::max(m_longest.wallNs, span.wallNs);
        m_longest.cpuNs = std::max(m_longest.cpuNs, span.cpuNs);
    }
    const Span& busy() const { return m_busy; }
    const Span& longest() const { return m_longest; }

private:
    bool m_measuring = false;
    int m_depth = 0;
    Span m_busy;
    Span m_longest;
};

// The signed-in user is whatever userId holds at the time, so the benchmark signs in and out by
// setting or resetting it.
class SignedInAs final : public AuthServicing {
public:
    std::optional<QString> signedInUserId() const override { return userId; }
    QString pasteDisabledReason() const override { return {}; }
    std::optional<QString> bootstrapKeychainErrorCode() const override { return std::nullopt; }
    std::optional<QString> userId;
};

// Every switch hook does nothing, so no UI-model work is counted in the switch figures.
class QuietModel final : public AccountSwitchHandling {
public:
    void resetTransientStateForAccountSwitch() override {}
    void showToast(const QString&, double) override {}
    void cancelRetentionTask() override {}
};

// Item i is stamped start + i seconds, where start is historySize seconds before now. With 100,000
// items the first is about 100,000 s old and the last is 1 s old. Items are only inserted in full
// batches of 5000: twenty batches here.
void seed(SQLitePersistence& persistence) {
    const qint64 start = QDateTime::currentMSecsSinceEpoch() - qint64(historySize) * 1000;
    std::vector<ClipboardItem> batch;
    for (int i = 0; i < historySize; ++i) {
        batch.push_back(
            bench::historyItem(UUIDv7Generator::generate(), i, start + qint64(i) * 1000));
        if (batch.size() == 5000) {
            persistence.insertItems(batch);
            batch.clear();
        }
    }
    persistence.ensureSystemTemporaryGroup(bench::benchUser());
}

// Checks done first, so a condition that already holds returns at once. Otherwise it sleeps in the
// event loop for up to 50 ms at a time. Idle waiting is not an event, so TimedApplication does not
// count it.
void waitUntil(const std::function<bool()>& done) {
    while (!done()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
}

struct SwitchFigures {
    std::vector<double> busyCpuMs, busyWallMs;
    std::vector<double> longestCpuMs, longestWallMs;
};

// Runs switches + 1 sign-in/sign-out cycles and drops the first as warm-up. The default of 10
// gives 11 cycles and 10 samples in each vector.
void measureSwitches(TimedApplication& app, int switches, SwitchFigures& figures) {
    bench::installTestKey();
    const QString path = bench::workDir().filePath(QStringLiteral("switch.db"));
    auto persistence = std::make_shared<SQLitePersistence>(
        path, bench::workDir().filePath(QStringLiteral("local_blobs")));
    QElapsedTimer seeding;
    seeding.start();
    seed(*persistence);
    std::printf("seeded %d items in %.1f s\n", historySize, double(seeding.elapsed()) / 1000);

    ClipboardHistoryStore store(persistence, QString(), 100000, true,
                                TemporaryRetentionLevel::forever_(), ThumbnailImageCache::shared(),
                                Clock::system());
    auto auth = std::make_shared<SignedInAs>();
    auto workspace = std::make_shared<WorkspaceState>();
    QuietModel model;
    AccountCoordinatorContext context;
    context.store = &store;
    context.authService = auth;
    context.workspaceState = workspace;
    // The context reaches the model through this lambda. model is declared before the coordinator,
    // so it outlives it.
    context.model = [&model]() -> AccountSwitchHandling* { return &model; };
    AccountStateCoordinator coordinator(std::move(context), FullImageCache::shared(),
                                        ThumbnailImageCache::shared());
    coordinator.start();

    bool ready = false;
    auto& center = NotificationCenter::defaultCenter();
    // The observer writes to the local ready by reference, so it is removed at the end, before
    // ready goes out of scope.
    const auto token = center.addObserver(NotificationName::workspaceDidBecomeReady,
                                          [&](const Notification&) { ready = true; });

    for (int run = 0; run < switches + 1; ++run) {  // the first one warms up
        ready = false;
        // Set before posting, so any handler that asks the auth service during sign-in sees the
        // benchmark user.
        auth->userId = bench::benchUser();
        app.startMeasuring();
        const SpanTimer post;
        center.post(NotificationName::userDidLogin, {{"userId", bench::benchUser()}});
        // Observers may run synchronously inside post, outside any event that notify sees. This
        // adds that time explicitly.
        app.record(post.elapsed());
        waitUntil([&] { return ready; });
        app.stopMeasuring();
        if (run > 0) {
            figures.busyCpuMs.push_back(double(app.busy().cpuNs) / 1e6);
            figures.busyWallMs.push_back(double(app.busy().wallNs) / 1e6);
            figures.longestCpuMs.push_back(double(app.longest().cpuNs) / 1e6);
            figures.longestWallMs.push_back(double(app.longest().wallNs) / 1e6);
        }

        // Sign-out happens with measuring off. The cycle waits until the store has dropped its
        // user, then drains five rounds of pending events, so leftovers from the logout are not
        // delivered inside the next measured run.
        auth->userId.reset();
        center.post(NotificationName::userDidLogout, {{"reason", "userInitiated"}});
        waitUntil([&] { return store.userId().isEmpty(); });
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    }
    center.removeObserver(token);
}

// ---------------------------------------------------------------- refused tokens

QCoro::Task<> sendRefused(APIClient& client, int& answered) {
    co_await client.performRequest<RawJsonRecord>("bench/probe", "GET", APIClient::AuthMode::bearer,
                                                  std::nullopt, {}, true);
    // Counts finished requests. The benchmark waits for this count to reach refusedRequests.
    ++answered;
}

struct RefusalFigures {
    double wallMs = 0;
    int refreshes = 0;
    int askedForRefresh = 0;
    int answered = 0;
};

RefusalFigures measureRefusals() {
    // The server runs on its own thread, as a server would run elsewhere.
    FakeServerThread serverThread;
    AuthCredentials credentials;
    serverThread.withServer([&](FakeServer& server) {
        const QString userId = server.contract().addAccount("bench@example.com", "pw");
        credentials = server.signedInCredentials(userId, "BENCH-DEVICE");
        // Queues one 401 refusal per request. setAnswer below supplies the success answer for the
        // requests sent again after the refresh.
        for (int i = 0; i < refusedRequests; ++i)
            server.enqueue("bench/probe", FakeServer::Answer::envelope(40100, "refused", {}, 401));
        server.setAnswer("bench/probe",
                         FakeServer::Answer::envelope(0, "ok", QJsonObject{{"n", 1}}));
    });

    InMemorySecretStore secrets;
    KeychainStore keychain("com.corvantile.auth", secrets);
    keychain.saveCredentials(credentials);
    UserDefaults defaults(bench::workDir().filePath(QStringLiteral("defaults.ini")));
    std::unique_ptr<APIClient> client = serverThread.server().makeClient(keychain, Clock::system());
    auto session = std::make_shared<StoredSession>(keychain, defaults);
    TokenRefresher refresher(*client, session, Clock::system());
    CountingRefresher counting(refresher);
    // counting lives on the stack. The empty deleter stops the shared_ptr from deleting it.
    client->setRefresher(std::shared_ptr<TokenRefreshing>(&counting, [](TokenRefreshing*) {}));

    RefusalFigures figures;
    QElapsedTimer wall;
    wall.start();
    // All 100 tasks are started before any waiting, so their refusals arrive together. The vector
    // keeps every coroutine alive until all have been answered.
    std::vector<QCoro::Task<>> requests;
    for (int i = 0; i < refusedRequests; ++i)
        requests.push_back(sendRefused(*client, figures.answered));
    waitUntil([&] { return figures.answered == refusedRequests; });
    figures.wallMs = double(wall.nsecsElapsed()) / 1e6;
    // askedForRefresh counts how often the client called the refresher. refreshes counts the
    // refresh requests the server actually received, so a gap between them shows calls that were
    // joined into one refresh.
    figures.askedForRefresh = counting.calls;
    serverThread.withServer([&](FakeServer& server) {
        figures.refreshes = int(server.requests("auth/refresh").size());
    });

    // The refresher and session refer to *client. Dropping the refresher and then destroying the
    // client here, while counting and refresher still exist, avoids the client outliving the
    // objects it points to.
    client->setRefresher(nullptr);
    client.reset();
    return figures;
}

// Sorts a copy. With an even count it picks the upper middle value: 10 values give index 5, the
// sixth smallest. Callers always pass at least one value, because switches is at least 1.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double worst(const std::vector<double>& values) {
    return *std::max_element(values.begin(), values.end());
}

void printLine(const char* what, const std::vector<double>& values, const char* goal) {
    std::printf("  %-30s median %6.2f ms, worst %6.2f ms  %s\n", what, median(values),
                worst(values), goal);
}

}  // namespace

int main(int argc, char** argv) {
    TimedApplication app(argc, argv);
    // A missing argument gives 10 switches. Zero, a negative number or text gives 1, because atoi
    // returns 0 for text and std::max raises it to 1.
    const int switches = argc > 1 ? std::max(1, atoi(argv[1])) : 10;

    SwitchFigures f;
    measureSwitches(app, switches, f);
    std::printf("sign-in to workspace ready, %d items, %d switches\n", historySize, switches);
    printLine("GUI-thread CPU time:", f.busyCpuMs, "(goal < 30 ms)");
    printLine("longest stretch, CPU:", f.longestCpuMs, "(goal <= 16 ms)");
    printLine("GUI-thread wall time:", f.busyWallMs, "(also counts time not scheduled)");
    printLine("longest stretch, wall:", f.longestWallMs, "");

    const RefusalFigures refusals = measureRefusals();
    std::printf("%d requests refused with 40100 at once\n", refusedRequests);
    std::printf("  all resent and answered in: %.1f ms\n", refusals.wallMs);
    std::printf("  asked for a refresh:        %d\n", refusals.askedForRefresh);
    std::printf("  POST auth/refresh sent:     %d  (goal 1)\n", refusals.refreshes);

    // The goals use the worst switch rather than the median, and only the CPU figures. The wall
    // figures are printed for information. The exit code is 0 only when every goal is met.
    const bool met = worst(f.busyCpuMs) < 30 && worst(f.longestCpuMs) <= 16 &&
                     refusals.refreshes == 1 && refusals.answered == refusedRequests;
    std::printf("goals %s\n", met ? "met" : "NOT met");
    return met ? 0 : 1;
}
