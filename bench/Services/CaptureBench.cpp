// Time the GUI thread spends per captured copy: the tick that notices the new
// change count, starting the read, and the read's return (suppression check
// and delivery). Reading, hashing, decoding and the thumbnail run on workers
// and are not counted; the wall time of a whole capture is shown beside it.
//
// Goals: under 5 ms for 1 KB of text, under 20 ms for a 4000×3000 PNG.
#include "Platform/AppDataFolder.h"
#include "Platform/Clock.h"
#include "Platform/FrontApplication.h"
#include "Platform/Pasteboard.h"
#include "Platform/SecretStore.h"
#include "Security/EncryptionKeyStore.h"
#include "Services/ClipboardMonitor.h"
#include "Services/PasteboardService.h"

#include "support/MemoryPasteboard.h"
#include "support/PhotoPicture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStringDecoder>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <ctime>
#include <mutex>

namespace {

using namespace corvantile;

using bench::MemoryPasteboard;
using bench::photoPng;

double threadCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// One monitor over an in-memory clipboard, with the data key in memory.
struct Capture {
    Capture() : pasteboard(std::make_shared<MemoryPasteboard>()) {
        AppDataFolder::setOverride(folder.path());
        auto secrets = std::make_shared<InMemorySecretStore>();
        SecretStore::setShared(secrets);
        EncryptionKeyStore::setShared(std::make_shared<EncryptionKeyStore>(
            secrets, EncryptionKeyStore::defaultService(), EncryptionKeyStore::defaultAccount(),
            folder.filePath(".key")));
        service = std::make_shared<PasteboardService>(pasteboard, EncryptionKeyStore::shared(),
                                                      Clock::system(),
                                                      std::make_shared<NoFrontApplication>());
        monitor =
            std::make_unique<ClipboardMonitor>(service, pasteboard, pasteboard->changeCount());
        monitor->setOnNewItem([this](const ClipboardItem&) { ++delivered; });
        monitor->start();
    }

    // One copy captured; returns the GUI thread's CPU time in ms and sets
    // the wall time.
    double captureOnce(const QList<Pasteboard::Representation>& content, double* wallMs) {
        pasteboard->copy(content);
        const int before = delivered;
        QElapsedTimer wall;
        wall.start();
        const double cpuStart = threadCpuMs();
        monitor->captureIfNeeded(pasteboard->changeCount());
        while (delivered == before) {
            // Sleeps while the workers run: only work on this thread counts.
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
        const double cpu = threadCpuMs() - cpuStart;
        *wallMs = double(wall.nsecsElapsed()) / 1e6;
        return cpu;
    }

    QTemporaryDir folder;
    std::shared_ptr<MemoryPasteboard> pasteboard;
    std::shared_ptr<PasteboardService> service;
    std::unique_ptr<ClipboardMonitor> monitor;
    int delivered = 0;
};

void run(benchmark::State& state,
         const std::function<QList<Pasteboard::Representation>(int)>& content, double goalMs) {
    Capture capture;
    double cpuTotal = 0, wallTotal = 0, cpuMax = 0;
    int n = 0;
    for (auto _ : state) {
        double wallMs = 0;
        const double cpuMs = capture.captureOnce(content(n), &wallMs);
        state.SetIterationTime(cpuMs / 1e3);
        cpuTotal += cpuMs;
        cpuMax = std::max(cpuMax, cpuMs);
        wallTotal += wallMs;
        ++n;
    }
    state.counters["gui_ms"] = cpuTotal / n;
    state.counters["gui_max_ms"] = cpuMax;
    state.counters["wall_ms"] = wallTotal / n;
    state.SetLabel(QStringLiteral("GUI thread %1 ms per copy (goal < %2 ms)")
                       .arg(cpuTotal / n, 0, 'f', 3)
                       .arg(goalMs)
                       .toStdString());
}

void BM_CaptureText1KB(benchmark::State& state) {
    run(
        state,
        [](int n) {
            // A different text each time, so every copy is a new capture.
            QByteArray text = QByteArray::number(n) + ' ';
            while (text.size() < 1024) text.append("Lorem ipsum dolor sit amet, 剪贴板. ");
            text.truncate(1024);
            return QList<Pasteboard::Representation>{{Pasteboard::plainTextType(), text}};
        },
        5);
}

void BM_CapturePng4000x3000(benchmark::State& state) {
    static const QByteArray png = photoPng(4000, 3000);
    run(
        state,
        [](int) {
            return QList<Pasteboard::Representation>{{Pasteboard::pngType(), png}};
        },
        20);
}

BENCHMARK(BM_CaptureText1KB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(300);
BENCHMARK(BM_CapturePng4000x3000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(8);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
