#pragma once

// A whole app model over a seeded store, shared by the benchmarks that time
// the model and the panel: an idle clipboard, the items and groups of a
// returning user, and a drain for work left over between measurements.

#include "support/BenchStore.h"

#include "AppModel/CorvantileAppModel.h"
#include "AppModel/LocalSettings.h"
#include "Models/ClipboardGroup.h"
#include "Models/UUIDv7Generator.h"
#include "Platform/Clock.h"
#include "Platform/LaunchAtLogin.h"
#include "Platform/UserDefaults.h"
#include "Services/PasteboardServicing.h"
#include "Services/ThumbnailImageCache.h"
#include "Stores/SQLitePersistence.h"

#include <QAbstractEventDispatcher>
#include <QDateTime>
#include <QDir>
#include <QThread>

#include <memory>
#include <vector>

namespace corvantile::bench {

// The clipboard is never read here: the monitor is not started.
class IdlePasteboardService final : public PasteboardServicing {
public:
    std::optional<ClipboardItem> makeClipboardItem() override { return std::nullopt; }
    bool write(const ClipboardItem&) override { return true; }
    void writePlainText(const ClipboardItem&) override {}
};

// The offscreen platform unless the caller chose one; call before the
// application object exists.
inline void preferOffscreenPlatform() {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
}

// A folder of the benchmark's own under the work folder, with the test data
// key installed and the settings kept beside it rather than in the user's.
inline QString prepareBenchRoot(const char* name) {
    installTestKey();
    const QString root = QDir(workDir().path()).filePath(QString::fromUtf8(name));
    qputenv("XDG_CONFIG_HOME", QDir(root).filePath(QStringLiteral("config")).toUtf8());
    return root;
}

// Handles what is queued until nothing is left.
inline void processUntilIdle() {
    auto* dispatcher = QAbstractEventDispatcher::instance();
    while (dispatcher->processEvents(QEventLoop::AllEvents)) {
    }
}

// Lets leftover work (preloads, relay blocks) finish outside the measurement.
inline void drain() {
    auto* dispatcher = QAbstractEventDispatcher::instance();
    for (int idle = 0; idle < 20;) {
        QThread::msleep(2);
        idle = dispatcher->processEvents(QEventLoop::AllEvents) ? 0 : idle + 1;
    }
}

inline std::shared_ptr<SQLitePersistence> seededStore(const QString& folder, int count) {
    QDir().mkpath(folder);
    auto store = std::make_shared<SQLitePersistence>(QDir(folder).filePath("corvantile.db"),
                                                     QDir(folder).filePath("local_blobs"));
    const qint64 start = QDateTime::currentMSecsSinceEpoch() - qint64(count) * 1000;
    std::vector<ClipboardItem> batch;
    for (int i = 0; i < count; ++i) {
        batch.push_back(historyItem(UUIDv7Generator::generate(), i, start + qint64(i) * 1000));
        if (batch.size() == 5000) {
            store->insertItems(batch);
            batch.clear();
        }
    }
    if (!batch.empty()) store->insertItems(batch);
    store->ensureSystemTemporaryGroup(benchUser());
    for (int g = 0; g < 3; ++g) {
        ClipboardGroup group;
        group.id = UUIDv7Generator::generate();
        group.userId = benchUser();
        group.name = QStringLiteral("分组 %1").arg(g + 1);
        group.sortOrder = g + 1;
        group.createdAt = start;
        store->insertGroup(group);
    }
    // A returning user: every item is kept, the login item was set up long
    // ago, and nothing is left to move from the user defaults.
    const QString local = LocalSettings::userId;
    store->setSetting("max_temp_items", QString::number(count * 2), local);
    store->setSetting("temporary_retention_level", "forever", local);
    store->setSetting("launch_at_login_initialized", "1", local);
    store->setSetting("user_defaults_migration_v1_done", "1", local);
    return store;
}

struct Harness {
    explicit Harness(const QString& folder)
        : defaults(QDir(folder).filePath("defaults.ini")),
          thumbnails([](const QByteArray&) { return std::optional<QImage>(); }) {}

    CorvantileAppModel::Environment environment(Clock& clock) {
        CorvantileAppModel::Environment env(clock, continuousClock);
        env.thumbnailImageCache = thumbnails;
        env.launchAtLogin = LaunchAtLogin(QStringLiteral("/opt/corvantile/bin/corvantile"));
        return env;
    }

    std::unique_ptr<CorvantileAppModel> create(std::shared_ptr<ClipboardPersisting> store,
                                               Clock& clock) {
        return CorvantileAppModel::create(std::move(store), nullptr,
                                          std::make_shared<IdlePasteboardService>(), defaults,
                                          benchUser(), environment(clock));
    }

    UserDefaults defaults;
    ManualClock continuousClock;
    ThumbnailImageCache thumbnails;
};

}  // namespace corvantile::bench
