// A burst of 10,000 local item changes (as an import or a long series of
// copies posts them) reaching the sync scheduler: the GUI thread's time for
// the whole burst (the posts, then handling what they left queued until the
// trigger goes out), goal under 20 ms, and the number of triggers the engine
// receives, which must be exactly one, 1.5 s after the last change. Run once
// with the changes posted on the GUI thread and once from a worker thread,
// as the store posts them.
//
// Run by hand: build/bench/SyncSchedulerBench

#include "support/BusyTime.h"

#include "Account/Sync/SyncScheduler.h"
#include "Account/Sync/SyncTriggerReceiving.h"
#include "Platform/Clock.h"
#include "Platform/NotificationCenter.h"
#include "Platform/NotificationNames.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>
#include <memory>
#include <thread>

using namespace corvantile;

namespace {

constexpr int kBurst = 10'000;
constexpr double kGoalMs = 20;

class CountingEngine final : public SyncTriggerReceiving {
public:
    bool enqueue(SyncTrigger trigger) override {
        if (trigger == SyncTrigger::clipboardDidChange) {
            ++enqueues;
            if (!sinceLastPost.isValid()) return true;
            msAfterLastPost = sinceLastPost.elapsed();
        }
        return true;
    }
    void setStateChangeHandler(StateChangeHandler) override {}
    void setSessionNoticeHandler(SessionNoticeHandler) override {}

    int enqueues = 0;
    QElapsedTimer sinceLastPost;
    qint64 msAfterLastPost = -1;
};

struct Figures {
    double postMs = 0;
    double handlingMs = 0;
    int enqueues = 0;
    qint64 msAfterLastPost = -1;
};

Figures burst(bool fromWorker) {
    NotificationCenter center;
    auto engine = std::make_shared<CountingEngine>();
    SyncScheduler::Environment environment(Clock::system(), center);
    SyncScheduler scheduler(engine, {}, std::move(environment));
    scheduler.subscribeSystemNotifications();

    Figures figures;
    QElapsedTimer posting;
    posting.start();
    if (fromWorker) {
        std::thread worker([&center] {
            for (int i = 0; i < kBurst; ++i) center.post(LocalClipboardDidChange{});
        });
        worker.join();
        // The worker's posts cost the GUI thread nothing until it handles them.
        figures.postMs = 0;
    } else {
        for (int i = 0; i < kBurst; ++i) center.post(LocalClipboardDidChange{});
        figures.postMs = double(posting.nsecsElapsed()) / 1e6;
    }
    engine->sinceLastPost.start();

    figures.handlingMs = double(bench::busyNsUntil([&] { return engine->enqueues > 0; })) / 1e6;
    // A while longer: no second trigger may follow.
    QElapsedTimer after;
    after.start();
    bench::busyNsUntil([&] { return after.elapsed() > 2'000; });
    figures.enqueues = engine->enqueues;
    figures.msAfterLastPost = engine->msAfterLastPost;
    return figures;
}

bool report(const char* title, const Figures& figures) {
    const double guiMs = figures.postMs + figures.handlingMs;
    std::printf("%s\n", title);
    std::printf("  posting on the GUI thread:   %.2f ms\n", figures.postMs);
    std::printf("  handling until the trigger:  %.2f ms\n", figures.handlingMs);
    std::printf("  GUI-thread time:             %.2f ms  (goal < %.0f ms)\n", guiMs, kGoalMs);
    std::printf("  triggers enqueued:           %d  (goal exactly 1)\n", figures.enqueues);
    std::printf("  trigger after the last post: %lld ms  (debounce 1500 ms)\n",
                static_cast<long long>(figures.msAfterLastPost));
    return guiMs < kGoalMs && figures.enqueues == 1;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    bool met = report("10,000 item changes posted on the GUI thread", burst(false));
    met = report("10,000 item changes posted from a worker thread", burst(true)) && met;
    std::printf("goals %s\n", met ? "met" : "NOT met");
    return met ? 0 : 1;
}
