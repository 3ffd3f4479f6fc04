// Peak memory of handling what others hand the program: thumbnails pulled
// from another device, and folders given to the import. Each figure is the
// growth of the process's peak resident memory (VmHWM) over what it held
// when the step began, and what it still holds once the step ended.
//
//   pulled-thumbnails  ten pulled image items whose thumbnail is a small PNG
//                      declaring 5600×5600, made into local items and their
//                      thumbnails pre-decoded as the first page does; then
//                      the same PNG pre-decoded as if an older build had
//                      stored it
//   import-large-text  a folder holding one 400 MB ".txt", imported through
//                      the app model as the settings window starts it
//   import-many        a folder of 600 texts of 1 MB and 200 pictures of
//                      about 1 MB in four new groups, imported the same way
//   capture-declared   a clipboard offer of 87 KB of PNG declaring 6000×5000
//                      (30 megapixels) made into an item, as the monitor's
//                      worker does; beside it, a real 4000×3000 picture
//   import-screens     a folder of 64 GIFs of 35 bytes, each one pixel on a
//                      screen of 5790×5790 (decoded on the whole screen, 134
//                      MB), imported into a new group through the app model
//   hover-preview      the hover preview of 80 pictures of 3840×2160 in a
//                      row, each decoded through the process-wide full-size
//                      image cache as the preview asks for it
//   capture-crafted    clipboard offers of pictures whose decoders would
//                      hold far more than their pixels: a PNG of one pixel
//                      with 24 text chunks inflating to 8 MB each, a TIFF of
//                      5792×5792 stored as one tile, a lossless WebP of 64
//                      MiB, JPEGs of 900 colour profile segments and of 900
//                      comments of 64 KB, and a BMP stored top-down; with
//                      what the reader says each read allocates (a TIFF of
//                      4992×4992 stored as one tile besides, which is read)
//
// Run: build/bench/OutsideInputMemoryBench [scenario…] (all when none is named).
// The figures are the process's: for figures of one scenario alone, run it
// alone, since what an earlier one left to the allocator shifts the next.
#include "support/AppModelHarness.h"
#include "support/FlowDialogs.h"

#include "AppModel/AlertPresenting.h"
#include "AppModel/CorvantileAppModel.h"
#include "AppModel/FolderChoosing.h"
#include "AppModel/ModalAlert.h"
#include "Models/Json/JsonText.h"
#include "Models/Sync/ItemRecordDTO.h"
#include "Models/ThumbnailBounds.h"
#include "Platform/BoundedImageReader.h"
#include "Platform/FrontApplication.h"
#include "Security/EncryptionKeyStore.h"
#include "Services/FullImageCache.h"
#include "Services/PasteboardService.h"
#include "Services/ThumbnailImageCache.h"
#include "support/HostilePictures.h"
#include "support/MemoryPasteboard.h"
#include "support/PeakMemory.h"
#include "support/PhotoPicture.h"

#include <QBuffer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>

#include <QElapsedTimer>

#include <QCoro/QCoroTask>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>

namespace {

using namespace corvantile;

// Runs `step` and prints how far the peak rose above the resident memory at
// its start, and what stayed resident after it; returns the rise, in bytes.
qint64 measure(const char* what, const std::function<void()>& step) {
    (void)test::peak_memory::startNewPeak();
    const test::peak_memory::Resident before = test::peak_memory::resident();
    step();
    const test::peak_memory::Resident after = test::peak_memory::resident();
    constexpr double kMb = 1024.0 * 1024.0;
    std::printf("%-62s peak +%7.1f MB, resident after +%7.1f MB\n", what,
                double(after.peak - before.now) / kMb, double(after.now - before.now) / kMb);
    return after.peak - before.now;
}

// What the reader says a capture's read of `bytes` allocates: the whole
// picture where it fits, its thumbnail's read otherwise; nothing when the
// picture is refused.
std::optional<qint64> statedCaptureBytes(const QByteArray& bytes) {
    BoundedImageReader reader(bytes);
    if (!reader.isReadable()) return std::nullopt;
    if (reader.fitsWhole()) return reader.wholeReadBytes();
    const std::optional<QSize> thumbnail =
        BoundedImageReader::fittingSize(reader.shownSize(), ThumbnailBounds::maxEdge);
    if (!thumbnail) return std::nullopt;
    return reader.scaledReadBytes(*thumbnail);
}

// A PNG of width × height black RGB pixels, its rows compressed as tightly
// as zlib can: 5600×5600 takes about 90 KB.
QByteArray blackPng(quint32 width, quint32 height) {
    auto be32 = [](quint32 v) {
        const char bytes[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
        return QByteArray(bytes, 4);
    };
    auto chunk = [&](const char* type, const QByteArray& data) {
        const QByteArray body = QByteArray(type) + data;
        // PNG's CRC-32 (zlib's), bit by bit: the chunks are few and small.
        quint32 c = 0xFFFFFFFFu;
        for (char b : body) {
            c ^= quint8(b);
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        }
        return be32(quint32(data.size())) + body + be32(c ^ 0xFFFFFFFFu);
    };
    QByteArray zlib;
    {
        const QByteArray raw(qsizetype(height) * (1 + qsizetype(width) * 3), '\0');
        zlib = qCompress(raw, 9).mid(4);  // qCompress puts the length in front
    }
    QByteArray ihdr = be32(width) + be32(height);
    ihdr.append(char(8)).append(char(2)).append(char(0)).append(char(0)).append(char(0));
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) + chunk("IDAT", zlib) +
           chunk("IEND", {});
}

void pulledThumbnails() {
    const QByteArray png = blackPng(5600, 5600);
    std::printf("thumbnail PNG: %lld bytes declaring 5600x5600\n", qlonglong(png.size()));
    const QString base64 = QString::fromLatin1(png.toBase64());

    measure("ten pulled items, first page's thumbnails pre-decoded", [&] {
        QList<ThumbnailImageCache::Thumbnail> thumbnails;
        for (int i = 0; i < 10; ++i) {
            ItemRecordDTO record;
            record.itemId = QStringLiteral("pulled-%1").arg(i);
            record.userId = QStringLiteral("other-device-user");
            record.groupId = QStringLiteral("temporary");
            record.contentType = QStringLiteral("image");
            record.thumbnailB64 = JsonText(base64);
            record.lastModifiedAt = 1700000000000 + i;
            record.version = i + 1;
            const ClipboardItem item = record.toLocalItem(bench::benchUser());
            if (item.thumbnailData && !item.thumbnailData->isEmpty())
                thumbnails.append({item.id, *item.thumbnailData});
        }
        std::printf("  thumbnails kept from the pull: %lld\n", qlonglong(thumbnails.size()));
        const int stored = QCoro::waitFor(ThumbnailImageCache::shared().predecode(thumbnails, 4));
        std::printf("  decoded into the cache: %d\n", stored);
    });
    ThumbnailImageCache::shared().invalidateAll();

    measure("the same PNG stored by an older build, ten pre-decoded", [&] {
        QList<ThumbnailImageCache::Thumbnail> thumbnails;
        for (int i = 0; i < 10; ++i) thumbnails.append({QStringLiteral("stored-%1").arg(i), png});
        const int stored = QCoro::waitFor(ThumbnailImageCache::shared().predecode(thumbnails, 4));
        std::printf("  decoded into the cache: %d\n", stored);
    });
    ThumbnailImageCache::shared().invalidateAll();
}

void importFolder(const char* what, const QString& scratch, const QString& folder) {
    const QString storeFolder = QDir(scratch).filePath(QStringLiteral("store-") + what);
    QDir().mkpath(storeFolder);
    auto store = std::make_shared<SQLitePersistence>(QDir(storeFolder).filePath("corvantile.db"),
                                                     QDir(storeFolder).filePath("local_blobs"));
    const QString local = LocalSettings::userId;
    store->setSetting("launch_at_login_initialized", "1", local);
    store->setSetting("user_defaults_migration_v1_done", "1", local);
    store->setSetting("temporary_retention_level", "forever", local);
    store->ensureSystemTemporaryGroup(bench::benchUser());

    ManualClock clock;
    bench::Harness harness(storeFolder);
    CorvantileAppModel::Environment env = harness.environment(clock);
    auto alerts = std::make_shared<bench::LoopEndingAlerts>();
    env.alertPresenter = alerts;
    env.folderChooser = std::make_shared<bench::FixedFolderChooser>();
    std::unique_ptr<CorvantileAppModel> model =
        CorvantileAppModel::create(store, nullptr, std::make_shared<bench::IdlePasteboardService>(),
                                   harness.defaults, bench::benchUser(), env);
    bench::drain();

    QEventLoop loop;
    alerts->loop = &loop;
    QString toast;
    QObject::connect(model.get(), &CorvantileAppModel::toastMessageChanged, &loop, [&] {
        if (model->toastMessage()) {
            toast = *model->toastMessage();
            loop.quit();
        }
    });
    measure(what, [&] {
        QTimer::singleShot(0, &loop, [&] { model->executeImport(folder); });
        loop.exec();
        bench::drain();
    });
    std::printf("  ended with: %s\n",
                qPrintable(alerts->last.informativeText.isEmpty() ? QStringLiteral("toast ") + toast
                                                                  : alerts->last.informativeText));
    model.reset();
    bench::drain();
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly)) file.write(bytes);
}

void importLargeText(const QString& scratch) {
    const QString folder = QDir(scratch).filePath(QStringLiteral("large-text"));
    const QString path = folder + QStringLiteral("/临时/big.txt");
    QDir().mkpath(QFileInfo(path).absolutePath());
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly)) return;
        QByteArray line(79, 'x');
        line.append('\n');
        const QByteArray block = line.repeated(1 << 14);  // 1.25 MiB
        while (file.size() < 400LL * 1000 * 1000) file.write(block);
    }
    writeFile(folder + QStringLiteral("/临时/small.txt"), "a small note");
    importFolder("import-large-text: a 400 MB .txt and a small one", scratch, folder);
}

void importMany(const QString& scratch) {
    const QString folder = QDir(scratch).filePath(QStringLiteral("many"));
    QByteArray text;
    {
        QByteArray line(79, 't');
        line.append('\n');
        text = line.repeated(13108);  // about 1 MB
    }
    QByteArray picture;
    {
        QImage image(590, 590, QImage::Format_RGB888);
        QRandomGenerator random(7);
        for (int y = 0; y < image.height(); ++y) {
            uchar* row = image.scanLine(y);
            for (int x = 0; x < image.width() * 3; ++x) row[x] = uchar(random.bounded(256));
        }
        QBuffer buffer(&picture);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
    }
    for (int i = 0; i < 800; ++i) {
        const QString group = QStringLiteral("Group %1").arg(i % 4);
        if (i % 4 == 3)
            writeFile(QStringLiteral("%1/%2/picture-%3.png").arg(folder, group).arg(i), picture);
        else
            writeFile(QStringLiteral("%1/%2/text-%3.txt").arg(folder, group).arg(i), text);
    }
    importFolder("import-many: 600 texts of 1 MB, 200 pictures of 1 MB", scratch, folder);
}

void captureDeclared() {
    // The data key prepareBenchRoot() installed.
    auto pasteboard = std::make_shared<bench::MemoryPasteboard>();
    PasteboardService service(pasteboard, EncryptionKeyStore::shared(), Clock::system(),
                              std::make_shared<NoFrontApplication>());

    const QByteArray photo = bench::photoPng(4000, 3000);
    const struct {
        const char* what;
        QByteArray bytes;
    } offers[] = {
        {"capture of 87 KB of PNG declaring 6000x5000", blackPng(6000, 5000)},
        {"capture of a 4000x3000 picture", photo},
    };
    for (const auto& offer : offers) {
        pasteboard->copy({{QStringLiteral("image/png"), offer.bytes}});
        QElapsedTimer wall;
        std::optional<ClipboardItem> item;
        measure(offer.what, [&] {
            wall.start();
            item = service.makeClipboardItem();
        });
        std::printf("  %lld bytes, %.0f ms, item %s, thumbnail %s\n", qlonglong(offer.bytes.size()),
                    double(wall.nsecsElapsed()) / 1e6, item ? "made" : "none",
                    item && item->thumbnailData ? "made" : "none");
    }
}

void captureCrafted() {
    auto pasteboard = std::make_shared<bench::MemoryPasteboard>();
    PasteboardService service(pasteboard, EncryptionKeyStore::shared(), Clock::system(),
                              std::make_shared<NoFrontApplication>());
    QImage picture(640, 480, QImage::Format_RGB32);
    picture.fill(QColor(30, 120, 200));
    const struct {
        const char* what;
        const char* type;
        std::function<QByteArray()> bytes;
    } offers[] = {
        {"capture of a PNG of one pixel with 24 text chunks of 8 MB", "image/png",
         [] { return test::hostile::pngWithInflatingTexts(); }},
        {"capture of a TIFF of 5792x5792 stored as one tile", "image/tiff",
         [] { return test::hostile::tiffInOneTile(5792, 5792); }},
        {"capture of a TIFF of 4992x4992 stored as one tile", "image/tiff",
         [] { return test::hostile::tiffInOneTile(4992, 4992); }},
        {"capture of a lossless WebP of 64 MiB", "image/webp",
         [] { return test::hostile::losslessWebpWithExtra(512, qint64(64) << 20); }},
        {"capture of a JPEG of 900 colour profile segments of 64 KB", "image/jpeg",
         [] { return test::hostile::jpegWithSegments(0xE2, 900, 65531); }},
        {"capture of a JPEG of 900 comments of 64 KB", "image/jpeg",
         [] { return test::hostile::jpegWithSegments(0xFE, 900, 65531); }},
        {"capture of a BMP of 640x480 stored top-down", "image/bmp",
         [&] { return test::hostile::bmpTopDown(picture); }},
    };
    for (const auto& offer : offers) {
        const QByteArray bytes = offer.bytes();
        // Read before the step, so the header's own read is not counted twice.
        const std::optional<qint64> stated = statedCaptureBytes(bytes);
        pasteboard->copy({{QString::fromLatin1(offer.type), bytes}});
        QElapsedTimer wall;
        std::optional<ClipboardItem> item;
        const qint64 peak = measure(offer.what, [&] {
            wall.start();
            item = service.makeClipboardItem();
        });
        std::printf("  %lld bytes, %.0f ms, item %s, %lldx%lld, thumbnail %s\n",
                    qlonglong(bytes.size()), double(wall.nsecsElapsed()) / 1e6,
                    item ? "made" : "none",
                    qlonglong(item ? item->originalImageWidth.value_or(0) : 0),
                    qlonglong(item ? item->originalImageHeight.value_or(0) : 0),
                    item && item->thumbnailData ? "made" : "none");
        if (!stated) {
            std::printf("  refused by its header\n");
        } else if (*stated > BoundedImageReader::decodeBudget()) {
            std::printf("  stated %.1f MB, over the budget: not decoded\n",
                        double(*stated) / (1 << 20));
        } else {
            std::printf("  stated %.1f MB (%lld bytes), peak %.2f times the stated\n",
                        double(*stated) / (1 << 20), qlonglong(*stated),
                        double(peak) / double(std::max<qint64>(*stated, 1)));
        }
    }
}

void importScreens(const QString& scratch) {
    const QString folder = QDir(scratch).filePath(QStringLiteral("screens"));
    const QByteArray gif = test::hostile::gifOnScreen(5790, 5790);
    for (int i = 0; i < 64; ++i)
        writeFile(QStringLiteral("%1/Screens/screen-%2.gif").arg(folder).arg(i), gif);
    importFolder("import-screens: 64 GIFs of one pixel on 5790x5790", scratch, folder);
}

QCoro::Task<std::optional<FullImageData>> storedPicture(QByteArray bytes) {
    co_return FullImageData{std::move(bytes), std::nullopt};
}

void hoverPreview() {
    const QByteArray picture = bench::photoPng(3840, 2160);
    int shown = 0;
    measure("hover preview of 80 pictures of 3840x2160 in a row", [&] {
        for (int i = 0; i < 80; ++i) {
            FullImageCache::FetchImageData fetch = [picture] { return storedPicture(picture); };
            const std::optional<QImage> image = QCoro::waitFor(
                FullImageCache::shared().loadFullImage(QStringLiteral("preview-%1").arg(i), fetch));
            if (image) ++shown;
        }
    });
    std::printf("  shown %d, kept %d pictures, %.1f MB of pixels\n", shown,
                FullImageCache::shared().count(),
                double(FullImageCache::shared().byteCount()) / (1 << 20));
    FullImageCache::shared().invalidateAll();
}

}  // namespace

int main(int argc, char** argv) {
    bench::preferOffscreenPlatform();
    QGuiApplication app(argc, argv);
    bench::prepareBenchRoot("OutsideInputMemoryBench");
    QTemporaryDir scratch;
    QStringList scenarios = app.arguments().mid(1);
    if (scenarios.isEmpty())
        scenarios = {QStringLiteral("pulled-thumbnails"), QStringLiteral("import-large-text"),
                     QStringLiteral("import-many"),       QStringLiteral("capture-declared"),
                     QStringLiteral("import-screens"),    QStringLiteral("hover-preview"),
                     QStringLiteral("capture-crafted")};
    for (const QString& scenario : scenarios) {
        if (scenario == QLatin1String("pulled-thumbnails")) pulledThumbnails();
        if (scenario == QLatin1String("import-large-text")) importLargeText(scratch.path());
        if (scenario == QLatin1String("import-many")) importMany(scratch.path());
        if (scenario == QLatin1String("capture-declared")) captureDeclared();
        if (scenario == QLatin1String("import-screens")) importScreens(scratch.path());
        if (scenario == QLatin1String("hover-preview")) hoverPreview();
        if (scenario == QLatin1String("capture-crafted")) captureCrafted();
    }
    return 0;
}
