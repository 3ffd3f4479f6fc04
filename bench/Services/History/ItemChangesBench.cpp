// How long the GUI thread is held when the user moves, brings to the front
// or renames a card with a 20 MB image, at 100,000 items: the longest single
// event from the call until the change is written and shown (goal < 2 ms
// each), in wall time (what the user feels) and in CPU time of the GUI
// thread (what our own code costs, whatever else the machine runs). For comparison, what reading
// and rewriting the whole item on the GUI thread costs (fetchItem + updateItem), as these changes
// once did.
//
//   build/bench/ItemChangesBench [rounds]
#include "AppModel/ItemEditing.h"
#include "Models/ClipboardGroup.h"
#include "Models/ClipboardItem.h"
#include "Models/UUIDv7Generator.h"
#include "Platform/AppDataFolder.h"
#include "Platform/Clock.h"
#include "Security/EncryptionKeyStore.h"
#include "Services/History/ClipboardHistoryStore.h"
#include "Services/ThumbnailImageCache.h"
#include "Stores/SQLitePersistence.h"
#include "support/BenchStore.h"
#include "support/LongestEventApplication.h"

#include <QDir>
#include <QElapsedTimer>
#include <QRandomGenerator>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

using namespace corvantile;
using namespace corvantile::bench;

namespace {

constexpr int historySize = 100'000;
constexpr qsizetype imageBytes = 20 * 1024 * 1024;

struct Spread {
    double p50 = 0;
    double max = 0;
};

Spread spreadOf(std::vector<double> values) {
    if (values.empty()) return {};
    std::sort(values.begin(), values.end());
    return {values[values.size() / 2], values.back()};
}

std::shared_ptr<SQLitePersistence> filledStore() {
    installTestKey();
    const QString folder = QDir(workDir().path()).filePath(QStringLiteral("item-changes"));
    AppDataFolder::ensurePrivateDirectory(folder);
    auto store = std::make_shared<SQLitePersistence>(
        QDir(folder).filePath(SQLitePersistence::databaseFileName()),
        QDir(folder).filePath(QStringLiteral("local_blobs")));
    std::vector<ClipboardItem> batch;
    const qint64 start = 1'700'000'000'000;
    for (int i = 0; i < historySize; ++i) {
        batch.push_back(historyItem(QStringLiteral("item-%1").arg(i), i, start + i));
        if (batch.size() == 1000) {
            store->insertItems(batch);
            batch.clear();
        }
    }
    return store;
}

// The card with the 20 MB image, newest of the temporary group.
ClipboardItem bigImageItem() {
    ClipboardItem item = historyItem(UUIDv7Generator::generate(), 0, 1'800'000'000'000);
    QByteArray image(imageBytes, Qt::Uninitialized);
    QRandomGenerator generator(42);
    generator.fillRange(reinterpret_cast<quint32*>(image.data()), image.size() / 4);
    item.imageData = image;
    item.originalImageByteCount = image.size();
    item.sourceFileName = QStringLiteral("photo.png");
    return item;
}

}  // namespace

int main(int argc, char** argv) {
    LongestEventApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, QString::fromLocal8Bit(argv[1]).toInt()) : 5;
    std::printf("filling %d items and one with a 20 MB image ...\n", historySize);
    const std::shared_ptr<SQLitePersistence> persistence = filledStore();
    const ClipboardItem big = bigImageItem();
    persistence->insertItem(big);
    ClipboardGroup work;
    work.id = UUIDv7Generator::generate();
    work.userId = benchUser();
    work.name = QStringLiteral("Work");
    work.sortOrder = 1;
    work.createdAt = 1'700'000'000'000;
    work.lastModifiedAt = work.createdAt;
    persistence->insertGroup(work);

    ClipboardHistoryStore store(persistence, benchUser(), 200'000, true,
                                TemporaryRetentionLevel::forever_(), ThumbnailImageCache::shared(),
                                Clock::system());
    store.loadFirstPage();
    const DuplicateKeyHasher hasher = EncryptionKeyStore::shared().duplicateKeyHasher();

    struct Longest {
        std::vector<double> wall;
        std::vector<double> cpu;
    };
    // Runs `change`, then every event until it is written and shown; adds
    // the longest of them to `into`.
    const auto longestEventOf = [&](Longest& into, const std::function<void()>& change) {
        QCoreApplication::processEvents();
        app.resetLongest();
        change();
        while (store.isWritingItemChanges() || store.flyingUpItemId())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        QCoreApplication::processEvents();
        into.wall.push_back(app.longestWallMs());
        into.cpu.push_back(app.longestCpuMs());
    };

    Longest move, front, rename;
    std::vector<double> wholeItem;
    for (int round = 0; round < rounds; ++round) {
        const QString there = round % 2 == 0 ? work.id : ClipboardGroup::systemTemporaryId();
        longestEventOf(move, [&] { store.moveItem(big.id, there, QSizeF(0, -260)); });
        longestEventOf(front, [&] { store.moveItemToFront(big.id); });
        longestEventOf(rename, [&] {
            const QString title = QStringLiteral("标题 %1").arg(round);
            auto edit = [title, hasher](const ClipboardItem& current) {
                return ItemEditing::editedVersion(current, title, QString(),
                                                  QDateTime::currentMSecsSinceEpoch(), hasher);
            };
            auto renaming = store.editItemText(big.id, std::move(edit));
            Q_UNUSED(renaming);
        });
        // What the GUI thread paid when these changes read and rewrote the
        // whole item there.
        QElapsedTimer timer;
        timer.start();
        std::optional<ClipboardItem> whole = persistence->fetchItem(big.id, benchUser());
        whole->lastModifiedAt = QDateTime::currentMSecsSinceEpoch();
        persistence->updateItem(*whole, benchUser());
        wholeItem.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    const auto print = [&](const char* what, const Longest& longest) {
        const Spread wall = spreadOf(longest.wall);
        const Spread cpu = spreadOf(longest.cpu);
        std::printf(
            "%s, 20 MB image, %d items: longest GUI-thread event p50 %.2f ms, max %.2f ms "
            "(goal < 2 ms); its CPU time p50 %.2f ms, max %.2f ms\n",
            what, historySize, wall.p50, wall.max, cpu.p50, cpu.max);
    };
    print("move to another group", move);
    print("bring to the front", front);
    print("rename", rename);
    const Spread whole = spreadOf(wholeItem);
    std::printf(
        "for comparison, fetchItem + updateItem of that item on the calling thread: p50 %.1f "
        "ms, max %.1f ms\n",
        whole.p50, whole.max);
    return 0;
}
