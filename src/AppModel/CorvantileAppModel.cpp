// Creation of the app model, initialize(), its notification observers and the
// static preference operations.
#include "AppModel/CorvantileAppModel.h"

#include "Account/AccountState/WorkspaceState.h"
#include "Account/Auth/AuthServicing.h"
#include "Account/Auth/StoredCredentialsReading.h"
#include "AppModel/AppearanceApplying.h"
#include "AppModel/DeleteConfirmation.h"
#include "AppModel/EditorSession.h"
#include "AppModel/ErrorDescription.h"
#include "AppModel/ImportExportFlow.h"
#include "AppModel/LaunchTombstonePurge.h"
#include "AppModel/LegacyDefaultsMigration.h"
#include "AppModel/PasswordPrompts.h"
#include "AppModel/PasteboardCopier.h"
#include "AppModel/PendingReveal.h"
#include "AppModel/RetentionPrompt.h"
#include "AppModel/SearchDebounce.h"
#include "AppModel/StoreChangeRelay.h"
#include "AppModel/TemporaryGroupClear.h"
#include "AppModel/TemporaryRetention.h"
#include "AppModel/TextRecognitionAction.h"
#include "AppModel/ToastController.h"
#include "Models/DeviceInfo.h"
#include "Platform/NotificationNames.h"
#include "Platform/Pasteboard.h"
#include "Platform/SystemLog.h"
#include "Platform/UserDefaults.h"
#include "Security/EncryptionKeyStore.h"
#include "Services/ClipboardMonitor.h"
#include "Services/History/ClipboardHistoryStore.h"
#include "Services/PasteboardServicing.h"
#include "Services/ThumbnailImageCache.h"
#include "Stores/SQLitePersistence.h"

#include <QMetaObject>
#include <QVariant>

namespace corvantile {

namespace {

// A QPointer clears itself when the model it points at is destroyed, so shared() gives null
// afterwards instead of a dangling pointer.
QPointer<CorvantileAppModel> g_shared;

}  // namespace

// The thumbnail cache and the key store default to their process-wide instances. Every other
// member is left empty (null pointers, an empty factory, a default login item), which gives the
// "none" behaviour each member describes.
CorvantileAppModel::Environment::Environment(Clock& clock, Clock& continuousClock)
    : clock(clock),
      continuousClock(continuousClock),
      thumbnailImageCache(ThumbnailImageCache::shared()),
      keys(EncryptionKeyStore::shared()) {}

// --- Creation --------------------------------------------------------------------------

std::unique_ptr<CorvantileAppModel> CorvantileAppModel::create(
    std::shared_ptr<ClipboardPersisting> persistence,
    std::shared_ptr<ClipboardMonitor> clipboardMonitor,
    std::shared_ptr<PasteboardServicing> pasteboardService, UserDefaults& defaults,
    std::optional<QString> initialUserId, Environment environment, QObject* parent) {
    // Only a missing store falls back to the live SQLite database. A given store is used as is and
    // never opened here.
    if (!persistence) {
        try {
            persistence = SQLitePersistence::live();
        } catch (const std::exception& error) {
            // An opening failure ends creation here. The caller gets null and must not build the
            // windows on top of it.
            SystemLog::log(QStringLiteral("Corvantile: Failed to initialize SQLite database — ") +
                           ErrorDescription::of(error));
            return nullptr;
        }
    }
    // The constructor is private, so std::make_unique cannot reach it; the object is created with
    // new inside this static member instead.
    return std::unique_ptr<CorvantileAppModel>(new CorvantileAppModel(
        std::move(persistence), std::move(clipboardMonitor), std::move(pasteboardService), defaults,
        initialUserId, std::move(environment), parent));
}

CorvantileAppModel::CorvantileAppModel(std::shared_ptr<ClipboardPersisting> persistence,
                                       std::shared_ptr<ClipboardMonitor> clipboardMonitor,
                                       std::shared_ptr<PasteboardServicing> pasteboardService,
                                       UserDefaults& defaults,
                                       const std::optional<QString>& initialUserId,
                                       Environment environment, QObject* parent)
    : QObject(parent),
      m_pasteboardService(std::move(pasteboardService)),
      m_defaults(defaults),
      m_persistence(std::move(persistence)),
      m_environment(std::move(environment)) {
    // The fallback device id lives in the store; handed over weakly, so the
    // process-wide device info never keeps a closed store alive.
    std::weak_ptr<ClipboardPersisting> weakStore = m_persistence;
    // Both callbacks lock the weak pointer on each call. Once the store is destroyed, reads answer
    // nullopt and writes are dropped silently.
    DeviceInfo::setPersistence(
        [weakStore](const QString& key, const QString& userId) -> std::optional<QString> {
            const auto store = weakStore.lock();
            if (!store) return std::nullopt;
            return store->getSetting(key, userId);
        },
        [weakStore](const QString& key, const QString& value, const QString& userId) {
            if (const auto store = weakStore.lock()) store->setSetting(key, value, userId);
        });

    // Legacy values first, so that the rows read next already hold them.
    migrateUserDefaultsToAppSettings(*m_persistence, m_defaults);
    // Every preference field is read from the store in one pass, after the migration has written
    // any legacy values into it.
    m_preferences = PreferenceValues::load(*m_persistence);

    // The store must exist before the monitor, the relay, the retention and the group-switch
    // setting are built, because each of them is handed *m_store.
    m_store = std::make_unique<ClipboardHistoryStore>(
        m_persistence, initialUser(initialUserId), m_preferences.maximumHistoryCount,
        m_preferences.ignoresDuplicateEntries, m_preferences.temporaryRetentionLevel,
        m_environment.thumbnailImageCache.get(), m_environment.clock.get(),
        ClipboardHistoryStore::PageLoader{},
        ClipboardHistoryStore::Environment{m_environment.makeBlobDownloadManager});
    // The password service starts on the local user. The login and logout observers move it to
    // another user later.
    m_passwordService = std::make_unique<PasswordService>(*m_persistence, LocalSettings::userId);
    m_toast = new ToastController(m_environment.clock, this);
    connect(m_toast, &ToastController::messageChanged, this,
            &CorvantileAppModel::toastMessageChanged);
    // The prompt and editor parts exist before anything can set their state, so their notices
    // already reach the facade's signals.
    buildPromptParts();

    // This runs after the preferences are loaded, because the appearance and the first-start
    // login-item step read m_preferences.
    applyLoadedPreferences();
    buildClipboardMonitor(std::move(clipboardMonitor));
    handGroupSwitchWrapsAroundToStore();
    buildActionParts();
    buildSettingsParts();

    // The relay is built after the store and owned as a child of the model. It turns the store's
    // changes into historyChanged notices.
    m_relay = new StoreChangeRelay(*m_store, this);
    connect(m_relay, &StoreChangeRelay::modelNoticeNeeded, this,
            &CorvantileAppModel::historyChanged);

    // The search text reaches applySearchFilter only through the debounce's settled signal, never
    // directly.
    m_searchDebounce = new SearchDebounce(m_environment.clock, this);
    connect(m_searchDebounce, &SearchDebounce::settled, this,
            &CorvantileAppModel::applySearchFilter);
    // The field's initial text counts as its first value.
    m_searchDebounce->submit(m_searchText);
    // What a search may match of private items follows the privacy password.
    connect(m_passwordService.get(), &PasswordService::isUnlockedChanged, this,
            &CorvantileAppModel::refreshSearchForPasswordState);

    // The observers' handlers use m_store and m_passwordService, both built above. They are
    // installed only once every part they reach exists.
    installObservers();

    // The level is read through the lambda on each use, so a later preference change is seen
    // without rebuilding the retention part.
    m_retention = new TemporaryRetention(
        *m_store, m_environment.clock, m_environment.continuousClock,
        [this] { return m_preferences.temporaryRetentionLevel; }, this);
    m_retention->startLaunchTask(m_preferences.temporaryRetentionLevel);

    // The purge goes last and only needs the store and the clock.
    startLaunchPurge();
}

CorvantileAppModel::~CorvantileAppModel() {
    // Observers are removed first, so no notification can queue work for a model already being
    // torn down. A token of 0 means that observer was never installed.
    auto& center = NotificationCenter::defaultCenter();
    for (const auto token :
         {m_syncAppliedObserver, m_passwordUserLoginObserver, m_passwordUserLogoutObserver}) {
        if (token) center.removeObserver(token);
    }
    // The monitor is shared and may outlive the model, so its capture callback is replaced with an
    // empty one.
    if (m_clipboardMonitor) m_clipboardMonitor->setOnNewItem({});
    // The coordinator and the parts that watch the store go before the store.
    m_accountCoordinator.reset();
    // These QObject children are deleted in the body because member destructors, m_store's
    // included, run before ~QObject would delete its children. Deleting a child also takes it out
    // of the model's child list, so it is not deleted twice.
    delete m_retention;
    delete m_relay;
    delete m_pendingReveal;
    delete m_copier;
    delete m_temporaryClear;
    delete m_textRecognition;
    delete m_importExport;
}

void CorvantileAppModel::buildPromptParts() {
    m_prompts = new PasswordPrompts(this);
    // The generic lambda takes a part's signal and the facade's signal as member pointers.
    // Connecting a signal to a signal re-emits the facade's notice whenever the part's notice
    // fires.
    const auto forward = [this](auto partSignal, auto modelSignal) {
        connect(m_prompts, partSignal, this, modelSignal);
    };
    forward(&PasswordPrompts::pendingTempRevealItemChanged,
            &CorvantileAppModel::pendingTempRevealItemChanged);
    forward(&PasswordPrompts::pendingPasswordPasteItemChanged,
            &CorvantileAppModel::pendingPasswordPasteItemChanged);
    forward(&PasswordPrompts::pendingPasswordPasteActionChanged,
            &CorvantileAppModel::pendingPasswordPasteActionChanged);
    forward(&PasswordPrompts::pendingPasswordDeleteItemChanged,
            &CorvantileAppModel::pendingPasswordDeleteItemChanged);
    forward(&PasswordPrompts::pendingPasswordEditItemChanged,
            &CorvantileAppModel::pendingPasswordEditItemChanged);
    forward(&PasswordPrompts::pendingPasswordVisibilityItemChanged,
            &CorvantileAppModel::pendingPasswordVisibilityItemChanged);
    forward(&PasswordPrompts::pendingPasswordVisibilityChangeChanged,
            &CorvantileAppModel::pendingPasswordVisibilityChangeChanged);
    forward(&PasswordPrompts::pendingCustomTitleItemIdChanged,
            &CorvantileAppModel::pendingCustomTitleItemIdChanged);
    forward(&PasswordPrompts::pendingCustomTitleVisibilityChanged,
            &CorvantileAppModel::pendingCustomTitleVisibilityChanged);
    forward(&PasswordPrompts::customTitleInputChanged,
            &CorvantileAppModel::customTitleInputChanged);

    // The editor session, the delete confirmation and the retention prompt are children of the
    // model, like the password prompts. Their notices are forwarded one by one below.
    m_editor = new EditorSession(this);
    connect(m_editor, &EditorSession::pendingEditItemChanged, this,
            &CorvantileAppModel::pendingEditItemChanged);
    connect(m_editor, &EditorSession::editTitleInputChanged, this,
            &CorvantileAppModel::editTitleInputChanged);
    connect(m_editor, &EditorSession::editContentInputChanged, this,
            &CorvantileAppModel::editContentInputChanged);
    connect(m_editor, &EditorSession::showNewTextPanelChanged, this,
            &CorvantileAppModel::showNewTextPanelChanged);
    connect(m_editor, &EditorSession::newTextTitleInputChanged, this,
            &CorvantileAppModel::newTextTitleInputChanged);
    connect(m_editor, &EditorSession::newTextContentInputChanged, this,
            &CorvantileAppModel::newTextContentInputChanged);

    m_deleteConfirmation = new DeleteConfirmation(this);
    connect(m_deleteConfirmation, &DeleteConfirmation::pendingDeleteIdChanged, this,
            &CorvantileAppModel::pendingDeleteIdChanged);
    m_retentionPrompt = new RetentionPrompt(this);
    connect(m_retentionPrompt, &RetentionPrompt::pendingRetentionShortenChanged, this,
            &CorvantileAppModel::pendingRetentionShortenChanged);
}

// An explicit id wins, even an empty one. Without one, the stored session's user is used. With no
// credentials reader, the empty user is used.
QString CorvantileAppModel::initialUser(const std::optional<QString>& initialUserId) const {
    if (initialUserId) return *initialUserId;
    if (!m_environment.credentials) return {};
    try {
        return m_environment.credentials->storedUserId().value_or(QString());
    } catch (const std::exception&) {
        // An unreadable secret store starts the history with nobody signed
        // in; the account service reports the failure itself.
        return {};
    }
}

// The values were read with the rest of the table; what remains are the
// effects that loading has: the look, and the login item on the very first
// start.
void CorvantileAppModel::applyLoadedPreferences() {
    applyAppearance();
    // The flag is false only until the first start has written it, so the login item is registered
    // automatically just once.
    if (!m_preferences.launchAtLoginInitialized) {
        applyLaunchAtLogin(true, m_environment.launchAtLogin);
        // Written whether the registration worked or not: the first start
        // registers once, and the user decides from then on.
        persistBool(true, PreferenceTable::launchAtLoginInitialized().key);
        m_preferences.launchAtLoginInitialized = true;
    }
    // The published value follows the login item's actual status, not the request above. A
    // registration that failed therefore shows as off.
    m_launchAtLogin = m_environment.launchAtLogin.status() == LaunchAtLogin::Status::enabled;
}

void CorvantileAppModel::buildClipboardMonitor(std::shared_ptr<ClipboardMonitor> given) {
    // A given monitor is kept as it is; its change count and clock are not touched.
    if (given) {
        m_clipboardMonitor = std::move(given);
    } else {
        // What is on the clipboard at start is not captured.
        const std::shared_ptr<Pasteboard>& pasteboard = m_environment.pasteboard;
        // With no pasteboard, the new monitor starts from change count 0.
        const qint64 changeCount = pasteboard ? pasteboard->changeCount() : 0;
        m_clipboardMonitor = std::make_shared<ClipboardMonitor>(m_pasteboardService, pasteboard,
                                                                changeCount, m_environment.clock);
    }
    // The callback holds a QPointer rather than the store itself, so a capture that arrives after
    // the store is destroyed finds null and is dropped.
    QPointer<ClipboardHistoryStore> store = m_store.get();
    m_clipboardMonitor->setOnNewItem([store](const ClipboardItem& item) {
        // The add runs on its own; a capture after the store is gone is dropped.
        if (store) store->addInternal(item);
    });
}

void CorvantileAppModel::handGroupSwitchWrapsAroundToStore() {
    // The comparison is made before assigning, so the adjacent groups are preloaded only when the
    // setting really changed.
    const bool changes = m_store->groupSwitchWrapsAround() != m_preferences.groupSwitchWrapsAround;
    m_store->setGroupSwitchWrapsAround(m_preferences.groupSwitchWrapsAround);
    // The neighbours of the current tab depend on it.
    if (changes) m_store->preloadAdjacentGroups(m_store->currentGroupId());
}

void CorvantileAppModel::installObservers() {
    auto& center = NotificationCenter::defaultCenter();
    // Each observer is registered with the model as its context. The returned tokens are kept so
    // the destructor can remove exactly these three.
    m_syncAppliedObserver = center.observe<SyncDidApplyRemoteChanges>(
        [this](const SyncDidApplyRemoteChanges& applied) {
            handleSyncDidApplyRemoteChanges(applied);
        },
        this);
    m_passwordUserLoginObserver = center.observe<UserDidLogin>(
        [this](const UserDidLogin& login) { handleUserDidLogin(login); }, this);
    m_passwordUserLogoutObserver = center.addObserver(
        NotificationName::userDidLogout, [this](const Notification&) { handleUserDidLogout(); },
        this);
}

void CorvantileAppModel::startLaunchPurge() {
    // The cut-off is derived from the wall clock's current milliseconds, so a test clock decides
    // which tombstones count as old.
    const qint64 cutOff = LaunchTombstonePurge::cutOff(m_environment.clock.get().nowMs());
    // Not kept: it touches only the store, and logs its own outcome.
    LaunchTombstonePurge::run(m_persistence, cutOff);
}

// --- initialize() ----------------------------------------------------------------------

void CorvantileAppModel::initialize() {
    // A repeated call returns here, so the coordinator is never built or started twice.
    if (m_isInitialized) return;
    // The workspace state is created even without an auth service, so callers of workspaceState()
    // get a non-null state after initialize().
    m_workspaceState = std::make_shared<WorkspaceState>();
    if (m_authService && m_accountCoordinatorFactory) {
        // The coordinator reaches the model through this QPointer. Once the model is gone, the
        // accessor answers null rather than a dangling pointer.
        QPointer<CorvantileAppModel> self(this);
        AccountCoordinatorContext context;
        context.store = m_store.get();
        context.authService = m_authService;
        context.workspaceState = m_workspaceState;
        context.model = [self]() -> AccountSwitchHandling* { return self.data(); };
        m_accountCoordinator = m_accountCoordinatorFactory(std::move(context));
    }
    // The factory may also return null. That case takes the else branch like a missing auth
    // service, and the workspace is marked not ready.
    if (m_accountCoordinator) {
        // start() runs before bootstrapInitialState(), so the coordinator is running when it reads
        // the initial account state.
        m_accountCoordinator->start();
        m_accountCoordinator->bootstrapInitialState();
        SystemLog::log(QStringLiteral("CorvantileAppModel.initialize: 协调器已启动"));
    } else {
        m_workspaceState->markNotReady();
        SystemLog::log(QStringLiteral(
            "CorvantileAppModel.initialize: authService 未注入,workspace 永久未就绪"));
    }
    // The flag is set on both branches, so a failed coordinator set-up is not retried by a later
    // call.
    m_isInitialized = true;
}

// --- Observers -------------------------------------------------------------------------

void CorvantileAppModel::handleSyncDidApplyRemoteChanges(const SyncDidApplyRemoteChanges& applied) {
    // The notice may come from any thread, so the reload is queued onto the model's thread. The
    // user id is copied into the lambda so it outlives the notice.
    QMetaObject::invokeMethod(
        this, [this, user = applied.userId] { reloadAfterRemoteChanges(user); },
        Qt::QueuedConnection);
}

void CorvantileAppModel::reloadAfterRemoteChanges(const QString& userId) {
    // Changes pulled for a user other than the one the store shows now are ignored, for example
    // after an account switch in the meantime.
    if (m_store->userId() != userId) return;
    // Pulled rows may touch any group: every cached or half-loaded page is
    // stale, so the next tab switch must read its page afresh.
    m_store->invalidateGroupPageCache();
    // Groups reload before the first page, so the page is read against the current group list.
    m_store->loadGroups();
    m_store->loadFirstPage();
}

void CorvantileAppModel::handleUserDidLogin(const UserDidLogin& login) {
    // The work is queued like the sync handler's. The user id is captured by value, because the
    // login record may be gone by the time the lambda runs.
    QMetaObject::invokeMethod(
        this,
        [this, user = login.userId] {
            // Another user's password is locked; the same user keeps its state.
            if (m_passwordService->userId() != user) m_passwordService->setUserId(user);
        },
        Qt::QueuedConnection);
}

void CorvantileAppModel::handleUserDidLogout() {
    QMetaObject::invokeMethod(
        this,
        [this] {
            // A logout moves the password service back to the local user, unless it is already
            // there.
            if (m_passwordService->userId() != LocalSettings::userId)
                m_passwordService->setUserId(LocalSettings::userId);
        },
        Qt::QueuedConnection);
}

// --- Shared instance and statics -------------------------------------------------------

CorvantileAppModel* CorvantileAppModel::shared() {
    return g_shared.data();
}

void CorvantileAppModel::setShared(CorvantileAppModel* model) {
    g_shared = model;
}

void CorvantileAppModel::persistBool(bool value, const QString& key) {
    // The value goes through LocalSettings' bool encoding, so it matches what loadBoolSetting
    // reads back.
    LocalSettings::writeText(*m_persistence, key, LocalSettings::encodeBool(value));
}

qint64 CorvantileAppModel::loadIntSetting(ClipboardPersisting& persistence, const QString& key,
                                          qint64 fallback) {
    return LocalSettings::readInteger(persistence, key, fallback);
}

bool CorvantileAppModel::loadBoolSetting(ClipboardPersisting& persistence, const QString& key,
                                         bool fallback) {
    return LocalSettings::readBool(persistence, key, fallback);
}

TemporaryRetentionLevel CorvantileAppModel::loadRetentionLevelSetting(
    ClipboardPersisting& persistence) {
    return LocalSettings::readRetentionLevel(persistence);
}

void CorvantileAppModel::migrateUserDefaultsToAppSettings(ClipboardPersisting& persistence,
                                                          UserDefaults& defaults) {
    LegacyDefaultsMigration::run(persistence, defaults);
}

void CorvantileAppModel::applyLaunchAtLogin(bool enabled) {
    // This overload works on a default-constructed login item for this program. Tests pass their
    // own item to the other overload.
    applyLaunchAtLogin(enabled, LaunchAtLogin());
}

void CorvantileAppModel::applyLaunchAtLogin(bool enabled, const LaunchAtLogin& launchAtLogin) {
    // A change is made only when the request differs from the current status. Enabling an item
    // that is already registered, or disabling one that is not, does nothing.
    const bool registered = launchAtLogin.status() == LaunchAtLogin::Status::enabled;
    try {
        if (enabled && !registered) {
            launchAtLogin.registerEntry();
        } else if (!enabled && registered) {
            launchAtLogin.unregisterEntry();
        }
    } catch (const LaunchAtLogin::Error& error) {
        SystemLog::log(QStringLiteral("Corvantile launchAtLogin toggle failed: ") +
                       error.description());
    }
}

bool CorvantileAppModel::gpuRenderingEnabled() {
    return gpuRenderingEnabled(UserDefaults::standard());
}

bool CorvantileAppModel::gpuRenderingEnabled(const UserDefaults& defaults) {
    // The flag is read from the user defaults, not the preference table, so it can be read before
    // any store is open.
    const QString key = QStringLiteral("Corvantile.gpuRendering");
    // An unset key means GPU rendering is on. Only a stored value, true or false, decides
    // otherwise.
    if (!defaults.contains(key)) return true;
    return defaults.boolValue(key);
}

}  // namespace corvantile
