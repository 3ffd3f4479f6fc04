// Time the GUI thread spends on the folder export, the folder import and text
// recognition, beside the wall time of each. The work itself runs on workers;
// the GUI thread only starts it and takes the result, and its event loop keeps
// turning meanwhile. The event dispatcher reports when the loop wakes up and
// when it is about to wait again: the sum of those busy stretches is the GUI
// thread's time, the longest one how long the loop was held up at a time.
//
//   export of 1,000 items (500 texts, 500 images of 1 MB): GUI thread < 50 ms
//   import of that folder: the GUI thread never held up for > 100 ms at a time
//   recognition of a 1920×1080 screenshot: GUI thread < 5 ms
//
// Each is measured twice: the services alone, and the whole flow the settings
// window and the card menu start through the app model, over a real store
// (the export reads the 1,000 items and their images from it, the import
// creates the groups and stores the items, recognition writes the clipboard).
//
// Run: build/bench/ImportExportBench
#include "support/BenchStore.h"
#include "support/FlowDialogs.h"
#include "support/MemoryPasteboard.h"

#include "AppModel/AlertPresenting.h"
#include "AppModel/CorvantileAppModel.h"
#include "AppModel/FolderChoosing.h"
#include "AppModel/LocalSettings.h"
#include "AppModel/TextRecognitionAction.h"
#include "Models/ClipboardGroup.h"
#include "Models/ClipboardItem.h"
#include "Models/UUIDv7Generator.h"
#include "Platform/Clock.h"
#include "Platform/LaunchAtLogin.h"
#include "Platform/UserDefaults.h"
#include "Security/DataKey.h"
#include "Security/EncryptionKeyStore.h"
#include "Services/FileExportService.h"
#include "Services/FileImportService.h"
#include "Services/History/ClipboardHistoryStore.h"
#include "Services/OCRVisionService.h"
#include "Services/PasteboardService.h"
#include "Services/ThumbnailImageCache.h"
#include "Stores/SQLitePersistence.h"

#include <QAbstractEventDispatcher>
#include <QBuffer>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>

#include <QCoro/QCoroTask>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace {

using namespace corvantile;

// The stretches in which the GUI thread's event loop is busy, from waking up
// to being about to wait again.
class BusyMeter {
public:
    BusyMeter() {
        auto* dispatcher = QAbstractEventDispatcher::instance();
        m_connections = {
            QObject::connect(dispatcher, &QAbstractEventDispatcher::awake, [this] { begin(); }),
            QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock,
                             [this] { end(); })};
        begin();  // the caller is busy now
    }
    ~BusyMeter() {
        for (const auto& connection : m_connections) QObject::disconnect(connection);
    }
    void finish() { end(); }
    double totalMs() const { return m_totalMs; }
    double longestMs() const { return m_longestMs; }

private:
    void begin() {
        if (!m_busy.isValid()) m_busy.start();
    }
    void end() {
        if (!m_busy.isValid()) return;
        const double ms = double(m_busy.nsecsElapsed()) / 1e6;
        m_totalMs += ms;
        m_longestMs = std::max(m_longestMs, ms);
        m_busy.invalidate();
    }
    QList<QMetaObject::Connection> m_connections;
    QElapsedTimer m_busy;
    double m_totalMs = 0;
    double m_longestMs = 0;
};

struct Figures {
    double wallMs = 0;
    double guiBusyMs = 0;
    double longestBusyMs = 0;
};

// Runs the task on the GUI thread's event loop and measures it.
template <typename T>
Figures measure(QCoro::Task<T> (*start)(void*), void* context, std::optional<T>* result) {
    QElapsedTimer wall;
    wall.start();
    BusyMeter meter;
    *result = QCoro::waitFor(start(context));
    meter.finish();
    return {double(wall.nsecsElapsed()) / 1e6, meter.totalMs(), meter.longestMs()};
}

QByteArray png(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// About 1 MB of PNG: noise does not compress.
QByteArray megabyteImage(quint32 seed) {
    QImage image(590, 590, QImage::Format_RGB888);
    QRandomGenerator random(seed);
    for (int y = 0; y < image.height(); ++y) {
        uchar* line = image.scanLine(y);
        for (int x = 0; x < image.width() * 3; ++x) line[x] = uchar(random.bounded(256));
    }
    return png(image);
}

std::vector<FileExportService::GroupItems> exportData() {
    std::vector<FileExportService::GroupItems> grouped;
    const QStringList names{QStringLiteral("临时"), QStringLiteral("工作"), QStringLiteral("a/b"),
                            QStringLiteral("Notes"), QStringLiteral("图片")};
    for (const QString& name : names) {
        ClipboardGroup group;
        group.id = UUIDv7Generator::generate();
        group.name = name;
        grouped.push_back({group, {}});
    }
    QList<QByteArray> images;
    for (quint32 seed = 1; seed <= 8; ++seed) images.append(megabyteImage(seed));
    for (int i = 0; i < 1000; ++i) {
        ClipboardItem item;
        item.id = UUIDv7Generator::generate();
        if (i % 2 == 0) {
            item.contentType = ContentType::text;
            item.textContent =
                QStringLiteral("第 %1 条 copied text with some words ").arg(i).repeated(6);
        } else {
            item.contentType = ContentType::image;
            item.imageData = images.at(i % images.size());
        }
        grouped[size_t(i % grouped.size())].items.push_back(std::move(item));
    }
    return grouped;
}

QByteArray screenshot() {
    QImage image(1920, 1080, QImage::Format_RGB32);
    image.fill(QColor(250, 250, 250));
    QPainter painter(&image);
    QFont font(QStringLiteral("Noto Sans CJK SC"));
    font.setPixelSize(18);
    painter.setFont(font);
    painter.setPen(QColor(30, 30, 30));
    for (int row = 0; row < 40; ++row) {
        for (int column = 0; column < 2; ++column) {
            painter.drawText(40 + column * 960, 40 + row * 25,
                             QStringLiteral("第 %1 行：剪贴板历史 clipboard history, line %2")
                                 .arg(row + 1)
                                 .arg(row * 2 + column));
        }
    }
    painter.end();
    return png(image);
}

struct ExportRun {
    QString folder;
    std::vector<FileExportService::GroupItems> grouped;
    const Clock* clock;
};

QCoro::Task<FileExportService::ExportResult> startExport(void* context) {
    auto* run = static_cast<ExportRun*>(context);
    return FileExportService::exportInBackground(run->folder, QStringLiteral("bench-user"),
                                                 std::move(run->grouped), true, *run->clock);
}

struct ImportRun {
    QString folder;
    std::vector<ClipboardGroup> groups;
    const Clock* clock;
};

QCoro::Task<FileImportService::ScanResult> importFolder(ImportRun* run) {
    auto listing = FileImportService::listSubfoldersInBackground(run->folder);
    const auto manifests = co_await std::move(listing);
    QStringList names;
    for (const auto& manifest : manifests) {
        if (manifest.importableFileCount > 0) names.append(manifest.name);
    }
    auto mapping = FileImportService::mapFoldersToGroups(names, run->groups);
    // The import's own path: the plan, then the items batch by batch.
    auto planning = FileImportService::planImportInBackground(run->folder, std::move(mapping));
    FileImportService::ImportPlan plan = co_await std::move(planning);
    FileImportService::ScanResult result;
    result.skipped = plan.skipped + plan.tooLarge;
    const DataKey dataKey = DataKey::random();
    for (size_t start = 0; start < plan.candidates.size();) {
        const size_t end = FileImportService::batchEnd(plan.candidates, start);
        std::vector<FileImportService::Candidate> batch(plan.candidates.begin() + qsizetype(start),
                                                        plan.candidates.begin() + qsizetype(end));
        start = end;
        auto building =
            FileImportService::buildItemsInBackground(std::move(batch), {*run->clock, dataKey});
        FileImportService::ScanResult built = co_await std::move(building);
        result.skipped += built.skipped;
        for (ClipboardItem& item : built.items) result.items.push_back(std::move(item));
    }
    co_return result;
}

QCoro::Task<FileImportService::ScanResult> startImport(void* context) {
    return importFolder(static_cast<ImportRun*>(context));
}

struct RecognitionRun {
    QByteArray bytes;
};

QCoro::Task<QString> startRecognition(void* context) {
    return OCRVisionService().recognizeText(static_cast<RecognitionRun*>(context)->bytes);
}

void print(const char* what, const Figures& f, const char* goal) {
    std::printf("%-44s wall %8.1f ms   GUI thread %6.2f ms   longest at a time %6.2f ms   (%s)\n",
                what, f.wallMs, f.guiBusyMs, f.longestBusyMs, goal);
}

// --- The same through the app model ----------------------------------------------------

// Runs the event loop from `start` until `loop` is quit, and measures it.
Figures measureFlow(QEventLoop& loop, const std::function<void()>& start) {
    QElapsedTimer wall;
    wall.start();
    BusyMeter meter;
    start();
    loop.exec();
    meter.finish();
    return {double(wall.nsecsElapsed()) / 1e6, meter.totalMs(), meter.longestMs()};
}

// Lets what a model started at creation (its retention run, the purge) end
// outside the measurements.
void drain() {
    auto* dispatcher = QAbstractEventDispatcher::instance();
    for (int idle = 0; idle < 50;) {
        QThread::msleep(2);
        idle = dispatcher->processEvents(QEventLoop::AllEvents) ? 0 : idle + 1;
    }
}

// A model of the benchmark's user over its own store in `folder`, with the
// fake dialog and alerts, and an in-memory clipboard.
struct ModelRun {
    explicit ModelRun(const QString& folder)
        : defaults(QDir(folder).filePath("defaults.ini")),
          thumbnails([](const QByteArray&) { return std::optional<QImage>(); }) {
        QDir().mkpath(folder);
        store = std::make_shared<SQLitePersistence>(QDir(folder).filePath("corvantile.db"),
                                                    QDir(folder).filePath("local_blobs"));
        // A returning user: nothing left to set up at launch.
        const QString local = LocalSettings::userId;
        store->setSetting("launch_at_login_initialized", "1", local);
        store->setSetting("user_defaults_migration_v1_done", "1", local);
        store->setSetting("temporary_retention_level", "forever", local);
        store->ensureSystemTemporaryGroup(bench::benchUser());
    }

    void createModel() {
        CorvantileAppModel::Environment env(Clock::system(), continuousClock);
        env.thumbnailImageCache = thumbnails;
        env.launchAtLogin = LaunchAtLogin(QStringLiteral("/opt/corvantile/bin/corvantile"));
        env.pasteboard = pasteboard;
        env.folderChooser = chooser;
        env.alertPresenter = alerts;
        model = CorvantileAppModel::create(
            store, nullptr,
            std::make_shared<PasteboardService>(pasteboard, EncryptionKeyStore::shared(),
                                                Clock::system()),
            defaults, bench::benchUser(), env);
        drain();
    }

    UserDefaults defaults;
    ManualClock continuousClock;
    ThumbnailImageCache thumbnails;
    std::shared_ptr<SQLitePersistence> store;
    std::shared_ptr<bench::MemoryPasteboard> pasteboard =
        std::make_shared<bench::MemoryPasteboard>();
    std::shared_ptr<bench::FixedFolderChooser> chooser =
        std::make_shared<bench::FixedFolderChooser>();
    std::shared_ptr<bench::LoopEndingAlerts> alerts = std::make_shared<bench::LoopEndingAlerts>();
    std::unique_ptr<CorvantileAppModel> model;
};

// The export's 1,000 items stored in four custom groups (the custom groups
// hold 1,000 items, so the import into an empty store fits).
void seedStore(SQLitePersistence& store, const std::vector<FileExportService::GroupItems>& data) {
    qint64 sortOrder = 1;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    std::vector<ClipboardItem> batch;
    for (const auto& entry : data) {
        ClipboardGroup group = entry.group;
        group.userId = bench::benchUser();
        group.sortOrder = sortOrder++;
        group.createdAt = now;
        store.insertGroup(group);
        for (ClipboardItem item : entry.items) {
            item.userId = bench::benchUser();
            item.groupId = group.id;
            item.createdAt = now;
            item.lastModifiedAt = now;
            item.duplicateKey = item.contentType == ContentType::image
                                    ? QStringLiteral("image:") + item.id
                                    : QStringLiteral("text:") + item.id;
            batch.push_back(std::move(item));
            if (batch.size() == 50) {
                store.insertItems(batch);
                batch.clear();
            }
        }
    }
    if (!batch.empty()) store.insertItems(batch);
}

void benchFlows(const QString& scratch, const QByteArray& screenshotBytes) {
    std::printf("\nthrough the app model, over a real store:\n");
    // The same items in four custom groups of 250: the temporary group keeps
    // at most 500.
    std::vector<FileExportService::GroupItems> data = exportData();
    std::vector<ClipboardItem> all;
    for (auto& entry : data) {
        for (auto& item : entry.items) all.push_back(std::move(item));
        entry.items.clear();
    }
    data.erase(data.begin());
    for (size_t i = 0; i < all.size(); ++i)
        data[i % data.size()].items.push_back(std::move(all[i]));

    ModelRun source(QDir(scratch).filePath("flow-source"));
    seedStore(*source.store, data);
    all.clear();
    data.clear();
    source.createModel();

    QEventLoop exportLoop;
    source.alerts->loop = &exportLoop;
    source.chooser->folder = QDir(scratch).filePath("flow-export");
    QDir().mkpath(source.chooser->folder);
    const Figures exportFigures =
        measureFlow(exportLoop, [&] { source.model->proceedToExportFolderPicker(); });
    std::printf("export: %s\n", qPrintable(source.alerts->last.informativeText));
    print("export of the store's 1,000 items", exportFigures, "GUI thread goal < 50 ms");

    ModelRun target(QDir(scratch).filePath("flow-target"));
    target.createModel();
    const QString exported =
        QDir(source.chooser->folder)
            .filePath(
                QDir(source.chooser->folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot).value(0));
    QEventLoop importLoop;
    target.alerts->loop = &importLoop;
    const Figures importFigures =
        measureFlow(importLoop, [&] { target.model->executeImport(exported); });
    std::printf("import: %s\n", qPrintable(target.alerts->last.informativeText));
    print("import of that folder into an empty store", importFigures,
          "goal: never > 100 ms at a time");

    ClipboardItem card;
    card.id = UUIDv7Generator::generate();
    card.contentType = ContentType::image;
    card.imageData = screenshotBytes;
    // What the import left behind (thumbnails of the first page) is not part
    // of the recognition.
    drain();
    QEventLoop recognitionLoop;
    QObject::connect(target.model.get(), &CorvantileAppModel::toastMessageChanged, &recognitionLoop,
                     [&] {
                         if (target.model->toastMessage() == TextRecognitionAction::copiedMessage)
                             recognitionLoop.quit();
                     });
    const Figures recognitionFigures = measureFlow(
        recognitionLoop, [&] { target.model->performOCRAction(card, OCRAction::copy); });
    print("recognition of 1920x1080, copied from its card", recognitionFigures,
          "GUI thread goal < 5 ms");
    std::printf("clipboard: %lld characters\n",
                qlonglong(target.pasteboard->string().value_or(QString()).size()));
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // The plain Unix dispatcher reports every wake-up and every wait.
    qputenv("QT_NO_GLIB", "1");
    QGuiApplication app(argc, argv);
    QTemporaryDir scratch;
    ManualClock clock;

    // Export.
    ExportRun exportRun{scratch.path(), exportData(), &clock};
    std::vector<ClipboardGroup> groups;
    for (const auto& entry : exportRun.grouped) groups.push_back(entry.group);
    std::optional<FileExportService::ExportResult> exported;
    const Figures exportFigures = measure(&startExport, &exportRun, &exported);
    std::printf("export: %lld files written, %lld failed\n", qlonglong(exported->succeeded),
                qlonglong(exported->failed));
    print("export, 500 texts + 500 images of 1 MB", exportFigures, "GUI thread goal < 50 ms");

    // Import of the folder the export made.
    ImportRun importRun{exported->exportRootURL, groups, &clock};
    std::optional<FileImportService::ScanResult> imported;
    const Figures importFigures = measure(&startImport, &importRun, &imported);
    std::printf("import: %zu items built, %lld skipped\n", imported->items.size(),
                qlonglong(imported->skipped));
    print("import of that folder (list, read, decode)", importFigures,
          "goal: never > 100 ms at a time");

    // Recognition; the first call also starts an engine on its worker thread.
    RecognitionRun recognitionRun{screenshot()};
    std::optional<QString> text;
    const Figures cold = measure(&startRecognition, &recognitionRun, &text);
    std::printf("recognition: %lld lines read\n",
                qlonglong(text->count(QLatin1Char('\n')) + (text->isEmpty() ? 0 : 1)));
    print("recognition of 1920x1080, engine starting", cold, "GUI thread goal < 5 ms");
    const Figures warm = measure(&startRecognition, &recognitionRun, &text);
    print("recognition of 1920x1080, engine running", warm, "GUI thread goal < 5 ms");

    bench::installTestKey();
    benchFlows(scratch.path(), recognitionRun.bytes);
    return 0;
}
