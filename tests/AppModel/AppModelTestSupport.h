#pragma once

// Shared by the app model's tests. The history store's fixture gives a real
// SQLite file behind the scripted wrapper (failures, call counts), a manual
// clock and the item and group helpers; on top of it, the settings rows of
// user "local" read and written raw, and a whole model with a second manual
// clock for the continuous time, a fake clipboard, user defaults in their own
// file and a private XDG_CONFIG_HOME for the login item.

#include "AppModel/AppearanceApplying.h"
#include "AppModel/CorvantileAppModel.h"
#include "AppModel/LocalSettings.h"
#include "Platform/LaunchAtLogin.h"
#include "Platform/UserDefaults.h"
#include "Services/History/ClipboardHistoryStoreTestFixture.h"
#include "support/FakePasteboard.h"
#include "support/FakePasteboardService.h"

#include <memory>

namespace corvantile::test {

// The history store's fixture, with the settings rows of user "local".
class SettingsTableFixture : public HistoryStoreTest {
protected:
    // Opens the database file of this test again, as a restart does.
    void reopenStore() {
        persistence.reset();
        persistence = std::make_shared<ScriptedPersistence>(std::make_shared<SQLitePersistence>(
            dir.filePath("corvantile.db"), dir.filePath("local_blobs")));
    }

    ClipboardPersisting& real() { return persistence->real(); }

    std::optional<QString> row(const QString& key) {
        return real().getSetting(key, LocalSettings::userId);
    }
    void setRow(const QString& key, const std::optional<QString>& value) {
        real().setSetting(key, value, LocalSettings::userId);
    }
};

// Records every appearance the model applies.
class RecordingAppearance final : public AppearanceApplying {
public:
    void applyAppearance(AppAppearanceMode mode) override { applied.append(mode); }
    QList<AppAppearanceMode> applied;
};

// A whole model over the fixture's store.
class AppModelFixture : public SettingsTableFixture {
protected:
    static inline const QString programPath = QStringLiteral("/opt/corvantile/bin/corvantile");

    void SetUp() override {
        SettingsTableFixture::SetUp();
        m_previousConfigHome = qgetenv("XDG_CONFIG_HOME");
        m_hadConfigHome = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", dir.filePath("config").toUtf8());
        defaults = std::make_unique<UserDefaults>(dir.filePath("defaults.ini"));
    }

    void TearDown() override {
        model.reset();
        SettingsTableFixture::TearDown();
        if (m_hadConfigHome) {
            qputenv("XDG_CONFIG_HOME", m_previousConfigHome);
        } else {
            qunsetenv("XDG_CONFIG_HOME");
        }
    }

    bool isLoadingSearch() const override {
        return (model && model->store().isLoadingSearch()) ||
               SettingsTableFixture::isLoadingSearch();
    }

    CorvantileAppModel::Environment environment() {
        CorvantileAppModel::Environment env(clock, continuousClock);
        env.thumbnailImageCache = thumbnails;
        env.pasteboard = pasteboard;
        env.launchAtLogin = LaunchAtLogin(programPath);
        env.appearance = appearance;
        return env;
    }

    // A model over this test's store; `settle` lets the launch run finish.
    CorvantileAppModel& makeModel(std::optional<QString> initialUserId = userA,
                                  bool settle = true) {
        model.reset();
        model = CorvantileAppModel::create(persistence, nullptr, pasteboardService, *defaults,
                                           std::move(initialUserId), environment());
        EXPECT_NE(model, nullptr);
        if (settle) settleLaunch();
        return *model;
    }

    // Waits (bounded) until the launch retention run and every read it
    // started have ended, then runs what they queued.
    void settleLaunch() {
        EXPECT_TRUE(waitFor([this] { return !model->hasRetentionTask(); }));
        EXPECT_TRUE(waitForAsyncReads());
    }

    // The temporary group's clean-ups write on the store's item writer and
    // count on a worker: waits until every one started has ended, then runs
    // what they queued.
    bool cleanUpsEnded() {
        const bool ended = waitFor([this] { return !model->store().isEnforcingTemporaryLimits(); });
        drainEvents();
        return ended;
    }

    static QStringList texts(const std::vector<ClipboardItem>& items) {
        QStringList list;
        for (const auto& item : items) list << item.textContent.value_or(QString());
        return list;
    }

    ManualClock continuousClock;
    std::shared_ptr<FakePasteboard> pasteboard = std::make_shared<FakePasteboard>();
    std::shared_ptr<FakePasteboardService> pasteboardService =
        std::make_shared<FakePasteboardService>();
    std::shared_ptr<RecordingAppearance> appearance = std::make_shared<RecordingAppearance>();
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<CorvantileAppModel> model;

private:
    QByteArray m_previousConfigHome;
    bool m_hadConfigHome = false;
};

}  // namespace corvantile::test
