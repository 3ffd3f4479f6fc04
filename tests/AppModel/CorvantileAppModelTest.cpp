// The app model over a real store: creation, preferences and their effects,
// the search, the store change relay, the observers, the launch tasks and
// initialize().
#include "Account/AccountState/WorkspaceState.h"
#include "Account/Auth/AuthServicing.h"
#include "Account/Auth/StoredCredentialsReading.h"
#include "AppModel/AppModelTestSupport.h"
#include "AppModel/SystemNotificationControlling.h"
#include "Platform/AppDataFolder.h"
#include "Platform/NotificationCenter.h"
#include "Platform/NotificationNames.h"
#include "Platform/SystemLog.h"
#include "Services/ClipboardMonitor.h"

#include <QDir>
#include <QFile>
#include <QMetaProperty>
#include <QSignalSpy>
#include <QThreadPool>

#include <map>
#include <stdexcept>

using namespace corvantile;
using namespace corvantile::test;

namespace {

// The privacy password "hunter2" as stored (PBKDF2-SHA256, 600000 rounds).
const QString kHunter2Hash = QStringLiteral(
    "pbkdf2-sha256$v1$600000$AAECAwQFBgcICQoLDA0ODw==$DLXc8p3g+YckaHRcQh4U8q/"
    "mKKZKG7s9iuMf1yo8U8c=");

// The login item is a desktop entry under XDG_CONFIG_HOME; the tests check whether that file
// exists to see whether the item is registered.
QString autostartEntry() {
    return QDir(qEnvironmentVariable("XDG_CONFIG_HOME")).filePath("autostart/corvantile.desktop");
}

// Posts on the default center, where the model's observers listen; the tests check delivery to
// them after drainEvents.
void post(const QString& name, const QVariantMap& userInfo = {}) {
    NotificationCenter::defaultCenter().post(name, userInfo);
}

// Records each call's name in order, so a test can check which service call a preference change
// made.
class RecordingNotifications final : public SystemNotificationControlling {
public:
    void enable() override { calls << "enable"; }
    void cancelForceUpdateTask() override { calls << "cancelForceUpdateTask"; }
    void refreshPermission() override { calls << "refreshPermission"; }
    QStringList calls;
};

// Reports a fixed stored user id, or throws on each read when fails is set, so create's handling
// of an unreadable secret store can be tested.
class FixedCredentials final : public StoredCredentialsReading {
public:
    explicit FixedCredentials(std::optional<QString> userId, bool fails = false)
        : m_userId(std::move(userId)), m_fails(fails) {}
    std::optional<QString> storedUserId() const override {
        if (m_fails) throw std::runtime_error("secret store locked");
        return m_userId;
    }

private:
    std::optional<QString> m_userId;
    bool m_fails;
};

// An auth service with nobody signed in and a paste-disabled reason; initialize only needs one to
// be set to build a coordinator.
class SignedOutAuth final : public AuthServicing {
public:
    std::optional<QString> signedInUserId() const override { return std::nullopt; }
    QString pasteDisabledReason() const override { return QStringLiteral("请先登录后使用"); }
    std::optional<QString> bootstrapKeychainErrorCode() const override { return std::nullopt; }
};

// Appends each call to a list owned by the test and held by reference, so that list must outlive
// the coordinator.
class RecordingCoordinator final : public AccountCoordinating {
public:
    explicit RecordingCoordinator(QStringList& calls) : m_calls(calls) {}
    void start() override { m_calls << "start"; }
    void bootstrapInitialState() override { m_calls << "bootstrapInitialState"; }

private:
    QStringList& m_calls;
};

class CorvantileAppModelTest : public AppModelFixture {};

// --- Creation and the first start ------------------------------------------------------

TEST_F(CorvantileAppModelTest, AFirstStartPublishesTheDefaultsAndRegistersTheLoginItemOnce) {
    CorvantileAppModel& m = makeModel();

    EXPECT_EQ(m.maximumHistoryCount(), 50);
    EXPECT_TRUE(m.ignoresDuplicateEntries());
    EXPECT_EQ(m.temporaryRetentionLevel(), TemporaryRetentionLevel::month(1));
    EXPECT_TRUE(m.confirmBeforeDelete());
    EXPECT_TRUE(m.groupSwitchWrapsAround());
    EXPECT_EQ(m.appearanceMode(), AppAppearanceMode::system);
    // Read from a fresh store with no rows, these are the creation defaults that later tests count
    // from.
    EXPECT_EQ(m.globalShortcut(), (GlobalHotKeyManager::Shortcut{9, 768}));
    EXPECT_EQ(m.globalShortcutRegistrationError(), std::nullopt);
    EXPECT_EQ(m.groupSwitchShortcut(), (GroupSwitchShortcut{1048576, 123, 124}));
    EXPECT_EQ(m.cardMenuShortcut(), CardMenuShortcut{1572864});
    EXPECT_EQ(m.panelHeight(), 360.0);
    EXPECT_FALSE(m.hideMenuBarIcon());
    EXPECT_FALSE(m.systemNotificationsEnabled());
    EXPECT_FALSE(m.systemNotifBannerDismissed());
    EXPECT_FALSE(m.systemNotifPermissionDenied());
    EXPECT_EQ(m.lastForceUpdateNotifiedVersion(), "");
    EXPECT_EQ(m.pendingRetentionShorten(), std::nullopt);

    // The rest of the field table at creation.
    EXPECT_EQ(m.searchText(), "");
    // pageSize 5 and listAvailableHeight 260 are the starting layout values, before any view
    // reports a size.
    EXPECT_EQ(m.selectedIndex(), 0);
    EXPECT_EQ(m.pageSize(), 5);
    EXPECT_EQ(m.listAvailableHeight(), 260.0);
    EXPECT_EQ(m.pendingPasswordPasteAction(), PasswordProtectedAction::paste);
    EXPECT_EQ(m.importPhase(), ImportPhase::idle());
    EXPECT_EQ(m.exportPhase(), ExportPhase::idle);
    EXPECT_FALSE(m.isPanelVisible());
    EXPECT_FALSE(m.isInitialized());
    EXPECT_EQ(m.workspaceState(), nullptr);
    // The password service runs for "local" even though the store's user is userA.
    EXPECT_EQ(m.passwordService().userId(), "local");
    EXPECT_FALSE(m.passwordService().isUnlocked());
    EXPECT_EQ(m.store().userId(), userA);
    EXPECT_EQ(m.store().maximumHistoryCount(), 50);
    EXPECT_TRUE(m.store().groupSwitchWrapsAround());

    // The look was applied once, following the desktop.
    EXPECT_EQ(appearance->applied, QList<AppAppearanceMode>{AppAppearanceMode::system});
    // The login item is registered and the marker written.
    EXPECT_TRUE(QFile::exists(autostartEntry()));
    // On the first start, with no marker row, the model registers the login item and writes both
    // marker rows.
    EXPECT_TRUE(m.launchAtLogin());
    EXPECT_EQ(row("launch_at_login_initialized"), "1");
    EXPECT_EQ(row("user_defaults_migration_v1_done"), "1");

    // The next start leaves the user's choice alone: no second registration.
    QFile::remove(autostartEntry());
    // With the entry removed and the marker row present, the second model does not register again.
    // launchAtLogin reads false because it follows the entry.
    CorvantileAppModel& again = makeModel();
    EXPECT_FALSE(QFile::exists(autostartEntry()));
    EXPECT_FALSE(again.launchAtLogin());
}

TEST_F(CorvantileAppModelTest, TheMarkerIsWrittenEvenWhenTheRegistrationFails) {
    // A file where the autostart folder would go.
    QFile blocker(dir.filePath("config"));
    // A plain file named config blocks the autostart folder beneath it, so registration fails.
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    SystemLog::Capture log;

    CorvantileAppModel& m = makeModel();

    // One logged failure, for the first-start registration.
    EXPECT_EQ(log.count("Corvantile launchAtLogin toggle failed: "), 1);
    // The marker is written anyway, so a later start will not retry.
    EXPECT_EQ(row("launch_at_login_initialized"), "1");
    EXPECT_FALSE(m.launchAtLogin());

    // Switching it on fails again, is logged, and the switch keeps its value.
    m.setLaunchAtLogin(true);
    // The failed setter keeps the requested value and logs a second failure.
    EXPECT_TRUE(m.launchAtLogin());
    EXPECT_EQ(log.count("Corvantile launchAtLogin toggle failed: "), 2);
}

TEST_F(CorvantileAppModelTest, AStoreThatCannotBeOpenedGivesNoModel) {
    // A 4096-byte file of 'x' under the database's name, which cannot be opened as SQLite.
    const QString folder = dir.filePath("broken");
    QDir().mkpath(folder);
    QFile notADatabase(QDir(folder).filePath("corvantile.db"));
    ASSERT_TRUE(notADatabase.open(QIODevice::WriteOnly));
    notADatabase.write(QByteArray(4096, 'x'));
    notADatabase.close();
    AppDataFolder::setOverride(folder);
    SystemLog::Capture log;

    // With no persistence passed, create opens the database in the overridden folder; the open
    // fails and create returns null.
    auto failed = CorvantileAppModel::create(nullptr, nullptr, pasteboardService, *defaults, userA,
                                             environment());

    // Reset before any ASSERT, which could return early and leave the override set for later
    // tests.
    AppDataFolder::setOverride(QString());
    EXPECT_EQ(failed, nullptr);
    const QString prefix = QStringLiteral("Corvantile: Failed to initialize SQLite database — ");
    ASSERT_EQ(log.count(prefix), 1);
    // The logged line continues past the prefix with the reason the open failed.
    for (const QString& line : log.lines()) {
        if (line.startsWith(prefix)) {
            EXPECT_GT(line.size(), prefix.size()) << "with its reason";
        }
    }
    // No login item is registered when creation fails.
    EXPECT_FALSE(QFile::exists(autostartEntry())) << "nothing runs without a store";
}

TEST_F(CorvantileAppModelTest, TheInitialUserComesFromTheArgumentElseTheStoredSession) {
    CorvantileAppModel::Environment env = environment();
    // The credentials say userB. With no user argument the store takes userB, while an explicit
    // userA wins over it.
    env.credentials = std::make_shared<FixedCredentials>(userB);
    auto fromSession = CorvantileAppModel::create(persistence, nullptr, pasteboardService,
                                                  *defaults, std::nullopt, env);
    EXPECT_EQ(fromSession->store().userId(), userB);
    auto given =
        CorvantileAppModel::create(persistence, nullptr, pasteboardService, *defaults, userA, env);
    EXPECT_EQ(given->store().userId(), userA);

    // A throwing credentials read and no credentials at all both leave the store with an empty
    // user id.
    env.credentials = std::make_shared<FixedCredentials>(std::nullopt, true);
    auto locked = CorvantileAppModel::create(persistence, nullptr, pasteboardService, *defaults,
                                             std::nullopt, env);
    EXPECT_EQ(locked->store().userId(), "");
    env.credentials.reset();
    auto none = CorvantileAppModel::create(persistence, nullptr, pasteboardService, *defaults,
                                           std::nullopt, env);
    EXPECT_EQ(none->store().userId(), "");
    // Nobody signed in: the password service still starts for "local", and
    // the launch run still loads and trims.
    EXPECT_EQ(none->passwordService().userId(), "local");
    // Waits for the launch run to end, then processes its queued resumption, so no launch work
    // from this model runs after the test.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !none->hasRetentionTask(); }, 5000));
    QCoreApplication::processEvents();
}

TEST_F(CorvantileAppModelTest, TheLaunchRunLoadsTheFirstPageAndTrimsTheTemporaryGroup) {
    // Sixty temporary cards against the default limit of 50: the launch run's single enforceLimit
    // trims ten, and 50 holds both in the store's count and on disk.
    seedItems(60, temp());
    CorvantileAppModel& m = makeModel();
    EXPECT_EQ(m.store().totalFilteredCount(), 50);
    EXPECT_EQ(real().countItems(temp(), userA), 50);
    EXPECT_EQ(persistence->calls("enforceLimit"), 1);
    EXPECT_FALSE(m.hasRetentionTask());
}

TEST_F(CorvantileAppModelTest, ThePreferencesSurviveARestartAndTakeEffectAtOnce) {
    {
        // Scoped, so this first model's reference is gone before model.reset(). Each setter pushes
        // its value into the history store at once, as the checks inside show before any restart.
        CorvantileAppModel& m = makeModel();
        m.setMaximumHistoryCount(120);
        m.setIgnoresDuplicateEntries(false);
        m.setTemporaryRetentionLevel(TemporaryRetentionLevel::week(2));
        m.setConfirmBeforeDelete(false);
        m.setGroupSwitchWrapsAround(false);
        m.setAppearanceMode(AppAppearanceMode::dark);
        m.setGroupSwitchShortcut({524288, 33, 30});
        m.setCardMenuShortcut({262144});
        m.setPanelHeight(480);
        m.setHideMenuBarIcon(true);
        m.setSystemNotificationsEnabled(true);
        m.setSystemNotifBannerDismissed(true);
        // setGlobalShortcut stores nothing, so the global shortcut row is written directly.
        m.persistJSON(GlobalHotKeyManager::Shortcut{8, 4352}, "hotkey_global");

        // At once: the history store works with the new values already.
        EXPECT_EQ(m.store().maximumHistoryCount(), 120);
        EXPECT_FALSE(m.store().ignoresDuplicateEntries());
        EXPECT_EQ(m.store().temporaryRetentionLevel(), TemporaryRetentionLevel::week(2));
        EXPECT_FALSE(m.store().groupSwitchWrapsAround());
        EXPECT_EQ(appearance->applied.last(), AppAppearanceMode::dark);
    }
    // Dropping the model, letting its queued work run and reopening the store act as a restart.
    model.reset();
    QCoreApplication::processEvents();
    reopenStore();
    // Cleared so the last check counts only what the new model applies: dark, once.
    appearance->applied.clear();

    CorvantileAppModel& m = makeModel();
    EXPECT_EQ(m.maximumHistoryCount(), 120);
    EXPECT_FALSE(m.ignoresDuplicateEntries());
    EXPECT_EQ(m.temporaryRetentionLevel(), TemporaryRetentionLevel::week(2));
    EXPECT_FALSE(m.confirmBeforeDelete());
    EXPECT_FALSE(m.groupSwitchWrapsAround());
    EXPECT_EQ(m.appearanceMode(), AppAppearanceMode::dark);
    EXPECT_EQ(m.groupSwitchShortcut(), (GroupSwitchShortcut{524288, 33, 30}));
    EXPECT_EQ(m.cardMenuShortcut(), CardMenuShortcut{262144});
    EXPECT_EQ(m.globalShortcut(), (GlobalHotKeyManager::Shortcut{8, 4352}));
    EXPECT_EQ(m.panelHeight(), 480.0);
    EXPECT_TRUE(m.hideMenuBarIcon());
    EXPECT_TRUE(m.systemNotificationsEnabled());
    EXPECT_TRUE(m.systemNotifBannerDismissed());
    EXPECT_EQ(m.store().maximumHistoryCount(), 120);
    EXPECT_EQ(m.store().temporaryRetentionLevel(), TemporaryRetentionLevel::week(2));
    EXPECT_EQ(appearance->applied, QList<AppAppearanceMode>{AppAppearanceMode::dark});
}

TEST_F(CorvantileAppModelTest, LegacyValuesAreMovedBeforeThePreferencesAreRead) {
    // Values under the old defaults keys. The model moves them into its rows before reading
    // preferences, so 30 becomes the count.
    defaults->setValue("Corvantile.temporaryGroupMaxCount", 30);
    defaults->setValue("Corvantile.confirmBeforeDelete", false);
    CorvantileAppModel& m = makeModel();
    EXPECT_EQ(m.maximumHistoryCount(), 30);
    EXPECT_EQ(m.store().maximumHistoryCount(), 30);
    EXPECT_FALSE(m.confirmBeforeDelete());
    // The legacy key is gone after the move.
    EXPECT_FALSE(defaults->contains("Corvantile.confirmBeforeDelete"));
}

TEST_F(CorvantileAppModelTest, FailedReadsGiveDefaultsAndFailedWritesKeepTheNewValue) {
    // The row says 80, but every read fails, so creation falls back to the default 50.
    setRow("max_temp_items", "80");
    persistence->fail("getSetting");
    CorvantileAppModel& m = makeModel();
    EXPECT_EQ(m.maximumHistoryCount(), 50);
    persistence->heal("getSetting");

    // With writes failing, the setters still change the in-memory values. No row appears, and the
    // earlier 80 row is untouched.
    persistence->fail("setSetting");
    m.setConfirmBeforeDelete(false);
    m.setPanelHeight(500);
    EXPECT_FALSE(m.confirmBeforeDelete());
    EXPECT_EQ(m.panelHeight(), 500.0);
    EXPECT_EQ(row("confirm_delete"), std::nullopt);
    EXPECT_EQ(row("panel_height"), std::nullopt);
    EXPECT_EQ(row("max_temp_items"), "80");
}

// --- Effects of a change ----------------------------------------------------------------

struct StoreCalls {
    int retention = 0;  // enforceTemporaryRetention (age limit)
    int limit = 0;      // enforceTemporaryLimit (count limit)
    int firstPage = 0;  // loadFirstPage (synchronous page read)
    int writes = 0;     // rows written
};

TEST_F(CorvantileAppModelTest, EachPreferenceHasItsEffect) {
    CorvantileAppModel& m = makeModel();
    auto notifications = std::make_shared<RecordingNotifications>();
    // Injected after creation, so only calls caused by the cases below are recorded.
    m.setSystemNotificationService(notifications);
    QList<double> heights;
    QList<bool> iconHidden;
    // Record every value the callbacks receive, to check there is one call per change.
    m.onPanelHeightChanged = [&](double height) { heights << height; };
    m.onMenuBarIconVisibilityChanged = [&](bool hidden) { iconHidden << hidden; };

    // One case: the setter call, the expected call counts, the row expected afterwards, an extra
    // check, and whether a notice is sent.
    struct Case {
        const char* name;
        std::function<void()> assign;
        StoreCalls calls;
        std::optional<std::pair<const char*, const char*>> written;  // key, text
        std::function<bool()> holds;
        // The property's own notice; none for the value it already had.
        bool notifies = true;
    };
    // The cases run in order and depend on each other. Setting the creation count 50 again still
    // enforces, reloads and writes, but sends no notice. The same-retention case relies on the
    // clean-up scheduled below, which the next case cancels. Panel height 452.7 is stored as "452"
    // while the model and its callback keep 452.7.
    const Case cases[] = {
        {"sameCountStillEnforcesAndReloads",
         [&] { m.setMaximumHistoryCount(50); },
         {1, 1, 1, 1},
         {{"max_temp_items", "50"}},
         [&] { return m.store().maximumHistoryCount() == 50; },
         false},
        {"newCount",
         [&] { m.setMaximumHistoryCount(120); },
         {1, 1, 1, 1},
         {{"max_temp_items", "120"}},
         [&] { return m.store().maximumHistoryCount() == 120; }},
        {"sameRetentionDoesNothing",
         [&] { m.setTemporaryRetentionLevel(TemporaryRetentionLevel::month(1)); },
         {0, 0, 0, 0},
         std::nullopt,
         [&] { return m.hasDelayedRetentionCleanup(); },
         false},
        {"newRetentionAppliesAndCancelsTheCleanUp",
         [&] { m.setTemporaryRetentionLevel(TemporaryRetentionLevel::week(2)); },
         {1, 1, 1, 1},
         {{"temporary_retention_level", "week:2"}},
         [&] {
             // The new level reaches the store, and the pending clean-up from the closed panel is
             // gone.
             return m.store().temporaryRetentionLevel() == TemporaryRetentionLevel::week(2) &&
                    !m.hasDelayedRetentionCleanup();
         }},
        {"duplicates",
         [&] { m.setIgnoresDuplicateEntries(false); },
         {0, 0, 0, 1},
         {{"ignore_duplicate", "0"}},
         [&] { return !m.store().ignoresDuplicateEntries(); }},
        {"sameAppearanceDoesNothing",
         [&] { m.setAppearanceMode(AppAppearanceMode::system); },
         {0, 0, 0, 0},
         std::nullopt,
         [&] { return appearance->applied.size() == 1; },
         false},
        {"newAppearance",
         [&] { m.setAppearanceMode(AppAppearanceMode::dark); },
         {0, 0, 0, 1},
         {{"appearance_mode", "dark"}},
         [&] { return appearance->applied.last() == AppAppearanceMode::dark; }},
        {"confirmation",
         [&] { m.setConfirmBeforeDelete(false); },
         {0, 0, 0, 1},
         {{"confirm_delete", "0"}},
         [] { return true; }},
        {"wrapAround",
         [&] { m.setGroupSwitchWrapsAround(false); },
         {0, 0, 0, 1},
         {{"group_switch_wraps_around", "0"}},
         [&] { return !m.store().groupSwitchWrapsAround(); }},
        {"groupSwitchShortcut",
         [&] {
             m.setGroupSwitchShortcut({0, 12, 14});
         },
         {0, 0, 0, 1},
         {{"hotkey_group_switch", R"({"modifierFlags":0,"nextKeyCode":14,"previousKeyCode":12})"}},
         [] { return true; }},
        {"cardMenuShortcut",
         [&] { m.setCardMenuShortcut({262144}); },
         {0, 0, 0, 1},
         {{"card_menu_shortcut", R"({"modifierFlags":262144})"}},
         [] { return true; }},
        {"globalShortcutStoresNothingByItself",
         [&] {
             // Only the in-memory shortcut changes: no registration and no row, as the zero counts
             // show.
             m.setGlobalShortcut({8, 256});
         },
         {0, 0, 0, 0},
         std::nullopt,
         [&] {
             return m.globalShortcut() == GlobalHotKeyManager::Shortcut{8, 256};
         }},
        {"panelHeightTruncated",
         [&] { m.setPanelHeight(452.7); },
         {0, 0, 0, 1},
         {{"panel_height", "452"}},
         [&] { return m.panelHeight() == 452.7 && heights == QList<double>{452.7}; }},
        {"menuBarIcon",
         [&] { m.setHideMenuBarIcon(true); },
         {0, 0, 0, 1},
         {{"hide_menu_bar_icon", "1"}},
         [&] { return iconHidden == QList<bool>{true}; }},
        {"notificationsOn",
         [&] { m.setSystemNotificationsEnabled(true); },
         {0, 0, 0, 1},
         {{"system_notifications_enabled", "1"}},
         [&] { return notifications->calls == QStringList{"enable"}; }},
        {"notificationsOff",
         [&] { m.setSystemNotificationsEnabled(false); },
         {0, 0, 0, 1},
         {{"system_notifications_enabled", "0"}},
         [&] { return notifications->calls.last() == "cancelForceUpdateTask"; }},
        {"banner",
         [&] { m.setSystemNotifBannerDismissed(true); },
         {0, 0, 0, 1},
         {{"system_notif_banner_dismissed", "1"}},
         [] { return true; }},
        {"launchAtLoginOffStoresNothing",
         [&] { m.setLaunchAtLogin(false); },
         {0, 0, 0, 0},
         std::nullopt,
         [] { return !QFile::exists(autostartEntry()); }},
        {"launchAtLoginOn",
         [&] { m.setLaunchAtLogin(true); },
         {0, 0, 0, 0},
         std::nullopt,
         [] { return QFile::exists(autostartEntry()); }},
    };

    // A clean-up pending from a closed panel, for the retention rows.
    m.schedulePanelCloseDelayedCleanup();
    // One spy for each property the model class declares itself, from propertyOffset up, so a
    // notice on any of them is counted, not only the one a case expects.
    std::vector<std::unique_ptr<QSignalSpy>> notices;
    const QMetaObject& meta = CorvantileAppModel::staticMetaObject;
    for (int i = meta.propertyOffset(); i < meta.propertyCount(); ++i)
        notices.push_back(std::make_unique<QSignalSpy>(&m, meta.property(i).notifySignal()));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Call counts taken before each case; the differences afterwards are compared with the
        // case's StoreCalls.
        const StoreCalls before{persistence->calls("deleteItemsOlderThan"),
                                persistence->calls("enforceLimit"),
                                persistence->calls("fetchItems"), persistence->calls("setSetting")};
        for (auto& spy : notices) spy->clear();
        c.assign();
        qsizetype sent = 0;
        for (auto& spy : notices) sent += spy->count();
        // Summed over all spies: one notice for a change, none for a value the property already
        // had.
        EXPECT_EQ(sent, c.notifies ? 1 : 0) << "one change notice per change";
        EXPECT_EQ(persistence->calls("deleteItemsOlderThan") - before.retention, c.calls.retention);
        EXPECT_EQ(persistence->calls("enforceLimit") - before.limit, c.calls.limit);
        EXPECT_EQ(persistence->calls("fetchItems") - before.firstPage, c.calls.firstPage);
        EXPECT_EQ(persistence->calls("setSetting") - before.writes, c.calls.writes);
        // The row is checked only where the case writes; cases without a row expect no setSetting
        // call at all.
        if (c.written) {
            EXPECT_EQ(row(c.written->first), QString::fromUtf8(c.written->second));
        }
        EXPECT_TRUE(c.holds());
    }
}

// --- Change notices ----------------------------------------------------------------------

TEST_F(CorvantileAppModelTest, EachPropertyNotifiesAloneAndOnlyWhenItsValueChanges) {
    CorvantileAppModel& m = makeModel();
    const QMetaObject& meta = CorvantileAppModel::staticMetaObject;
    std::map<QString, std::unique_ptr<QSignalSpy>> spies;
    QSet<int> notifySignals;
    for (int i = meta.propertyOffset(); i < meta.propertyCount(); ++i) {
        const QMetaProperty property = meta.property(i);
        SCOPED_TRACE(property.name());
        // Every own property must have a notify signal, and no signal may serve two properties.
        ASSERT_TRUE(property.hasNotifySignal());
        // No notice is shared: a view hears only of what it follows.
        EXPECT_FALSE(notifySignals.contains(property.notifySignalIndex()));
        notifySignals.insert(property.notifySignalIndex());
        spies[property.name()] = std::make_unique<QSignalSpy>(&m, property.notifySignal());
    }
    // Lets start-up work finish before the cases; the spies are cleared before each case anyway.
    drainEvents();

    ClipboardItem item = textItem("内容");
    struct Case {
        const char* property;
        std::function<void()> assign;
    };
    // Each value differs from its creation value, so each first assignment is a change.
    const Case cases[] = {
        {"searchText", [&] { m.setSearchText("查找"); }},
        {"newGroupName", [&] { m.setNewGroupName("工作"); }},
        {"showAddGroupSheet", [&] { m.setShowAddGroupSheet(true); }},
        {"activeInputCount", [&] { m.setActiveInputCount(2); }},
        {"selectedIndex", [&] { m.setSelectedIndex(3); }},
        {"pendingDeleteId", [&] { m.setPendingDeleteId(item.id); }},
        {"pendingEditItem", [&] { m.setPendingEditItem(item); }},
        {"editTitleInput", [&] { m.setEditTitleInput("标题"); }},
        {"tempRevealItemIds", [&] { m.setTempRevealItemIds({item.id}); }},
        {"pendingPasswordPasteAction",
         [&] { m.setPendingPasswordPasteAction(PasswordProtectedAction::copyWithoutPaste); }},
        {"pendingClearTemporary", [&] { m.setPendingClearTemporary(true); }},
        {"isClearingTemporary", [&] { m.setIsClearingTemporary(true); }},
        {"importPhase", [&] { m.setImportPhase(ImportPhase::instruction()); }},
        {"exportPhase", [&] { m.setExportPhase(ExportPhase::exporting); }},
        {"pendingRetentionShorten",
         [&] {
             m.setPendingRetentionShorten(RetentionShortenRequest{
                 TemporaryRetentionLevel::day(1), TemporaryRetentionLevel::month(1), 3});
         }},
        {"confirmBeforeDelete", [&] { m.setConfirmBeforeDelete(false); }},
        {"panelHeight", [&] { m.setPanelHeight(452); }},
        {"appearanceMode", [&] { m.setAppearanceMode(AppAppearanceMode::dark); }},
        {"pageSize", [&] { m.setPageSize(9); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.property);
        // All spies are cleared; then the named property's spy must count exactly one and every
        // other spy zero.
        for (auto& [name, spy] : spies) spy->clear();
        c.assign();
        for (auto& [name, spy] : spies) {
            EXPECT_EQ(spy->count(), name == c.property ? 1 : 0) << qPrintable(name);
        }
        // The same value again is no change.
        spies[c.property]->clear();
        // Assigning the same value a second time must send nothing.
        c.assign();
        EXPECT_EQ(spies[c.property]->count(), 0);
    }
}

TEST_F(CorvantileAppModelTest, TheCountersNotifyWithTheirEvent) {
    CorvantileAppModel& m = makeModel();
    QSignalSpy opened(&m, &CorvantileAppModel::panelOpened);
    QSignalSpy scroll(&m, &CorvantileAppModel::selectionScrollRequested);

    // A counter's setter emits its event: raising panelOpenTick by one emits panelOpened.
    m.setPanelOpenTick(m.panelOpenTick() + 1);
    EXPECT_EQ(opened.count(), 1);

    m.setSelectedIndex(4);
    // Two raises of the cue with the index left at 4 give two scroll requests, each carrying 4.
    m.setSelectionScrollCue(m.selectionScrollCue() + 1);
    m.setSelectionScrollCue(m.selectionScrollCue() + 1);
    ASSERT_EQ(scroll.count(), 2) << "a cue for a move that could not go further counts too";
    EXPECT_EQ(scroll.at(0).at(0).toLongLong(), 4);
    EXPECT_EQ(scroll.at(1).at(0).toLongLong(), 4);
}

// --- Search ------------------------------------------------------------------------------

TEST_F(CorvantileAppModelTest, TheInitialEmptyTextFiltersOnce200msAfterCreation) {
    // The launch run is settled only at the end, by settleLaunch.
    CorvantileAppModel& m = makeModel(userA, false);
    m.setSelectedIndex(3);
    // At 199 ms after creation the first filter step has not run. At 200 ms it resets the
    // selection from 3 to 0 and raises the cue from 0 to 1.
    clock.advance(199);
    EXPECT_EQ(m.selectionScrollCue(), 0);
    clock.advance(1);
    EXPECT_EQ(m.selectionScrollCue(), 1);
    EXPECT_EQ(m.selectedIndex(), 0);
    EXPECT_EQ(m.store().currentFilter(), ClipboardHistoryStore::ListFilter::group(temp()));
    // Five seconds later the cue is still 1: the step runs once.
    clock.advance(5000);
    EXPECT_EQ(m.selectionScrollCue(), 1);
    settleLaunch();
}

TEST_F(CorvantileAppModelTest, AQueryIsTrimmedAndFilteredAfterTheTypingPauses) {
    seedItems(3, temp(), userA, "alpha");
    seedItems(2, temp(), userA, "needle");
    CorvantileAppModel& m = makeModel();
    // Lets the creation's 200 ms step pass before typing.
    clock.advance(200);
    const qint64 cue = m.selectionScrollCue();

    // Four edits 50 ms apart, each restarting the 200 ms wait, so 50 ms after the last one the
    // filter is still the group.
    for (const QString& typed : QStringList{" n", " ne", " nee", " needle \n"}) {
        m.setSearchText(typed);
        clock.advance(50);
    }
    EXPECT_EQ(m.store().currentFilter(), ClipboardHistoryStore::ListFilter::group(temp()));
    // 50 + 150 = 200 ms after the last edit, the trimmed text "needle" becomes the search filter
    // and the cue rises by one.
    clock.advance(150);

    EXPECT_EQ(m.store().currentFilter(),
              ClipboardHistoryStore::ListFilter::search("needle", userA));
    EXPECT_EQ(m.selectionScrollCue(), cue + 1);
    // The search's page is read on a worker.
    ASSERT_TRUE(waitFor([&] { return !m.store().isLoadingSearch(); }));
    drainEvents();
    // Only the two needle cards, newest first.
    EXPECT_EQ(texts(m.store().visibleItems()), (QStringList{"needle 1", "needle 0"}));

    // Clearing the field returns to the tab's group.
    m.setSelectedIndex(1);
    // Clearing the search returns to the group filter, resets index 1 to 0 and raises the cue
    // again.
    m.setSearchText("");
    clock.advance(200);
    EXPECT_EQ(m.store().currentFilter(), ClipboardHistoryStore::ListFilter::group(temp()));
    EXPECT_EQ(m.selectedIndex(), 0);
    EXPECT_EQ(m.selectionScrollCue(), cue + 2);
}

TEST_F(CorvantileAppModelTest, ACharacterTypedAndDeletedWithin200msGivesOneStepWithTheEmptyText) {
    CorvantileAppModel& m = makeModel();
    clock.advance(200);
    const qint64 cue = m.selectionScrollCue();
    const quint64 switches = m.store().filterSwitchTick();
    m.setSelectedIndex(2);

    // "a" at 0 ms, deleted at 120 ms. The deletion restarts the wait, so the single step comes 200
    // ms after it, at 320 ms, with the empty text.
    m.setSearchText("a");
    clock.advance(120);
    m.setSearchText("");
    clock.advance(199);
    EXPECT_EQ(m.selectionScrollCue(), cue);
    clock.advance(1);

    EXPECT_EQ(m.selectionScrollCue(), cue + 1);
    EXPECT_EQ(m.selectedIndex(), 0);
    EXPECT_EQ(m.store().currentFilter(), ClipboardHistoryStore::ListFilter::group(temp()));
    // At most one filter switch, and the search filter is never installed.
    EXPECT_LE(m.store().filterSwitchTick() - switches, 1u) << "never the search filter";
    clock.advance(1000);
    EXPECT_EQ(m.selectionScrollCue(), cue + 1);
}

TEST_F(CorvantileAppModelTest, AfterARevealTheSelectionIsKeptOnceAndResetTheTimeAfter) {
    CorvantileAppModel& m = makeModel();
    clock.advance(200);
    m.setSearchText("x");
    clock.advance(200);
    const qint64 cue = m.selectionScrollCue();

    // What a reveal does before it clears the search.
    m.setSuppressNextSearchSelectionReset(true);
    // The flag keeps the selection at 7 for this one step, sends no scroll cue and clears itself;
    // the filter still returns to the group.
    m.setSelectedIndex(7);
    m.setSearchText("");
    clock.advance(200);
    EXPECT_EQ(m.selectedIndex(), 7);
    EXPECT_EQ(m.selectionScrollCue(), cue);
    EXPECT_FALSE(m.suppressNextSearchSelectionReset());
    EXPECT_EQ(m.store().currentFilter(), ClipboardHistoryStore::ListFilter::group(temp()));

    // The next step resets as usual.
    m.setSearchText("y");
    clock.advance(200);
    EXPECT_EQ(m.selectedIndex(), 0);
    EXPECT_EQ(m.selectionScrollCue(), cue + 1);
}

// --- Store change relay -----------------------------------------------------------------

TEST_F(CorvantileAppModelTest, AHiddenPanelGetsNoNoticesAndTheNextOpeningSendsExactlyOne) {
    seedItems(5, temp());
    CorvantileAppModel& m = makeModel();
    // The first page was loaded at creation while the panel was hidden.
    ASSERT_FALSE(m.store().visibleItems().empty());
    QSignalSpy notices(&m, &CorvantileAppModel::historyChanged);

    // Three rounds of loads while hidden are held as one pending update instead of notices.
    for (int i = 0; i < 3; ++i) {
        m.store().loadFirstPage();
        m.store().loadGroups();
    }
    drainEvents();
    EXPECT_EQ(notices.count(), 0);
    EXPECT_TRUE(m.hasPendingStoreUpdate());

    // Opening delivers that update as exactly one notice and clears it.
    m.onPanelOpened();
    EXPECT_EQ(notices.count(), 1);
    EXPECT_TRUE(m.isPanelVisible());
    EXPECT_FALSE(m.hasPendingStoreUpdate());

    // While visible, the store's changes reach the views.
    notices.clear();
    m.store().loadGroups();
    drainEvents();
    EXPECT_GE(notices.count(), 1);

    // Closed again: silence, and nothing pending yet for an opening.
    m.setIsPanelVisible(false);
    // Hidden again and drained, so the later opening finds nothing pending and sends nothing.
    drainEvents();
    notices.clear();
    m.onPanelOpened();
    EXPECT_EQ(notices.count(), 0);
}

// --- Panel opening and closing ----------------------------------------------------------

TEST_F(CorvantileAppModelTest, OpeningShowsAFirstPageAndAppliesTheLimitsAtMostEvery30Seconds) {
    CorvantileAppModel& m = makeModel();
    // Baseline taken after creation's own launch enforcement.
    const int enforced = persistence->calls("enforceLimit");
    // Seeded after creation, so the list is empty until an opening loads it.
    seedItems(2, temp());
    ASSERT_TRUE(m.store().visibleItems().empty());

    // Opening loads the two cards, stamps the time and enforces once.
    m.onPanelOpened();
    EXPECT_EQ(m.store().visibleItems().size(), 2u);
    EXPECT_EQ(m.lastEnforceTemporaryLimitsAt(), clock.nowMs());
    ASSERT_TRUE(cleanUpsEnded());
    EXPECT_EQ(persistence->calls("enforceLimit"), enforced + 1);

    // 29 900 ms later an opening does not enforce; at 30 000 ms it does, so exactly 30 s since the
    // stamp is enough.
    clock.advance(29'900);
    m.onPanelOpened();
    ASSERT_TRUE(cleanUpsEnded());
    EXPECT_EQ(persistence->calls("enforceLimit"), enforced + 1);
    clock.advance(100);
    m.onPanelOpened();
    ASSERT_TRUE(cleanUpsEnded());
    EXPECT_EQ(persistence->calls("enforceLimit"), enforced + 2);
}

TEST_F(CorvantileAppModelTest, TheCleanUpAfterClosingRunsOnceAndNeverAfterAReopen) {
    CorvantileAppModel& m = makeModel();
    const int enforced = persistence->calls("enforceLimit");

    m.schedulePanelCloseDelayedCleanup();
    // The delayed clean-up follows continuousClock. An hour on, it runs once and clears itself; a
    // second hour adds nothing.
    continuousClock.advance(3'600'000);
    ASSERT_TRUE(cleanUpsEnded());
    EXPECT_EQ(persistence->calls("enforceLimit"), enforced + 1);
    EXPECT_FALSE(m.hasDelayedRetentionCleanup());
    continuousClock.advance(3'600'000);
    ASSERT_TRUE(cleanUpsEnded());
    EXPECT_EQ(persistence->calls("enforceLimit"), enforced + 1);

    // The wall clock moves 60 s, so this opening is past the 30 s bound and enforces by itself.
    clock.advance(60'000);
    m.onPanelOpened();  // applies once itself
    m.setIsPanelVisible(false);
    m.schedulePanelCloseDelayedCleanup();
    continuousClock.advance(600'000);
    m.onPanelOpened();  // within 30 s of nothing: wall clock did not move
    // The opening cancels the clean-up scheduled at closing even though it does not enforce.
    EXPECT_FALSE(m.hasDelayedRetentionCleanup());
    continuousClock.advance(10 * 3'600'000);
    ASSERT_TRUE(cleanUpsEnded());
    // Two runs in all: the first delayed clean-up and the enforcing opening. The cancelled
    // clean-up never runs.
    EXPECT_EQ(persistence->calls("enforceLimit"), enforced + 2);
}

// --- Observers ---------------------------------------------------------------------------

TEST_F(CorvantileAppModelTest, ARemoteChangeForTheStoresUserDropsStalePagesAndReloads) {
    // A group besides the temporary one, whose first page the model caches at start.
    const ClipboardGroup work = seedGroup("工作", 1);
    seedItems(3, temp(), userA, "temp");
    seedItems(2, work.id, userA, "work");
    CorvantileAppModel& m = makeModel();
    // The neighbouring tab's first page was cached at start.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return m.store().groupPageCache().contains(work.id); }, 5000));

    // Rows pulled from the server land in that group.
    std::vector<ClipboardItem> pulled{textItem("from another device", work.id)};
    // Inserted through the real store behind the model, so the cached page for work no longer
    // matches the database.
    real().insertItems(pulled);
    const int groupReads = persistence->calls("fetchAllGroups");
    const quint64 revision = m.store().groupPageCacheRevision();

    // The model handles the notice on a later event-loop turn, so right after posting no group
    // read has happened.
    post(NotificationName::syncDidApplyRemoteChanges, {{"userId", userA}, {"resource", "items"}});
    EXPECT_EQ(persistence->calls("fetchAllGroups"), groupReads) << "on a later turn";
    drainEvents();

    // Draining runs the handler: the page cache revision rises, dropping stale pages, and the
    // groups are read again.
    EXPECT_GT(m.store().groupPageCacheRevision(), revision);
    EXPECT_GT(persistence->calls("fetchAllGroups"), groupReads);
    EXPECT_TRUE(QTest::qWaitFor([&] { return persistence->asyncReadsIdle(); }, 5000));
    QCoreApplication::processEvents();

    // The tab switch never shows the page cached before the pull.
    QList<QStringList> shown;
    // Records each non-empty list the store shows while switching.
    QObject::connect(&m.store(), &ClipboardHistoryStore::visibleItemsChanged, &m.store(), [&] {
        if (!m.store().visibleItems().empty()) shown << texts(m.store().visibleItems());
    });
    m.store().switchGroupAsync(work.id);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !shown.isEmpty(); }, 5000));
    // The first page shown has all three cards, the pulled one included, and never only the two
    // cached before.
    EXPECT_EQ(shown.first().size(), 3);
    EXPECT_TRUE(shown.first().contains("from another device"))
        << shown.first().join(", ").toStdString();
}

TEST_F(CorvantileAppModelTest, ARemoteChangeForAnotherUserOrWithoutAUserChangesNothing) {
    CorvantileAppModel& m = makeModel();
    const int groupReads = persistence->calls("fetchAllGroups");
    const int pageReads = persistence->calls("fetchItems");
    const quint64 revision = m.store().groupPageCacheRevision();

    // Another user's id, no id, and a non-string id without a resource: none may reload or drop
    // pages.
    post(NotificationName::syncDidApplyRemoteChanges, {{"userId", userB}, {"resource", "items"}});
    post(NotificationName::syncDidApplyRemoteChanges, {{"resource", "items"}});
    post(NotificationName::syncDidApplyRemoteChanges, {{"userId", 42}});
    drainEvents();

    EXPECT_EQ(m.store().groupPageCacheRevision(), revision);
    EXPECT_EQ(persistence->calls("fetchAllGroups"), groupReads);
    EXPECT_EQ(persistence->calls("fetchItems"), pageReads);
}

TEST_F(CorvantileAppModelTest, ThePasswordUserFollowsSignInsAndSignOuts) {
    // The hash is stored in both the local row and userA's row, so the password verifies for
    // either user.
    setRow("privacy_password_hash", kHunter2Hash);
    real().setSetting("privacy_password_hash", kHunter2Hash, userA);
    CorvantileAppModel& m = makeModel();
    PasswordService& password = m.passwordService();

    // Signing out while already "local" keeps the unlock.
    ASSERT_TRUE(password.verify("hunter2", true));
    // Already "local": the logout keeps both the user and the unlock.
    post(NotificationName::userDidLogout, {{"reason", "userInitiated"}});
    drainEvents();
    EXPECT_EQ(password.userId(), "local");
    EXPECT_TRUE(password.isUnlocked());

    // A login to another user switches the service's user and locks it.
    post(NotificationName::userDidLogin, {{"userId", userA}});
    drainEvents();
    EXPECT_EQ(password.userId(), userA);
    EXPECT_FALSE(password.isUnlocked());

    // The same user again stays unlocked.
    ASSERT_TRUE(password.verify("hunter2", true));
    // The same user again, a non-string id and no id all leave the user and the unlock as they
    // are.
    post(NotificationName::userDidLogin, {{"userId", userA}});
    post(NotificationName::userDidLogin, {{"userId", 7}});
    post(NotificationName::userDidLogin, {});
    drainEvents();
    EXPECT_EQ(password.userId(), userA);
    EXPECT_TRUE(password.isUnlocked());

    post(NotificationName::userDidLogin, {{"userId", userB}});
    drainEvents();
    EXPECT_EQ(password.userId(), userB);
    EXPECT_FALSE(password.isUnlocked());

    // A logout from userB returns to "local", locked.
    post(NotificationName::userDidLogout);
    drainEvents();
    EXPECT_EQ(password.userId(), "local");
    EXPECT_FALSE(password.isUnlocked());
}

TEST_F(CorvantileAppModelTest, NoObserverRunsOnceTheModelIsGone) {
    // The posts below must reach no handler of the destroyed model; the test passes when nothing
    // crashes.
    makeModel();
    model.reset();
    // As the account service and a pull post them: each reaches an
    // observer that outlived the model.
    post(UserDidLogin::name(), UserDidLogin{userB}.userInfo());
    post(SyncDidApplyRemoteChanges::name(),
         SyncDidApplyRemoteChanges{userA, QStringLiteral("items")}.userInfo());
    post(NotificationName::userDidLogout);
    drainEvents();
    SUCCEED();
}

// --- Launch purge ------------------------------------------------------------------------

TEST_F(CorvantileAppModelTest, ThePurgeRemovesLocalTombstonesOlderThanExactly30Days) {
    std::vector<ClipboardItem> tombstones{
        textItem("before", temp(), "local"), textItem("at", temp(), "local"),
        textItem("after", temp(), "local"), textItem("other user", temp(), userB)};
    // The model reads the clock once more, at its creation: now.
    const qint64 cutOff = clock.nowMs() - 2'592'000'000;
    // The cut-off is 30 × 86 400 000 = 2 592 000 000 ms before now. One millisecond older is
    // purged; exactly at the cut-off and one after are kept; userB's tombstone is older but is not
    // the local user's.
    const qint64 deletedAt[] = {cutOff - 1, cutOff, cutOff + 1, cutOff - 1000};
    for (size_t i = 0; i < tombstones.size(); ++i) {
        // Deleted, with a deletion time and not dirty: each one a tombstone the purge may
        // consider.
        tombstones[i].isDeleted = 1;
        tombstones[i].deletedAt = deletedAt[i];
        tombstones[i].dirty = 0;
    }
    real().insertItems(tombstones);
    SystemLog::Capture log;

    makeModel();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return log.contains("CorvantileAppModel: purged 1 expired tombstones on launch"); },
        5000));

    // The purge runs once at launch and logs one removal.
    EXPECT_EQ(persistence->calls("purgeExpiredTombstones"), 1);
    // What is left: the two at and after the cut-off, and the other user's.
    EXPECT_EQ(real().purgeExpiredTombstones("local", clock.nowMs()), 2);
    EXPECT_EQ(real().purgeExpiredTombstones(userB, clock.nowMs()), 1);
}

TEST_F(CorvantileAppModelTest, APurgeThatFindsNothingIsSilentAndAFailedOneIsLogged) {
    {
        SystemLog::Capture log;
        makeModel();
        // The purge has started, its worker is done, and its resumption ran.
        EXPECT_TRUE(waitFor([&] {
            // Waits for the purge call and for the global pool to go idle, then drains, so the
            // resumption has run before the log is checked.
            return persistence->calls("purgeExpiredTombstones") == 1 &&
                   QThreadPool::globalInstance()->activeThreadCount() == 0;
        }));
        drainEvents();
        EXPECT_FALSE(log.contains("CorvantileAppModel: purged"));
    }
    SystemLog::Capture log;
    // With the purge failing, the failure is logged instead.
    persistence->fail("purgeExpiredTombstones");
    makeModel();
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return log.contains("CorvantileAppModel: tombstone purge failed — SQLite error"); },
        5000));
}

// --- Capture -----------------------------------------------------------------------------

TEST_F(CorvantileAppModelTest, TheMonitorStartsAfterWhatIsOnTheClipboardAndFeedsTheStore) {
    // Text already on the clipboard before the monitor starts.
    pasteboard->setText("there before the start");
    CorvantileAppModel& m = makeModel();
    m.clipboardMonitor()->start();
    // One 750 ms tick after the start reads nothing: the text already there is taken as the
    // starting point.
    clock.advance(750);
    EXPECT_EQ(pasteboardService->readCount(), 0);

    // The next item the pasteboard service returns has no user; changing the text makes the next
    // tick read it.
    ClipboardItem copied = textItem("copied now", temp(), QString());
    pasteboardService->setNextItem(copied);
    pasteboard->setText("copied now");
    clock.advance(750);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return !m.store().visibleItems().empty() &&
                   m.store().visibleItems().front().textContent == "copied now";
        },
        5000));
    // The stored card gets the store's user, userA.
    EXPECT_EQ(m.store().visibleItems().front().userId, userA);
    // Stopped, and its async reads awaited, before teardown.
    m.clipboardMonitor()->stop();
    EXPECT_TRUE(QTest::qWaitFor([&] { return persistence->asyncReadsIdle(); }, 5000));
}

// --- initialize() ------------------------------------------------------------------------

TEST_F(CorvantileAppModelTest, InitializeWithoutAnAuthServiceLeavesTheWorkspaceNeverReady) {
    CorvantileAppModel& m = makeModel();
    SystemLog::Capture log;

    // Called twice: the second call keeps the same workspace state and logs nothing more.
    m.initialize();
    const std::shared_ptr<WorkspaceState> state = m.workspaceState();
    m.initialize();

    ASSERT_NE(state, nullptr);
    EXPECT_EQ(m.workspaceState(), state);
    EXPECT_FALSE(state->isReady());
    EXPECT_TRUE(m.isInitialized());
    // Without an auth service no coordinator is built, and the workspace never becomes ready.
    EXPECT_EQ(m.accountCoordinator(), nullptr);
    EXPECT_EQ(log.lines(),
              QStringList{"CorvantileAppModel.initialize: authService 未注入,workspace "
                          "永久未就绪"});
}

TEST_F(CorvantileAppModelTest, InitializeWithAnAuthServiceStartsOneCoordinatorOnTheModelsParts) {
    CorvantileAppModel& m = makeModel();
    auto auth = std::make_shared<SignedOutAuth>();
    m.setAuthService(auth);
    QStringList calls;
    int built = 0;
    AccountCoordinatorContext seen;
    // The factory counts its calls and keeps the context it receives.
    m.setAccountCoordinatorFactory([&](AccountCoordinatorContext context) {
        ++built;
        seen = context;
        return std::make_unique<RecordingCoordinator>(calls);
    });
    SystemLog::Capture log;

    m.initialize();
    m.initialize();

    // Two initialize calls build one coordinator, start it and then bootstrap its initial state,
    // in that order.
    EXPECT_EQ(built, 1);
    EXPECT_EQ(calls, (QStringList{"start", "bootstrapInitialState"}));
    EXPECT_EQ(log.lines(), QStringList{"CorvantileAppModel.initialize: 协调器已启动"});
    // The context points at the model's own store, auth service, workspace state and the model
    // itself.
    EXPECT_EQ(seen.store.data(), &m.store());
    EXPECT_EQ(seen.authService.lock(), auth);
    EXPECT_EQ(seen.workspaceState.lock(), m.workspaceState());
    EXPECT_EQ(seen.model(), static_cast<AccountSwitchHandling*>(&m));
    // The context holds weak references: once the model is gone, model() and the store pointer are
    // both null.
    model.reset();
    EXPECT_EQ(seen.model(), nullptr);
    EXPECT_TRUE(seen.store.isNull());
}

// --- Account switch and toast ------------------------------------------------------------

TEST_F(CorvantileAppModelTest, TheAccountResetClosesEverythingTransientAndLocksThePassword) {
    // The hash is stored in the local row, so the password service, running for "local", can
    // verify.
    setRow("privacy_password_hash", kHunter2Hash);
    CorvantileAppModel& m = makeModel();
    // Unlocked before the reset.
    ASSERT_TRUE(m.passwordService().verify("hunter2", true));
    int editorClosed = 0;
    m.requestCloseEditor = [&] { ++editorClosed; };
    const ClipboardItem item = textItem("pending", temp());
    m.setSearchText("query");
    m.setShowAddGroupSheet(true);
    m.setNewGroupName("新分组");
    m.setActiveInputCount(2);
    m.setSelectedIndex(4);
    // Every transient field below is set away from its creation value, and a delayed clean-up is
    // left pending.
    m.setPendingRetentionShorten(RetentionShortenRequest{TemporaryRetentionLevel::month(1),
                                                         TemporaryRetentionLevel::day(1), 3});
    m.setPendingDeleteId(item.id);
    m.setPendingPasswordPasteItem(item);
    m.setPendingPasswordPasteAction(PasswordProtectedAction::copy);
    m.setTempRevealItemIds({item.id});
    m.setPendingClearTemporary(true);
    m.setIsClearingTemporary(true);
    m.setPendingEditItem(item);
    m.setEditContentInput("draft");
    m.setShowNewTextPanel(true);
    m.setImportPhase(ImportPhase::folderReady("/tmp/work"));
    m.setExportPhase(ExportPhase::exporting);
    m.setExportContentBasedFileNames(true);
    m.setCardFrames({{item.id, QRectF(0, 0, 260, 260)}});
    m.store().setEditingItemId(item.id);
    // A preference, set to show that the reset leaves it alone.
    m.setMaximumHistoryCount(70);
    m.schedulePanelCloseDelayedCleanup();

    m.resetTransientStateForAccountSwitch();

    // The reset closes the editor once, returns every transient field to its creation value, locks
    // the password and cancels the pending clean-up.
    EXPECT_EQ(editorClosed, 1);
    EXPECT_EQ(m.searchText(), "");
    EXPECT_FALSE(m.showAddGroupSheet());
    EXPECT_EQ(m.newGroupName(), "");
    EXPECT_EQ(m.activeInputCount(), 0);
    EXPECT_EQ(m.selectedIndex(), 0);
    EXPECT_EQ(m.pendingRetentionShorten(), std::nullopt);
    EXPECT_EQ(m.pendingDeleteId(), std::nullopt);
    EXPECT_EQ(m.pendingPasswordPasteItem(), std::nullopt);
    EXPECT_EQ(m.pendingPasswordPasteAction(), PasswordProtectedAction::paste);
    EXPECT_TRUE(m.tempRevealItemIds().isEmpty());
    EXPECT_FALSE(m.pendingClearTemporary());
    EXPECT_FALSE(m.isClearingTemporary());
    EXPECT_EQ(m.pendingEditItem(), std::nullopt);
    EXPECT_EQ(m.editContentInput(), "");
    EXPECT_FALSE(m.showNewTextPanel());
    EXPECT_EQ(m.importPhase(), ImportPhase::idle());
    EXPECT_EQ(m.exportPhase(), ExportPhase::idle);
    EXPECT_FALSE(m.exportContentBasedFileNames());
    EXPECT_TRUE(m.cardFrames().isEmpty());
    EXPECT_EQ(m.store().editingItemId(), std::nullopt);
    EXPECT_FALSE(m.passwordService().isUnlocked());
    EXPECT_FALSE(m.hasDelayedRetentionCleanup());
    // Preferences are untouched.
    EXPECT_EQ(m.maximumHistoryCount(), 70);
}

TEST_F(CorvantileAppModelTest, ANewerToastGetsItsFullDuration) {
    CorvantileAppModel& m = makeModel();
    // A two-second toast; on its own it would end at 2000 ms.
    m.showToast("第一条", 2);
    clock.advance(1000);
    // A second toast at 1000 ms starts its own full two seconds: it still shows at 2500 ms and is
    // gone at 3000 ms.
    m.showToast("第二条", 2);
    clock.advance(1500);
    EXPECT_EQ(m.toastMessage(), "第二条");
    clock.advance(500);
    EXPECT_EQ(m.toastMessage(), std::nullopt);
}

TEST_F(CorvantileAppModelTest, CancellingTheRetentionTaskStopsTheLaunchRun) {
    // Holds the async reads, so the launch run is still waiting when it is cancelled.
    persistence->holdAsyncReads();
    CorvantileAppModel& m = makeModel(userA, false);
    ASSERT_TRUE(m.hasRetentionTask());
    m.cancelRetentionTask();
    EXPECT_FALSE(m.hasRetentionTask());
    // Released after the cancel: the reads finish, but the run never goes on to enforce the limit.
    persistence->releaseAsyncReads();
    EXPECT_TRUE(QTest::qWaitFor([&] { return persistence->asyncReadsIdle(); }, 5000));
    QCoreApplication::processEvents();
    EXPECT_EQ(persistence->calls("enforceLimit"), 0);
}

// --- Statics -----------------------------------------------------------------------------

TEST_F(CorvantileAppModelTest, GpuRenderingIsOnUnlessTheDefaultsSayOtherwise) {
    // With no gpuRendering key, rendering is on by default.
    EXPECT_TRUE(CorvantileAppModel::gpuRenderingEnabled(*defaults));
    defaults->setValue("Corvantile.gpuRendering", false);
    EXPECT_FALSE(CorvantileAppModel::gpuRenderingEnabled(*defaults));
    defaults->setValue("Corvantile.gpuRendering", true);
    EXPECT_TRUE(CorvantileAppModel::gpuRenderingEnabled(*defaults));
}

TEST_F(CorvantileAppModelTest, PersistBoolAndJsonWriteTheLocalRow) {
    CorvantileAppModel& m = makeModel();
    // These helpers write the local user's row, not userA's, as the empty userA row shows.
    m.persistBool(false, "export_confirm_shown");
    m.persistJSON(GroupSwitchShortcut{0, 47, 43}, "hotkey_group_switch");
    EXPECT_EQ(row("export_confirm_shown"), "0");
    // The JSON keys come out in the order modifierFlags, nextKeyCode, previousKeyCode.
    EXPECT_EQ(row("hotkey_group_switch"),
              R"({"modifierFlags":0,"nextKeyCode":43,"previousKeyCode":47})");
    EXPECT_EQ(real().getSetting("export_confirm_shown", userA), std::nullopt);
}

}  // namespace
