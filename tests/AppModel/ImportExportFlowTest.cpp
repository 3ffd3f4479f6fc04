// The folder import and export as the settings window drives them through the
// app model: real folders under a temporary directory, a real store, a fake
// folder dialog and a fake alert.
#include "AppModel/AlertPresenting.h"
#include "AppModel/AppModelActionsFixture.h"
#include "AppModel/AppModelTestSupport.h"
#include "AppModel/FolderChoosing.h"
#include "AppModel/ImportExportFlow.h"
#include "Models/DeclaredPictures.h"
#include "Services/CaptureLimits.h"
#include "Services/FileExportService.h"
#include "Services/PasswordService.h"
#include "support/HostilePictures.h"
#include "support/PeakMemory.h"
#include "support/QtPrinting.h"
#include "support/ScriptedDialogs.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QSignalSpy>
#include <QThreadPool>

#include <deque>
#include <functional>
#include <memory>
#include <ostream>
#include <vector>

using namespace corvantile;
using namespace corvantile::test;

namespace corvantile {

void PrintTo(const ModalAlert& alert, std::ostream* out) {
    *out << "{" << alert.messageText.toStdString() << " | " << alert.informativeText.toStdString()
         << " | " << (alert.style == ModalAlert::Style::warning ? "warning" : "informational")
         << "}";
}

}  // namespace corvantile

namespace {

QString describe(const ImportPhase& phase) {
    switch (phase.kind) {
        case ImportPhase::Kind::idle:
            return "idle";
        case ImportPhase::Kind::instruction:
            return "instruction";
        case ImportPhase::Kind::folderReady:
            return "folderReady " + QDir(phase.folderPath).dirName();
        case ImportPhase::Kind::importing:
            return "importing";
    }
    return {};
}

QString describe(ExportPhase phase) {
    switch (phase) {
        case ExportPhase::idle:
            return "idle";
        case ExportPhase::instruction:
            return "instruction";
        case ExportPhase::plaintextConfirm:
            return "plaintextConfirm";
        case ExportPhase::exporting:
            return "exporting";
    }
    return {};
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(bytes);
}

QByteArray jpeg() {
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG");
    return bytes;
}

QStringList entries(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                                  QDir::Name);
}

QByteArray contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

class ImportExportFlowTest : public AppModelFixture {
protected:
    CorvantileAppModel& makeFlowModel() {
        model.reset();
        CorvantileAppModel::Environment env = environment();
        env.folderChooser = chooser;
        env.alertPresenter = alerts;
        model = CorvantileAppModel::create(persistence, nullptr, pasteboardService, *defaults,
                                           userA, env);
        EXPECT_NE(model, nullptr);
        settleLaunch();
        // Every phase the overlays would show, each change once.
        importPhases.append(describe(model->importPhase()));
        exportPhases.append(describe(model->exportPhase()));
        QObject::connect(model.get(), &CorvantileAppModel::importPhaseChanged, model.get(),
                         [this] { importPhases.append(describe(model->importPhase())); });
        QObject::connect(model.get(), &CorvantileAppModel::exportPhaseChanged, model.get(),
                         [this] { exportPhases.append(describe(model->exportPhase())); });
        alerts->probe = [this] {
            return describe(model->importPhase()) + " / " + describe(model->exportPhase());
        };
        return *model;
    }

    QString folder(const QString& name) {
        const QString path = dir.filePath(name);
        QDir().mkpath(path);
        return path;
    }

    std::vector<ClipboardGroup> storedGroups() { return persistence->real().fetchAllGroups(userA); }

    std::optional<ClipboardGroup> groupNamed(const QString& name) {
        for (const ClipboardGroup& group : storedGroups())
            if (group.name == name) return group;
        return std::nullopt;
    }

    // "title=text" (or "title=image") of each live item of a group, sorted.
    QStringList itemsOf(const QString& groupId) {
        QStringList list;
        for (const ClipboardItem& item : persistence->real().fetchAllItems(groupId, userA)) {
            list.append(item.sourceFileName.value_or("?") + "=" +
                        (item.contentType == ContentType::image ? QString("image")
                                                                : item.textContent.value_or("")));
        }
        list.sort();
        return list;
    }

    // Runs an import to its end: an alert, or a toast with the phase idle.
    void importAndWait(const QString& work, int timeoutMs = 20000) {
        const size_t before = alerts->alerts.size();
        const qsizetype seen = importPhases.size();
        model->executeImport(work);
        // A worker that is done before it is awaited ends the import within
        // the call, so the phase is read from the changes it went through.
        ASSERT_TRUE(importPhases.mid(seen).contains("importing"));
        ASSERT_TRUE(waitFor(
            [&] {
                return alerts->alerts.size() > before ||
                       (model->importPhase() == ImportPhase::idle() && model->toastMessage());
            },
            timeoutMs));
    }

    std::shared_ptr<ScriptedFolderChooser> chooser = std::make_shared<ScriptedFolderChooser>();
    std::shared_ptr<RecordingAlerts> alerts = std::make_shared<RecordingAlerts>();
    QStringList importPhases;
    QStringList exportPhases;
};

// --- Import ------------------------------------------------------------------------------

TEST_F(ImportExportFlowTest, AnImportPreparesTheFolderThenStoresItsFilesInTheirGroups) {
    const ClipboardGroup work = seedGroup("工作", 1);
    // Names that arrive through sync and are no plain folder names.
    const ClipboardGroup dots = seedGroup("..", 2);
    const ClipboardGroup escape = seedGroup("a/../../x", 3);
    CorvantileAppModel& m = makeFlowModel();
    const QString root = folder("work");
    chooser->answers = {root};

    importPhases.clear();
    m.setImportPhase(ImportPhase::instruction());
    m.selectAndPrepareImportFolder();
    EXPECT_EQ(m.importPhase(), ImportPhase::idle());
    EXPECT_TRUE(chooser->messages.isEmpty()) << "the dialog waits until the overlay has closed";
    drainEvents();
    EXPECT_EQ(chooser->messages, QStringList{ImportExportFlow::importFolderMessage});
    ASSERT_EQ(m.importPhase(), ImportPhase::folderReady(root));
    // Every folder inside the work folder, none beside it.
    EXPECT_EQ(entries(root), (QStringList{"a_.._.._x", "untitled", "临时", "工作"}));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("x")));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("work/a")));

    writeFile(root + "/工作/a.txt", "Alpha");
    writeFile(root + "/工作/PHOTO.JPG", jpeg());
    writeFile(root + "/工作/readme.md", "not imported");
    writeFile(root + "/工作/notes.doc", "not imported");
    writeFile(root + "/untitled/b.txt", "Beta");
    writeFile(root + "/a_.._.._x/c.txt", "Gamma");
    writeFile(root + "/Travel/d.txt", "Delta");
    writeFile(root + "/Empty/e.md", "nothing to import here");

    importAndWait(root);
    ASSERT_EQ(alerts->alerts.size(), 1u);
    EXPECT_EQ(alerts->alerts[0],
              (ModalAlert{"导入完成", "导入完成，共导入 5 条数据，2 个文件因格式不支持已跳过",
                          ModalAlert::Style::informational}));
    EXPECT_EQ(alerts->probed, QStringList{"idle / idle"}) << "the overlay closes first";
    EXPECT_EQ(importPhases,
              (QStringList{"instruction", "idle", "folderReady work", "importing", "idle"}));

    EXPECT_EQ(itemsOf(work.id), (QStringList{"PHOTO=image", "a=Alpha"}));
    EXPECT_EQ(itemsOf(dots.id), QStringList{"b=Beta"});
    EXPECT_EQ(itemsOf(escape.id), QStringList{"c=Gamma"});
    const std::optional<ClipboardGroup> travel = groupNamed("Travel");
    ASSERT_TRUE(travel);
    EXPECT_EQ(itemsOf(travel->id), QStringList{"d=Delta"});
    EXPECT_FALSE(groupNamed("Empty")) << "a folder without importable files makes no group";
    EXPECT_EQ(m.store().groups().size(), 5u) << "the new group is on the tab bar";
}

// The overlay's button starts the import with the folder the ready phase
// holds: a reference into the flow's own state, which the import's first
// phase change empties.
TEST_F(ImportExportFlowTest, TheReadyPhasesOwnFolderIsImported) {
    CorvantileAppModel& m = makeFlowModel();
    const QString root = folder("work");
    chooser->answers = {root};
    m.selectAndPrepareImportFolder();
    drainEvents();
    ASSERT_EQ(m.importPhase(), ImportPhase::folderReady(root));
    writeFile(root + "/临时/a.txt", "Alpha");

    const qsizetype seen = importPhases.size();
    m.executeImport(m.importPhase().folderPath);
    EXPECT_TRUE(importPhases.mid(seen).contains("importing"));
    ASSERT_TRUE(waitFor(
        [&] {
            return !alerts->alerts.empty() ||
                   (m.importPhase() == ImportPhase::idle() && m.toastMessage());
        },
        20000));
    EXPECT_EQ(m.toastMessage(), std::nullopt);
    ASSERT_EQ(alerts->alerts.size(), 1u);
    EXPECT_EQ(alerts->alerts[0].informativeText, "导入成功，共导入 1 条数据");
    EXPECT_EQ(itemsOf(temp()), QStringList{"a=Alpha"});
}

// The capture's limits hold for an import: a text over 64 MiB or a picture
// over 20 MiB is skipped, and the summary names such files apart from those
// of a kind it does not import (sparse files: their sizes cost no writing).
TEST_F(ImportExportFlowTest, FilesOverTheCapturesLimitsAreToldApartInTheSummary) {
    makeFlowModel();
    writeFile(dir.filePath("work/临时/a.txt"), "Alpha");
    writeFile(dir.filePath("work/临时/huge.txt"), "a long text");
    ASSERT_TRUE(QFile::resize(dir.filePath("work/临时/huge.txt"), CaptureLimits::maxTextBytes + 1));
    writeFile(dir.filePath("work/临时/huge.jpg"), jpeg());
    ASSERT_TRUE(
        QFile::resize(dir.filePath("work/临时/huge.jpg"), CaptureLimits::maxImageBytes + 1));
    writeFile(dir.filePath("work/临时/notes.md"), "not imported");

    importAndWait(dir.filePath("work"));
    ASSERT_EQ(alerts->alerts.size(), 1u);
    EXPECT_EQ(alerts->alerts[0],
              (ModalAlert{"导入完成",
                          "导入完成，共导入 1 条数据，1 个文件因格式不支持已跳过，2 "
                          "个文件因文件过大已跳过",
                          ModalAlert::Style::informational}));
    EXPECT_EQ(itemsOf(temp()), QStringList{"a=Alpha"});
}

// A folder of crafted pictures: vector pictures named as PNGs (one drawing a
// picture of this computer, one a pipe that would hold its reader for good),
// forged headers, GIFs of one pixel on a screen of 5790 × 5790 (decoded on
// the whole screen, 134 MB each), a progressive JPEG whose coefficients
// alone would take 805 MB. The import ends, takes the real picture and the
// GIFs as the large pictures they decode to, one such decode at a time, and
// its memory stays within a few hundred MB.
TEST_F(ImportExportFlowTest, AFolderOfCraftedPicturesEndsWithinItsMemory) {
    makeFlowModel();
    const QString secretPath = dir.filePath("secret.png");
    QImage secret(32, 32, QImage::Format_RGB32);
    secret.fill(QColor(1, 2, 250));
    ASSERT_TRUE(secret.save(secretPath));
    hostile::Fifo fifo(dir.filePath("pipe"));
    ASSERT_TRUE(fifo.made());
    const QString group = dir.filePath("work/临时/");
    constexpr int screens = 4;
    for (int i = 0; i < screens; ++i)
        writeFile(group + QString("screen-%1.gif").arg(i), hostile::gifOnScreen(5790, 5790));
    writeFile(group + "drawing.png", hostile::svgDrawing(secretPath));
    writeFile(group + "pipe.png", hostile::svgDrawing(fifo.path()));
    writeFile(group + "forged.png", declared_pictures::pngDeclaring(100000, 100000));
    writeFile(group + "progressive.jpg", hostile::jpegDeclaring(16384, 16384, true));
    writeFile(group + "huge-screen.gif", hostile::gifOnScreen(16384, 16384));
    writeFile(group + "photo.jpg", jpeg());

    const std::optional<qint64> growth =
        test::peakGrowthDuring([&] { importAndWait(dir.filePath("work"), 120000); });
    ASSERT_EQ(alerts->alerts.size(), 1u);
    EXPECT_EQ(alerts->alerts[0].informativeText,
              QString("导入完成，共导入 %1 条数据，5 个文件因格式不支持已跳过").arg(screens + 1));
    QStringList expected{"photo=image"};
    for (int i = 0; i < screens; ++i) expected.append(QString("screen-%1=image").arg(i));
    EXPECT_EQ(itemsOf(temp()), expected);
    for (const ClipboardItem& item : persistence->real().fetchAllItems(temp(), userA)) {
        if (item.sourceFileName == "photo") continue;
        EXPECT_EQ(item.originalImageWidth, 5790);
        EXPECT_EQ(item.originalImageHeight, 5790);
    }
    // Each screen's decode is weighed as the whole screen: a batch of its own.
    EXPECT_GE(persistence->calls("insertItems"), screens);
    if (growth) {
#if defined(__SANITIZE_ADDRESS__)
        // What the sanitizer keeps of freed memory before it reuses it.
        constexpr qint64 quarantine = qint64(256) << 20;
#else
        constexpr qint64 quarantine = 0;
#endif
        EXPECT_LT(*growth, (qint64(500) << 20) + quarantine);
    }
}

// Files go to the store in bounded batches, each stored before the next is
// read: a group of 70 files takes two writes, and the list is reloaded once.
TEST_F(ImportExportFlowTest, AFolderOfManyFilesIsStoredBatchByBatch) {
    const ClipboardGroup work = seedGroup("工作", 1);
    makeFlowModel();
    for (int i = 0; i < 70; ++i)
        writeFile(dir.filePath(QString("work/工作/%1.txt").arg(i, 2, 10, QChar('0'))),
                  QByteArray::number(i));
    importAndWait(dir.filePath("work"));
    ASSERT_EQ(alerts->alerts.size(), 1u);
    EXPECT_EQ(alerts->alerts[0].informativeText, "导入成功，共导入 70 条数据");
    EXPECT_EQ(persistence->calls("insertItems"), 2);
    EXPECT_EQ(itemsOf(work.id).size(), 70);
}

// The shared pool is the interface's too: Qt splits the painting of a large
// shape over its threads and waits for them. An import takes none of them,
// so it runs to its end while every one is busy.
TEST_F(ImportExportFlowTest, AnImportRunsToItsEndWhileEveryThreadOfTheSharedPoolIsBusy) {
    const ClipboardGroup work = seedGroup("工作", 1);
    makeFlowModel();
    const QString root = folder("work");
    for (int i = 0; i < 3; ++i)
        writeFile(root + QStringLiteral("/工作/photo %1.jpg").arg(i), jpeg());
    writeFile(root + "/工作/a.txt", "Alpha");

    {
        WorkerPoolHold sharedPool;
        importAndWait(root);
    }
    ASSERT_EQ(alerts->alerts.size(), 1u);
    EXPECT_EQ(alerts->alerts[0].informativeText, "导入成功，共导入 4 条数据");
    EXPECT_EQ(itemsOf(work.id),
              (QStringList{"a=Alpha", "photo 0=image", "photo 1=image", "photo 2=image"}));
}

TEST_F(ImportExportFlowTest, AGroupsFolderHoldingOnlyUnsupportedFilesCountsThemAsSkipped) {
    const ClipboardGroup work = seedGroup("工作", 1);
    makeFlowModel();
    writeFile(dir.filePath("work/临时/a.txt"), "Alpha");
    writeFile(dir.filePath("work/工作/readme.md"), "not imported");
    writeFile(dir.filePath("work/工作/notes.rtf"), "not imported either");
    // A folder that is no group and holds nothing to import counts nothing.
    writeFile(dir.filePath("work/Other/e.md"), "nothing to import here");

    importAndWait(dir.filePath("work"));
    ASSERT_EQ(alerts->alerts.size(), 1u);
    EXPECT_EQ(alerts->alerts[0],
              (ModalAlert{"导入完成", "导入完成，共导入 1 条数据，2 个文件因格式不支持已跳过",
                          ModalAlert::Style::informational}));
    EXPECT_EQ(itemsOf(temp()), QStringList{"a=Alpha"});
    EXPECT_EQ(itemsOf(work.id), QStringList{});
    EXPECT_FALSE(groupNamed("Other"));
}

TEST_F(ImportExportFlowTest, WorkUnderWayWhenTheAccountChangesChangesNothingAfterwards) {
    seedGroup("工作", 1);
    CorvantileAppModel& m = makeFlowModel();
    writeFile(dir.filePath("work/工作/a.txt"), "Alpha");
    writeFile(dir.filePath("work/New/b.txt"), "Beta");
    // Runs what the workers and the main thread still have, to the end.
    auto settle = [this, &m] {
        for (int i = 0; i < 10; ++i) {
            m.importPool().waitForDone(5000);
            QThreadPool::globalInstance()->waitForDone(5000);
            drainEvents();
        }
    };

    {
        WorkerPoolHold hold(m.importPool());  // the listing waits
        m.executeImport(dir.filePath("work"));
        EXPECT_EQ(m.importPhase(), ImportPhase::importing());
        m.resetTransientStateForAccountSwitch();
        m.store().updateUserId(userB);
    }
    settle();
    EXPECT_EQ(m.importPhase(), ImportPhase::idle());
    EXPECT_TRUE(alerts->alerts.empty());
    EXPECT_EQ(m.toastMessage(), std::nullopt);
    EXPECT_EQ(persistence->calls("insertItems"), 0);
    EXPECT_EQ(persistence->real().fetchAllGroups(userB).size(), 1u) << "no group for the next user";
    EXPECT_FALSE(groupNamed("New"));

    // An export of user B ends after the switch back to A: the phase the
    // next account shows stays, and no alert comes up for it.
    persistence->real().insertItem(textItem("B's own", temp(), userB));
    chooser->answers = {folder("out")};
    {
        WorkerPoolHold hold;  // the files wait
        m.proceedToExportFolderPicker();
        drainEvents();
        ASSERT_EQ(m.exportPhase(), ExportPhase::exporting);
        m.resetTransientStateForAccountSwitch();
        m.store().updateUserId(userA);
        m.setExportPhase(ExportPhase::instruction);
    }
    settle();
    EXPECT_EQ(m.exportPhase(), ExportPhase::instruction);
    EXPECT_TRUE(alerts->alerts.empty());
}

TEST_F(ImportExportFlowTest, ACancelledDialogPreparesNothing) {
    CorvantileAppModel& m = makeFlowModel();
    const QString root = folder("work");
    m.setImportPhase(ImportPhase::instruction());
    m.selectAndPrepareImportFolder();
    drainEvents();
    EXPECT_EQ(chooser->messages.size(), 1);
    EXPECT_EQ(m.importPhase(), ImportPhase::idle());
    EXPECT_EQ(entries(root), QStringList{});
    EXPECT_EQ(m.toastMessage(), std::nullopt);
}

TEST_F(ImportExportFlowTest, AWorkFolderThatCannotBePreparedIsToldInAToast) {
    CorvantileAppModel& m = makeFlowModel();
    // A file where the folder should be.
    writeFile(dir.filePath("work/临时"), "in the way");
    chooser->answers = {dir.filePath("work")};
    m.selectAndPrepareImportFolder();
    drainEvents();
    EXPECT_EQ(m.importPhase(), ImportPhase::idle());
    ASSERT_TRUE(m.toastMessage());
    EXPECT_TRUE(m.toastMessage()->contains("临时")) << m.toastMessage()->toStdString();
}

TEST_F(ImportExportFlowTest, AnImportThatFindsNothingToStoreEndsInAToast) {
    struct Case {
        const char* what;
        std::function<QString()> prepare;  // the folder to import
        std::function<bool(const QString&)> toastIsRight;
    };
    const std::vector<Case> cases{
        {"only unsupported files",
         [&] {
             writeFile(dir.filePath("only-md/工作/readme.md"), "x");
             writeFile(dir.filePath("only-md/loose.txt"), "not in a subfolder");
             return dir.filePath("only-md");
         },
         [](const QString& toast) { return toast == ImportExportFlow::noImportableFilesMessage; }},
        {"only files that do not read",
         [&] {
             writeFile(dir.filePath("broken/工作/photo.png"), "no picture");
             writeFile(dir.filePath("broken/工作/latin1.txt"), "caf\xe9");
             return dir.filePath("broken");
         },
         [](const QString& toast) { return toast == ImportExportFlow::noImportableFilesMessage; }},
        {"a folder that is gone", [&] { return dir.filePath("gone"); },
         [&](const QString& toast) { return toast.contains(dir.filePath("gone")); }},
    };
    seedGroup("工作", 1);
    CorvantileAppModel& m = makeFlowModel();
    const size_t groups = storedGroups().size();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        clock.advance(10'000);  // the previous toast goes
        importAndWait(c.prepare());
        EXPECT_EQ(m.importPhase(), ImportPhase::idle());
        ASSERT_TRUE(m.toastMessage());
        EXPECT_TRUE(c.toastIsRight(*m.toastMessage())) << m.toastMessage()->toStdString();
    }
    EXPECT_TRUE(alerts->alerts.empty());
    EXPECT_EQ(storedGroups().size(), groups);
    EXPECT_EQ(persistence->calls("insertItems"), 0);
}

TEST_F(ImportExportFlowTest, GroupsThatWouldPassTheLimitAreNotCreated) {
    // The temporary group and 18 custom ones: one more fits, two do not.
    for (int i = 0; i < 18; ++i) seedGroup(QString("g%1").arg(i), i + 1);
    CorvantileAppModel& m = makeFlowModel();
    writeFile(dir.filePath("work/New one/a.txt"), "a");
    writeFile(dir.filePath("work/New two/b.txt"), "b");
    importAndWait(dir.filePath("work"));
    EXPECT_EQ(m.toastMessage(), QString("自定义分组超过上限（20 个），请先清理后重试"));
    EXPECT_EQ(storedGroups().size(), 19u);
    EXPECT_EQ(persistence->calls("insertItems"), 0);
}

TEST_F(ImportExportFlowTest, ItemsThatDoNotFitLeaveTheNewGroupsEmpty) {
    CorvantileAppModel& m = makeFlowModel();
    m.setMaximumHistoryCount(2);
    for (const char* name : {"a", "b", "c"}) {
        writeFile(dir.filePath(QString("work/临时/%1.txt").arg(name)), name);
    }
    writeFile(dir.filePath("work/New/d.txt"), "d");
    clock.advance(10'000);
    importAndWait(dir.filePath("work"));
    EXPECT_EQ(m.toastMessage(), QString("临时分组已达上限（2 条），请调整上限或清理后重试"));
    const std::optional<ClipboardGroup> created = groupNamed("New");
    ASSERT_TRUE(created);
    EXPECT_EQ(itemsOf(created->id), QStringList{});
    EXPECT_EQ(persistence->calls("insertItems"), 0);
}

TEST_F(ImportExportFlowTest, AnImportWhoseWritesFailIsReportedAsAFailure) {
    const ClipboardGroup work = seedGroup("工作", 1);
    CorvantileAppModel& m = makeFlowModel();
    writeFile(dir.filePath("work/临时/a.txt"), "a");
    writeFile(dir.filePath("work/工作/b.txt"), "b");
    writeFile(dir.filePath("work/工作/c.txt"), "c");
    writeFile(dir.filePath("work/工作/d.md"), "d");
    persistence->fail("insertItems");

    importAndWait(dir.filePath("work"));
    ASSERT_EQ(alerts->alerts.size(), 1u);
    const ModalAlert& alert = alerts->alerts[0];
    EXPECT_EQ(alert.style, ModalAlert::Style::warning);
    EXPECT_EQ(alert.messageText, "导入完成");
    EXPECT_TRUE(alert.informativeText.startsWith(
        "导入完成，共导入 0 条数据，1 个文件因格式不支持已跳过，3 条数据导入失败：分组 "))
        << alert.informativeText.toStdString();
    EXPECT_TRUE(alert.informativeText.contains("disk I/O error"));
    EXPECT_EQ(m.importPhase(), ImportPhase::idle());
    EXPECT_EQ(itemsOf(work.id), QStringList{});
}

TEST(ImportExportFlowAlertsTest, TheAlertsSayWhatHappened) {
    using Style = ModalAlert::Style;
    using Result = ClipboardHistoryStore::ImportResult;
    struct ImportCase {
        ImportExportFlow::ImportSkips skips;
        Result result;
        QString text;
        Style style;
    };
    const std::vector<ImportCase> imports{
        {{0, 0}, {3, 0, {}}, "导入成功，共导入 3 条数据", Style::informational},
        {{2, 0},
         {3, 0, {}},
         "导入完成，共导入 3 条数据，2 个文件因格式不支持已跳过",
         Style::informational},
        {{0, 1},
         {3, 0, {}},
         "导入完成，共导入 3 条数据，1 个文件因文件过大已跳过",
         Style::informational},
        {{2, 1},
         {3, 0, {}},
         "导入完成，共导入 3 条数据，2 个文件因格式不支持已跳过，1 个文件因文件过大已跳过",
         Style::informational},
        {{0, 0},
         {1, 2, {"分组 g1: 磁盘已满"}},
         "导入完成，共导入 1 条数据，2 条数据导入失败：分组 g1: 磁盘已满",
         Style::warning},
        {{1, 0},
         {0, 3, {"分组 g1: a", "分组 g2: b"}},
         "导入完成，共导入 0 条数据，1 个文件因格式不支持已跳过，3 条数据导入失败：分组 g1: a",
         Style::warning},
    };
    for (const ImportCase& c : imports) {
        EXPECT_EQ(ImportExportFlow::importCompletionAlert(c.skips, c.result),
                  (ModalAlert{"导入完成", c.text, c.style}));
    }
    EXPECT_EQ(ImportExportFlow::exportCompletionAlert({"/tmp/out", 5, 0}),
              (ModalAlert{"导出完成", "共导出 5 个文件", Style::informational}));
    EXPECT_EQ(ImportExportFlow::exportCompletionAlert({"/tmp/out", 5, 1}),
              (ModalAlert{"导出完成", "共导出 5 个文件，1 个文件导出失败", Style::informational}));
    EXPECT_EQ(ImportExportFlow::exportFailureAlert("请选择一个空文件夹"),
              (ModalAlert{"导出失败", "请选择一个空文件夹", Style::warning}));
}

// --- Export ------------------------------------------------------------------------------

TEST_F(ImportExportFlowTest, AnExportWithoutProtectedItemsGoesStraightToTheDialog) {
    const ClipboardGroup slash = seedGroup("a/b", 1);
    const ClipboardGroup colon = seedGroup("a:b", 2);
    for (const auto& [group, text] :
         {std::pair{slash.id, QString("one")}, std::pair{colon.id, QString("two")}}) {
        ClipboardItem item = textItem(text, group);
        item.sourceFileName = "Note";
        persistence->real().insertItem(item);
    }
    persistence->real().insertItem(textItem("Hello", temp()));
    CorvantileAppModel& m = makeFlowModel();
    m.setExportContentBasedFileNames(true);
    const QString target = folder("target");
    chooser->answers = {target};

    exportPhases.clear();
    m.setExportPhase(ExportPhase::instruction);
    m.acknowledgeExportInstruction();
    EXPECT_EQ(m.exportPhase(), ExportPhase::idle);
    drainEvents();
    EXPECT_EQ(chooser->messages, QStringList{ImportExportFlow::exportFolderMessage});
    // The export runs in the background and may already be over here; the
    // phases it went through are checked in order below.
    ASSERT_TRUE(waitFor([&] { return !alerts->alerts.empty(); }, 20000));
    EXPECT_EQ(alerts->alerts[0],
              (ModalAlert{"导出完成", "共导出 3 个文件", ModalAlert::Style::informational}));
    EXPECT_EQ(alerts->probed, QStringList{"idle / idle"});
    EXPECT_EQ(exportPhases, (QStringList{"instruction", "idle", "exporting", "idle"}));

    const QStringList roots = entries(target);
    ASSERT_EQ(roots.size(), 1);
    EXPECT_TRUE(roots[0].startsWith("Corvantile_user-a_") && roots[0].endsWith("数据导出"))
        << roots[0].toStdString();
    const QString root = QDir(target).filePath(roots[0]);
    EXPECT_EQ(entries(root), (QStringList{"a_b", "临时"}));
    EXPECT_EQ(entries(root + "/a_b"), (QStringList{"Note.txt", "Note_2.txt"}));
    EXPECT_EQ(contents(root + "/a_b/Note.txt"), "one");
    EXPECT_EQ(contents(root + "/a_b/Note_2.txt"), "two");
    EXPECT_EQ(contents(root + "/临时/Hello.txt"), "Hello");
}

TEST_F(ImportExportFlowTest, ProtectedItemsAreWarnedAboutUntilTheUserSaysOtherwise) {
    ClipboardItem secret = textItem("secret");
    secret.visibilityType = VisibilityType::semiPrivate;
    persistence->real().insertItem(secret);
    CorvantileAppModel& m = makeFlowModel();
    const QString target = folder("target");

    m.setExportPhase(ExportPhase::instruction);
    m.acknowledgeExportInstruction();
    drainEvents();
    EXPECT_EQ(m.exportPhase(), ExportPhase::plaintextConfirm);
    EXPECT_TRUE(chooser->messages.isEmpty());

    // "不再提示": the next export asks no more. Its dialog is cancelled.
    setRow("export_confirm_shown", "1");
    m.setExportPhase(ExportPhase::instruction);
    m.acknowledgeExportInstruction();
    drainEvents();
    EXPECT_EQ(chooser->messages, QStringList{ImportExportFlow::exportFolderMessage});
    EXPECT_EQ(m.exportPhase(), ExportPhase::idle);
    EXPECT_EQ(entries(target), QStringList{}) << "a cancelled dialog writes nothing";
    EXPECT_TRUE(alerts->alerts.empty());
}

// An export writes every item in the clear. While a privacy password is set
// and locked, a history that holds private items is not exported before the
// password was given: the plain-text warning comes first as always, then no
// folder dialog and nothing written. Semi-private items alone, or an
// unlocked password, ask nothing more.
TEST_F(ImportExportFlowTest, ALockedPasswordKeepsPrivateItemsFromBeingExported) {
    ClipboardItem secret = textItem("secret 9931");
    secret.visibilityType = VisibilityType::private_;
    persistence->real().insertItem(secret);
    ClipboardItem half = textItem("half");
    half.visibilityType = VisibilityType::semiPrivate;
    persistence->real().insertItem(half);
    setRow("privacy_password_hash", kHunter2Hash);
    CorvantileAppModel& m = makeFlowModel();
    const QString target = folder("target");
    chooser->answers = {target};

    m.setExportPhase(ExportPhase::instruction);
    m.acknowledgeExportInstruction();
    drainEvents();
    EXPECT_EQ(m.exportPhase(), ExportPhase::plaintextConfirm) << "the warning stays";
    m.proceedToExportFolderPicker();  // the warning's confirm button
    drainEvents();
    EXPECT_EQ(m.exportPhase(), ExportPhase::idle);
    EXPECT_TRUE(chooser->messages.isEmpty()) << "no folder dialog before the password";
    ASSERT_TRUE(QThreadPool::globalInstance()->waitForDone(20000));
    drainEvents();
    EXPECT_EQ(entries(target), QStringList{});
    EXPECT_TRUE(alerts->alerts.empty());

    // Unlocked (the panel's prompt was answered), the dialog opens at once.
    ASSERT_TRUE(m.passwordService().verify("hunter2", true));
    m.proceedToExportFolderPicker();
    drainEvents();
    EXPECT_EQ(chooser->messages, QStringList{ImportExportFlow::exportFolderMessage});
    ASSERT_TRUE(waitFor([&] { return !alerts->alerts.empty(); }, 20000));
    EXPECT_EQ(alerts->alerts.back().messageText, "导出完成");

    // Without private items, a locked password asks nothing either.
    m.passwordService().lock();
    persistence->real().softDeleteItem(secret.id, userA);
    chooser->answers = {folder("second")};
    m.proceedToExportFolderPicker();
    drainEvents();
    EXPECT_EQ(chooser->messages.size(), 2);
    ASSERT_TRUE(waitFor([&] { return alerts->alerts.size() == 2; }, 20000));
}

// The export's password prompt: a wrong password or a cancel writes nothing;
// the right one goes on to the folder dialog and the export.
TEST_F(ImportExportFlowTest, TheExportsPasswordPromptLetsOnlyTheRightPasswordThrough) {
    ClipboardItem secret = textItem("secret 9931");
    secret.visibilityType = VisibilityType::private_;
    persistence->real().insertItem(secret);
    setRow("privacy_password_hash", kHunter2Hash);
    setRow("export_confirm_shown", "1");
    CorvantileAppModel& m = makeFlowModel();
    const QString target = folder("target");
    chooser->answers = {target};

    m.setExportPhase(ExportPhase::instruction);
    m.acknowledgeExportInstruction();
    drainEvents();
    EXPECT_TRUE(m.pendingExportPassword());
    m.confirmExportPassword("wrong");
    drainEvents();
    EXPECT_TRUE(m.pendingExportPassword()) << "a wrong password keeps the prompt";
    EXPECT_FALSE(m.passwordService().isUnlocked());
    m.cancelExportPassword();
    drainEvents();
    EXPECT_FALSE(m.pendingExportPassword());
    EXPECT_TRUE(chooser->messages.isEmpty());
    EXPECT_EQ(entries(target), QStringList{});
    m.confirmExportPassword("hunter2");
    drainEvents();
    EXPECT_TRUE(chooser->messages.isEmpty()) << "no prompt, nothing to confirm";
    EXPECT_FALSE(m.passwordService().isUnlocked());

    m.proceedToExportFolderPicker();
    EXPECT_TRUE(m.pendingExportPassword());
    m.confirmExportPassword("hunter2");
    // The check runs on a worker.
    ASSERT_TRUE(waitFor([&] { return !m.pendingExportPassword(); }, 20000));
    drainEvents();
    EXPECT_EQ(chooser->messages, QStringList{ImportExportFlow::exportFolderMessage});
    ASSERT_TRUE(waitFor([&] { return !alerts->alerts.empty(); }, 20000));
    EXPECT_EQ(alerts->alerts.back(),
              (ModalAlert{"导出完成", "共导出 1 个文件", ModalAlert::Style::informational}));

    // An account change drops a pending prompt.
    m.passwordService().lock();
    m.proceedToExportFolderPicker();
    ASSERT_TRUE(m.pendingExportPassword());
    m.resetTransientStateForAccountSwitch();
    EXPECT_FALSE(m.pendingExportPassword());
    m.confirmExportPassword("hunter2");
    drainEvents();
    EXPECT_EQ(chooser->messages.size(), 1);
}

// The export's password opens the export, nothing else: the settings window
// opens with the panel closed, so an unlocked password service would stay
// unlocked, and the next panel would show the private cards unasked.
TEST_F(ImportExportFlowTest, TheExportsPasswordUnlocksNothing) {
    ClipboardItem secret = textItem("secret 9931");
    secret.visibilityType = VisibilityType::private_;
    persistence->real().insertItem(secret);
    setRow("privacy_password_hash", kHunter2Hash);
    setRow("export_confirm_shown", "1");
    CorvantileAppModel& m = makeFlowModel();
    chooser->answers = {folder("target")};
    QSignalSpy unlocks(&m.passwordService(), &PasswordService::isUnlockedChanged);

    m.proceedToExportFolderPicker();
    ASSERT_TRUE(m.pendingExportPassword());
    m.confirmExportPassword("hunter2");
    ASSERT_TRUE(waitFor([&] { return !alerts->alerts.empty(); }, 20000));
    EXPECT_EQ(alerts->alerts.back(),
              (ModalAlert{"导出完成", "共导出 1 个文件", ModalAlert::Style::informational}));
    EXPECT_FALSE(m.passwordService().isUnlocked());
    EXPECT_EQ(unlocks.count(), 0);
}

TEST_F(ImportExportFlowTest, EveryExportEndsInAnAlert) {
    CorvantileAppModel& m = makeFlowModel();
    const auto exportTo = [&](const QString& target) {
        const size_t before = alerts->alerts.size();
        chooser->answers = {target};
        m.proceedToExportFolderPicker();
        drainEvents();
        EXPECT_TRUE(waitFor([&] { return alerts->alerts.size() > before; }, 20000));
        EXPECT_EQ(m.exportPhase(), ExportPhase::idle);
        return alerts->alerts.back();
    };

    EXPECT_EQ(exportTo(folder("first")),
              (ModalAlert{"导出失败", "没有可导出的数据", ModalAlert::Style::warning}));
    EXPECT_EQ(entries(dir.filePath("first")), QStringList{});

    for (int i = 0; i < 5; ++i) persistence->real().insertItem(textItem(QString("t%1").arg(i)));
    // An image whose picture never arrived has nothing to write.
    ClipboardItem image;
    image.id = UUIDv7Generator::generate();
    image.userId = userA;
    image.contentType = ContentType::image;
    image.thumbnailData = jpeg();
    image.groupId = temp();
    persistence->real().insertItem(image);

    writeFile(dir.filePath("busy/visible.txt"), "x");
    EXPECT_EQ(exportTo(dir.filePath("busy")),
              (ModalAlert{"导出失败", "请选择一个空文件夹", ModalAlert::Style::warning}));
    EXPECT_EQ(entries(dir.filePath("busy")), QStringList{"visible.txt"});

    writeFile(dir.filePath("hidden-only/.directory"), "x");
    EXPECT_EQ(exportTo(dir.filePath("hidden-only")),
              (ModalAlert{"导出完成", "共导出 5 个文件，1 个文件导出失败",
                          ModalAlert::Style::informational}));
}

}  // namespace
