// Quitting while an import runs. The import reads, decodes and stores its
// files on threads of its own; when their owner goes (the program quits, the
// model is destroyed, the account signs out) the import stops at the end of a
// batch, and nothing of it reads, decodes or writes once what it uses is
// gone: its threads have ended before the store closes and the process's exit
// runs, and the store holds whole batches. A real store and a folder of 240
// pictures, left mid-import.
#include "App/Program.h"
#include "AppModel/AppModelActionsFixture.h"
#include "Services/FileImportService.h"
#include "Stores/SQLitePersistence.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QThread>

#include <atomic>
#include <functional>
#include <memory>
#include <set>

namespace corvantile::program_quit_during_import_test {
namespace {

using test::WorkerPoolHold;

// This process's threads that the import runs on, by the name its pool
// gives them.
int importThreads() {
    int count = 0;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile name(tasks.filePath(task + QStringLiteral("/comm")));
        if (name.open(QIODevice::ReadOnly) && name.readAll().trimmed() == "import") ++count;
    }
    return count;
}

// A thread that was waited for may still be leaving for a moment.
bool importThreadsGone() {
    const QDeadlineTimer deadline(5000);
    while (importThreads() > 0) {
        if (deadline.hasExpired()) return false;
        QThread::msleep(5);
    }
    return true;
}

// The model's wall time, counting the reads made on other threads: the
// import stamps each file it begins on a worker.
class WorkerStampClock final : public Clock {
public:
    explicit WorkerStampClock(Clock& inner) : m_inner(inner) {}

    qint64 nowMs() const override {
        if (QThread::currentThread() != QCoreApplication::instance()->thread()) ++m_workerStamps;
        return m_inner.nowMs();
    }
    TimerId singleShot(qint64 delayMs, QObject* context, std::function<void()> callback) override {
        return m_inner.singleShot(delayMs, context, std::move(callback));
    }
    void cancel(TimerId id) override { m_inner.cancel(id); }

    int workerStamps() const { return m_workerStamps.load(); }

private:
    Clock& m_inner;
    mutable std::atomic<int> m_workerStamps{0};
};

// What is seen when the store closes.
struct StoreClose {
    std::atomic<bool> closed{false};
    std::atomic<bool> onMainThread{false};
    std::atomic<int> workerStampsThen{-1};
};

// A picture decoded whole for its thumbnail and its duplicate key.
QByteArray picture() {
    QImage image(1000, 1000, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) line[x] = qRgb(x % 256, y % 256, (x * y) % 256);
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG", 90);
    return bytes;
}

class ProgramQuitDuringImportTest : public test::AppModelFixture {
protected:
    static constexpr int pictures = 240;
    static inline const QString groupName = QStringLiteral("工作");

    void SetUp() override {
        AppModelFixture::SetUp();
        const QByteArray bytes = picture();
        ASSERT_TRUE(QDir().mkpath(work() + "/" + groupName));
        for (int i = 0; i < pictures; ++i) {
            QFile file(work() +
                       QStringLiteral("/%1/photo %2.jpg").arg(groupName).arg(i, 3, 10, QChar('0')));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(bytes);
        }
    }

    QString work() const { return dir.filePath("work"); }
    // A store of its own for each model.
    QString databasePath() const {
        return dir.filePath(QStringLiteral("quit-%1.db").arg(m_models));
    }
    QString blobsPath() const {
        return dir.filePath(QStringLiteral("quit-%1-blobs").arg(m_models));
    }

    // A model over a store of its own that nothing else holds: it closes when
    // the last of its users lets go of it.
    void makeImportingModel() {
        ++m_models;
        m_close = std::make_shared<StoreClose>();
        auto real = std::shared_ptr<SQLitePersistence>(
            new SQLitePersistence(databasePath(), blobsPath()),
            [close = m_close, stamps = &m_stamps](SQLitePersistence* store) {
                delete store;
                close->onMainThread =
                    QThread::currentThread() == QCoreApplication::instance()->thread();
                close->workerStampsThen = stamps->workerStamps();
                close->closed = true;
            });
        m_group.id = UUIDv7Generator::generate();
        m_group.userId = userA;
        m_group.name = groupName;
        m_group.sortOrder = 1;
        m_group.createdAt = clock.nowMs();
        real->insertGroup(m_group);
        auto scripted = std::make_shared<test::ScriptedPersistence>(std::move(real));
        m_scripted = scripted.get();
        CorvantileAppModel::Environment env = environment();
        env.clock = std::ref<Clock>(m_stamps);
        model = CorvantileAppModel::create(std::move(scripted), nullptr, pasteboardService,
                                           *defaults, userA, env);
        ASSERT_NE(model, nullptr);
        settleLaunch();
    }

    // Starts the import and returns once a batch is stored and the next one
    // is being read.
    void importUntilMidway() {
        model->executeImport(work());
        int stampsAtFirstStore = -1;
        ASSERT_TRUE(waitFor(
            [&] {
                if (stampsAtFirstStore < 0 && m_scripted->calls("insertItems") >= 1)
                    stampsAtFirstStore = m_stamps.workerStamps();
                return stampsAtFirstStore >= 0 && m_stamps.workerStamps() > stampsAtFirstStore;
            },
            120000));
        ASSERT_GT(importThreads(), 0);
    }

    // The counts a store may hold after an import that stopped at a batch's
    // end: 0, and each end of a batch the import reads.
    std::set<qint64> batchEnds() const {
        const FileImportService::ImportPlan plan =
            FileImportService::planImport(work(), {{groupName, m_group.id}});
        EXPECT_EQ(plan.candidates.size(), size_t(pictures));
        std::set<qint64> ends{0};
        for (size_t start = 0; start < plan.candidates.size();) {
            start = FileImportService::batchEnd(plan.candidates, start);
            ends.insert(qint64(start));
        }
        return ends;
    }

    // The items stored, read from the database file anew.
    qint64 storedItems() const {
        SQLitePersistence reopened(databasePath(), blobsPath());
        return reopened.countItems(m_group.id, userA);
    }

    WorkerStampClock m_stamps{clock};
    std::shared_ptr<StoreClose> m_close = std::make_shared<StoreClose>();
    ClipboardGroup m_group;
    test::ScriptedPersistence* m_scripted = nullptr;
    int m_models = 0;
};

// The program's quit and the model's end: the import's threads have ended
// before the store closes, the store closes as the model goes (no import
// work holds it), no file is begun after it closed, and it holds whole
// batches.
TEST_F(ProgramQuitDuringImportTest, TheImportsThreadsEndBeforeTheStoreClosesAndLeaveWholeBatches) {
    const struct {
        const char* name;
        bool quitFirst;  // as the program does once its event loop ended
    } ways[] = {{"the program quits", true}, {"the model is destroyed", false}};
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        makeImportingModel();
        importUntilMidway();

        if (way.quitFirst) {
            ASSERT_TRUE(stopWorkBeforeQuit(*model));
            // Nothing of the import runs any more, and nothing more is stored.
            EXPECT_EQ(model->importPool().activeThreadCount(), 0);
            const int inserts = m_scripted->calls("insertItems");
            drainEvents();
            EXPECT_EQ(m_scripted->calls("insertItems"), inserts);
        }
        model.reset();
        EXPECT_TRUE(m_close->closed) << "the store closed as the model went";
        EXPECT_TRUE(m_close->onMainThread);
        EXPECT_TRUE(importThreadsGone()) << importThreads() << " import threads left";
        EXPECT_EQ(m_stamps.workerStamps(), m_close->workerStampsThen.load())
            << "a file was begun after the store closed";

        const qint64 stored = storedItems();
        EXPECT_GT(stored, 0);
        EXPECT_LT(stored, pictures) << "the import stopped midway";
        EXPECT_TRUE(batchEnds().count(stored)) << stored << " items are no whole batches";
    }
}

// A sign-out stops the import at a batch's end too; its threads end their
// work, and the model keeps them for the next import.
TEST_F(ProgramQuitDuringImportTest, ASignOutStopsTheImportAtABatchsEnd) {
    makeImportingModel();
    importUntilMidway();
    model->resetTransientStateForAccountSwitch();
    model->store().updateUserId(userB);
    ASSERT_TRUE(model->importPool().waitForDone(60000));
    drainEvents();
    const int stamps = m_stamps.workerStamps();
    const int inserts = m_scripted->calls("insertItems");
    EXPECT_TRUE(model->importPool().waitForDone(0));
    drainEvents();
    EXPECT_EQ(m_scripted->calls("insertItems"), inserts);
    EXPECT_EQ(m_stamps.workerStamps(), stamps);

    const qint64 stored = storedItems();
    EXPECT_LT(stored, pictures);
    EXPECT_TRUE(batchEnds().count(stored)) << stored << " items are no whole batches";
    model.reset();
    EXPECT_TRUE(m_close->closed);
    EXPECT_TRUE(importThreadsGone());
}

// Threads that do not end in time are not waited for without bound: the
// program is told, and ends at once instead of destroying what they use.
TEST_F(ProgramQuitDuringImportTest, QuittingWaitsForTheImportOnlyWithinItsBound) {
    makeImportingModel();
    const SystemLog::Capture log;
    {
        // Every import thread is busy: the import waits in its queue.
        WorkerPoolHold busy(model->importPool());
        model->executeImport(work());
        EXPECT_FALSE(stopWorkBeforeQuit(*model, 50));
        EXPECT_TRUE(log.contains("Corvantile: import still running at quit — ending at once"));
    }
    EXPECT_TRUE(stopWorkBeforeQuit(*model));
    drainEvents();
    EXPECT_EQ(m_scripted->calls("insertItems"), 0);
    model.reset();
    EXPECT_TRUE(m_close->closed);
    EXPECT_EQ(storedItems(), 0);
}

}  // namespace
}  // namespace corvantile::program_quit_during_import_test
