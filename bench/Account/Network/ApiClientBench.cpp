// Sequential bearer GETs against the fake server on loopback, measured on the
// GUI thread: requests per second, GUI-thread CPU time per request, the
// longest single piece of work the GUI thread did (one event, CPU time) and
// the longest wall-clock gap in which its event loop did not come round (which
// also counts time the thread was not scheduled at all), first alone and then
// while 5 MB answers are being fetched and decoded.
//
//   build/bench/ApiClientBench [requests]

#include "Account/Auth/KeychainStore.h"
#include "Account/Network/APIClient.h"
#include "Platform/Clock.h"
#include "Platform/SecretStore.h"
#include "support/LongestEventApplication.h"

#include "support/FakeServer.h"
#include "support/FakeServerThread.h"
#include "support/RawJsonRecord.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QJsonArray>
#include <QJsonObject>
#include <QThread>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>

using namespace corvantile;
using corvantile::test::FakeServer;
using corvantile::test::FakeServerThread;
using corvantile::test::RawJsonRecord;

namespace {

// Ticks every millisecond on the GUI thread and keeps the longest gap.
class StretchMonitor : public QObject {
public:
    StretchMonitor() {
        m_timer.setInterval(1);
        m_timer.setTimerType(Qt::PreciseTimer);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            m_longestNs = std::max(m_longestNs, now - m_lastNs);
            m_lastNs = now;
        });
    }
    void start() {
        m_longestNs = 0;
        m_clock.start();
        m_lastNs = 0;
        m_timer.start();
    }
    double stop() {
        m_timer.stop();
        return double(m_longestNs) / 1e6;
    }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_lastNs = 0;
    qint64 m_longestNs = 0;
};

struct Figures {
    int requests = 0;
    double seconds = 0;
    double guiMsPerRequest = 0;
    double longestEventMs = 0;
    double longestGapMs = 0;
    int largeAnswers = 0;
};

constexpr qint64 kLargeAnswerLimitBytes = qint64(8) * 1024 * 1024;

QCoro::Task<int> fetchLarge(APIClient& client, const bool& running) {
    int fetched = 0;
    while (running) {
        // Larger than the client takes of an answer on a path like this one.
        const RawJsonRecord answer = co_await client.performRequest<RawJsonRecord>(
            "bench/large", "GET", APIClient::AuthMode::bearer, std::nullopt, {}, false, {},
            kLargeAnswerLimitBytes);
        if (!answer.json.isEmpty()) ++fetched;
        QElapsedTimer t;
        t.start();
        { RawJsonRecord gone = std::move(const_cast<RawJsonRecord&>(answer)); }
        if (t.nsecsElapsed() > 1000000) fprintf(stderr, "free %lld us\n", t.nsecsElapsed() / 1000);
    }
    co_return fetched;
}

QCoro::Task<Figures> run(bench::LongestEventApplication& app, APIClient& client, int requests,
                         bool withLargeAnswers) {
    StretchMonitor monitor;
    bool running = true;
    std::optional<QCoro::Task<int>> large;
    if (withLargeAnswers) large.emplace(fetchLarge(client, running));

    QElapsedTimer wall;
    app.resetLongest();
    monitor.start();
    wall.start();
    const qint64 cpuStart = bench::threadCpuNs();
    for (int i = 0; i < requests; ++i) {
        co_await client.performRequest<RawJsonRecord>("sync/pull?resource=items&since=0&limit=500",
                                                      "GET", APIClient::AuthMode::bearer,
                                                      std::nullopt, {}, false);
    }
    const qint64 cpuNs = bench::threadCpuNs() - cpuStart;
    Figures figures;
    figures.requests = requests;
    figures.seconds = double(wall.nsecsElapsed()) / 1e9;
    figures.guiMsPerRequest = double(cpuNs) / 1e6 / requests;
    figures.longestGapMs = monitor.stop();
    figures.longestEventMs = app.longestCpuMs();
    running = false;
    if (large) figures.largeAnswers = co_await std::move(*large);
    co_return figures;
}

void print(const char* title, const Figures& f) {
    std::printf("%s\n", title);
    std::printf("  requests:                  %d\n", f.requests);
    std::printf("  requests per second:       %.0f\n", f.requests / f.seconds);
    std::printf("  GUI-thread CPU per request:     %.3f ms  (goal < 1 ms)\n", f.guiMsPerRequest);
    std::printf("  longest GUI-thread work (CPU):  %.2f ms  (goal <= 5 ms)\n", f.longestEventMs);
    std::printf("  longest event-loop gap (wall):  %.2f ms  (includes time not scheduled)\n",
                f.longestGapMs);
    if (f.largeAnswers) std::printf("  5 MB answers decoded:      %d\n", f.largeAnswers);
}

// A 5 MB envelope: many pulled rows of text.
QByteArray largeEnvelope() {
    QJsonArray items;
    const QString text(480, u'字');
    for (int i = 0; i < 3500; ++i)
        items.append(QJsonObject{{"item_id", QString::number(i)}, {"text_content", text}});
    return FakeServer::Answer::envelope(0, "ok", QJsonObject{{"items", items}}).body;
}

QCoro::Task<> benchmark(bench::LongestEventApplication& app, APIClient& client, int requests,
                        int& exitCode) {
    co_await run(app, client, 20, false);  // warm up the connections
    const Figures alone = co_await run(app, client, requests, false);
    print("sequential bearer GETs", alone);
    const Figures loaded = co_await run(app, client, requests, true);
    print("sequential bearer GETs while 5 MB answers are decoded", loaded);
    const bool met = alone.guiMsPerRequest < 1.0 && loaded.guiMsPerRequest < 1.0 &&
                     alone.longestEventMs <= 5.0 && loaded.longestEventMs <= 5.0;
    std::printf("goals %s\n", met ? "met" : "NOT met");
    exitCode = met ? 0 : 1;
    QCoreApplication::quit();
}

}  // namespace

int main(int argc, char** argv) {
    bench::LongestEventApplication app(argc, argv);
    const int requests = argc > 1 ? std::max(1, atoi(argv[1])) : 1000;

    // The server runs on its own thread so that its TLS work is not counted
    // as the client's GUI-thread time.
    FakeServerThread serverThread;
    AuthCredentials credentials;
    const QByteArray large = largeEnvelope();
    serverThread.withServer([&](FakeServer& server) {
        const QString userId = server.contract().addAccount("bench@example.com", "pw");
        credentials = server.signedInCredentials(userId, "BENCH-DEVICE");
        server.setAnswer("bench/large", FakeServer::Answer::raw(200, large));
    });

    InMemorySecretStore secrets;
    KeychainStore keychain("com.corvantile.auth", secrets);
    keychain.saveCredentials(credentials);
    std::unique_ptr<APIClient> client = serverThread.server().makeClient(keychain, Clock::system());
    std::printf("5 MB envelope: %.1f MB\n", double(large.size()) / (1024 * 1024));

    int exitCode = 1;
    QCoro::Task<> task = benchmark(app, *client, requests, exitCode);
    app.exec();

    client.reset();
    return exitCode;
}
