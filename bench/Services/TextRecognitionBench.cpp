// How long text recognition takes, in wall-clock and processor time, for the
// picture the tests read: 640 × 240 with two lines, one Chinese and one
// English. Run it on an idle machine and beside a CPU hog (one busy loop per
// core, or more): recognition runs on a worker of ours, and an engine that
// spreads a page over more threads than the machine has free only loses time
// there.
//
//   start      loading an engine with its language models
//   page       one recognition with a kept engine (several rounds)
//   parallel   four recognitions at once, each on its own worker, as four
//              cards read one after another would be
//
// Run: build/bench/TextRecognitionBench [rounds] (5 when none is given).
#include "support/AppModelHarness.h"
#include "support/TextPicture.h"

#include "Services/OCRVisionService.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QThread>

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <future>
#include <vector>

namespace {

using namespace corvantile;

// Processor time of the whole process so far, in milliseconds.
double processorMs() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (double(usage.ru_utime.tv_sec) + double(usage.ru_stime.tv_sec)) * 1000.0 +
           (double(usage.ru_utime.tv_usec) + double(usage.ru_stime.tv_usec)) / 1000.0;
}

// Threads of the process now.
int threadCount() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("Threads:")) return line.mid(8).trimmed().toInt();
    return -1;
}

template <typename Step>
void measure(const char* what, Step step) {
    const double startCpu = processorMs();
    QElapsedTimer wall;
    wall.start();
    step();
    std::printf("%-34s wall %8.0f ms   processor %8.0f ms   threads now %d\n", what,
                double(wall.elapsed()), processorMs() - startCpu, threadCount());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    bench::preferOffscreenPlatform();
    QGuiApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const QByteArray picture =
        test::textPicture({{QStringLiteral("剪贴板历史记录"), QPoint(40, 80)},
                           {QStringLiteral("Hello World 2025"), QPoint(40, 170)}});
    const OCRVisionService service;
    // Every recognition runs on a thread of its own, as on the pool's workers.
    const auto recognizeOnWorker = [&] {
        return std::async(std::launch::async,
                          [&] { return service.recognizeTextBlocking(picture); });
    };

    std::printf("OMP_THREAD_LIMIT=%s, %d processors\n",
                qEnvironmentVariableIsSet("OMP_THREAD_LIMIT")
                    ? qgetenv("OMP_THREAD_LIMIT").constData()
                    : "(unset)",
                QThread::idealThreadCount());
    QString text;
    measure("start (first page, engine loaded)", [&] { text = recognizeOnWorker().get(); });
    if (text != QStringLiteral("剪贴板历史记录\nHello World 2025"))
        std::printf("unexpected reading: %s\n", qPrintable(text));
    for (int i = 0; i < rounds; ++i)
        measure("page (engine kept)", [&] { (void)recognizeOnWorker().get(); });
    measure("parallel (four pages at once)", [&] {
        std::vector<std::future<QString>> pages;
        for (int i = 0; i < 4; ++i) pages.push_back(recognizeOnWorker());
        for (auto& page : pages) (void)page.get();
    });
    OCRVisionService::releaseEngines();
    return 0;
}
