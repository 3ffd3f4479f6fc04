// Main-thread cost of pasting a card, from the call until the paste is asked
// for (the shell's onPerformPaste), printed as figures:
//   - a 1 KB text card                                             goal <  5 ms
//   - a 4000×3000 image card whose bytes are in its encrypted file  goal < 20 ms
// "Main-thread time" is the time of the call plus the time the main thread
// spends handling events until the paste request, not the time it sits idle
// while a worker reads and decrypts the image file. Printed beside it: the
// wall time until the request.
//
// Run by hand: build/bench/CopyBench
#include "support/BenchStore.h"
#include "support/BusyTime.h"
#include "support/MemoryPasteboard.h"

#include "AppModel/CorvantileAppModel.h"
#include "AppModel/LocalSettings.h"
#include "Models/ClipboardGroup.h"
#include "Models/UUIDv7Generator.h"
#include "Platform/Clock.h"
#include "Platform/LaunchAtLogin.h"
#include "Platform/UserDefaults.h"
#include "Security/EncryptionKeyStore.h"
#include "Services/History/ClipboardHistoryStore.h"
#include "Services/PasteboardService.h"
#include "Services/ThumbnailImageCache.h"
#include "Stores/SQLitePersistence.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QRandomGenerator>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

using namespace corvantile;

namespace {

using bench::busyNsUntil;
using bench::MemoryPasteboard;

// A photo-like picture: smooth colours with a little grain, so that its PNG
// is of a realistic size.
QByteArray photoPng(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    // A fixed seed gives every run the same picture, so the PNG size and the decrypt and decode
    // work stay the same from run to run.
    QRandomGenerator random(42);
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const int grain = int(random.bounded(24));
            // Each channel is a gradient plus a shared grain of 0 to 23, masked to 8 bits. Red at
            // x = 3999 of 4000 is 3999 * 255 / 4000 = 254; with a grain of 23 that is 277, which
            // wraps to 21.
            line[x] = qRgb((x * 255 / width + grain) & 0xff, (y * 255 / height + grain) & 0xff,
                           ((x + y) * 127 / (width + height) + grain) & 0xff);
        }
    }
    // The PNG is encoded straight into memory through a QBuffer, so no file is written.
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

// Fills only the fields both cards share, placing the card in the system temporary group and
// marking it dirty; callers add the content and the duplicate key.
ClipboardItem card(ContentType type, qint64 createdAt) {
    ClipboardItem item;
    item.id = UUIDv7Generator::generate();
    item.userId = bench::benchUser();
    item.contentType = type;
    item.groupId = ClipboardGroup::systemTemporaryId();
    item.createdAt = createdAt;
    item.lastModifiedAt = createdAt;
    item.dirty = 1;
    return item;
}

// Collects one main-thread figure and one wall figure per run, in run order, until print sorts
// them.
struct Figures {
    std::vector<double> mainThreadMs;
    std::vector<double> wallMs;

    void print(const char* what, double goalMs) {
        // Both vectors are sorted in place and on their own, so the median main-thread and median
        // wall figures can come from different runs. The median is element size / 2, which is the
        // fifth of nine.
        for (auto* runs : {&mainThreadMs, &wallMs}) std::sort(runs->begin(), runs->end());
        const size_t mid = mainThreadMs.size() / 2;
        std::printf(
            "%s: main-thread time median %.2f ms, worst %.2f ms (goal < %.0f ms); "
            "wall time to the paste request median %.2f ms\n",
            what, mainThreadMs[mid], mainThreadMs.back(), goalMs, wallMs[mid]);
    }
};

class Bench {
public:
    // Each Bench has its own database, blob folder and defaults file under `folder`.
    explicit Bench(const QString& folder)
        : m_defaults(QDir(folder).filePath("defaults.ini")),
          m_thumbnails([](const QByteArray&) { return std::optional<QImage>(); }) {
        QDir().mkpath(folder);
        m_store = std::make_shared<SQLitePersistence>(QDir(folder).filePath("corvantile.db"),
                                                      QDir(folder).filePath("local_blobs"));
        m_store->ensureSystemTemporaryGroup(bench::benchUser());
        const QString local = LocalSettings::userId;
        // These settings are keyed by LocalSettings::userId, not by the bench user.
        m_store->setSetting("launch_at_login_initialized", "1", local);
        m_store->setSetting("user_defaults_migration_v1_done", "1", local);
        m_store->setSetting("temporary_retention_level", "forever", local);
    }

    // Cards must be added before pasteFirstCard, because the model is created there and loads its
    // first page once.
    void add(const ClipboardItem& item) { m_store->insertItem(item); }

    // Pastes the first card `runs` times; the model is made once the cards
    // are stored.
    Figures pasteFirstCard(int runs) {
        // The continuous clock is a ManualClock that nothing advances.
        CorvantileAppModel::Environment env(Clock::system(), m_continuousClock);
        env.thumbnailImageCache = m_thumbnails;
        env.pasteboard = m_pasteboard;
        env.launchAtLogin = LaunchAtLogin(QStringLiteral("/opt/corvantile/bin/corvantile"));
        auto service = std::make_shared<PasteboardService>(
            m_pasteboard, EncryptionKeyStore::shared(), Clock::system());
        auto model = CorvantileAppModel::create(m_store, nullptr, service, m_defaults,
                                                bench::benchUser(), std::move(env));
        // Waits for the retention task first, so its work stays outside the runs, then loads the
        // page whose first card is selected below.
        busyNsUntil([&] { return !model->hasRetentionTask(); });
        model->store().loadFirstPage();
        Figures figures;
        for (int run = 0; run < runs; ++run) {
            model->setSelectedIndex(0);
            bool pasted = false;
            qint64 pastedAtNs = 0;
            QElapsedTimer timer;
            // The callback is installed before the timer starts. It reads the timer by reference,
            // so pastedAtNs is the wall time from the copy call to the paste request.
            model->onPerformPaste = [&] {
                pasted = true;
                pastedAtNs = timer.nsecsElapsed();
            };
            timer.start();
            model->copySelectedItem();
            const qint64 callNs = timer.nsecsElapsed();
            // The main-thread figure is the call plus the busy time handling events until the
            // request; idle waits on the worker count only in the wall figure.
            const qint64 eventsNs = busyNsUntil([&] { return pasted; });
            figures.mainThreadMs.push_back(double(callNs + eventsNs) / 1e6);
            figures.wallMs.push_back(double(pastedAtNs) / 1e6);
            std::printf(
                "  run %d: main thread %.2f ms (call %.2f ms, events %.2f ms), wall %.2f "
                "ms, %lld bytes on the clipboard\n",
                run + 1, figures.mainThreadMs.back(), double(callNs) / 1e6, double(eventsNs) / 1e6,
                figures.wallMs.back(), static_cast<long long>(clipboardBytes()));
            // Lets events left over from this paste run before the next one starts, outside any
            // measurement.
            QThread::msleep(20);
            QCoreApplication::processEvents();
        }
        // The model is released while the Bench, and so the store and the pasteboard, are still
        // alive.
        model.reset();
        QCoreApplication::processEvents();
        return figures;
    }

private:
    // Sums the byte sizes of every type on the in-memory pasteboard.
    qint64 clipboardBytes() {
        qint64 total = 0;
        for (const QString& type : m_pasteboard->types()) total += m_pasteboard->data(type)->size();
        return total;
    }

    UserDefaults m_defaults;
    ManualClock m_continuousClock;
    ThumbnailImageCache m_thumbnails;
    std::shared_ptr<SQLitePersistence> m_store;
    std::shared_ptr<MemoryPasteboard> m_pasteboard = std::make_shared<MemoryPasteboard>();
};

void benchText(const QString& folder) {
    Bench bench(folder);
    ClipboardItem text = card(ContentType::text, QDateTime::currentMSecsSinceEpoch());
    // The phrase is 50 characters, so 21 copies give 1050, and left(1024) cuts that to exactly
    // 1024 characters.
    text.textContent = QStringLiteral("copied text 0123456789abcdefghijklmnopqrstuvwxyz. ")
                           .repeated(21)
                           .left(1024);
    // Passes std::nullopt because a text card has no image data.
    text.duplicateKey =
        ClipboardItem::computeDuplicateKey(ContentType::text, text.textContent, std::nullopt,
                                           EncryptionKeyStore::shared().duplicateKeyHasher());
    bench.add(text);
    // Nine runs, so the median printed is the fifth smallest.
    bench.pasteFirstCard(9).print("1 KB text card", 5);
}

void benchImage(const QString& folder) {
    Bench bench(folder);
    ClipboardItem image = card(ContentType::image, QDateTime::currentMSecsSinceEpoch());
    image.imageData = photoPng(4000, 3000);
    // The 300 thumbnail is made from the same PNG, so the stored card carries both the full image
    // and its thumbnail.
    image.thumbnailData = ClipboardItem::generateThumbnail(*image.imageData, 300);
    image.originalImageWidth = 4000;
    image.originalImageHeight = 3000;
    image.duplicateKey = QStringLiteral("image:bench");
    // Reports the PNG's size in MiB (1024 * 1024 bytes) before it is stored.
    std::printf("image card: 4000×3000, PNG of %.1f MiB, sealed in its file\n",
                double(image.imageData->size()) / (1024.0 * 1024.0));
    bench.add(image);
    bench.pasteFirstCard(9).print("4000×3000 image card", 20);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // The test key is installed before either Bench creates its store and before any duplicate key
    // is hashed.
    bench::installTestKey();
    const QString root = QDir(bench::workDir().path()).filePath("copy");
    // The login item and the defaults stay inside the scratch folder.
    qputenv("XDG_CONFIG_HOME", QDir(root).filePath("config").toUtf8());

    // Each benchmark gets its own subfolder, so the text and image stores never share a database.
    benchText(QDir(root).filePath("text"));
    benchImage(QDir(root).filePath("image"));
    return 0;
}
