#pragma once

#include "Account/AccountState/AccountCoordinatorFactory.h"
#include "Account/AccountState/AccountSwitchHandling.h"
#include "AppModel/CardMenuShortcut.h"
#include "AppModel/ExportPhase.h"
#include "AppModel/GroupSwitchShortcut.h"
#include "AppModel/ImportPhase.h"
#include "AppModel/LocalSettings.h"
#include "AppModel/NavigationKeyOption.h"
#include "AppModel/OCRAction.h"
#include "AppModel/PreferenceValues.h"
#include "AppModel/ProtectedItemRules.h"
#include "AppModel/RetentionShortenRequest.h"
#include "Models/AppAppearanceMode.h"
#include "Models/ClipboardItem.h"
#include "Models/TemporaryRetentionLevel.h"
#include "Models/VisibilityType.h"
#include "Platform/Clock.h"
#include "Platform/ContinuousClock.h"
#include "Platform/LaunchAtLogin.h"
#include "Platform/NotificationCenter.h"
#include "Services/GlobalHotKeyManager.h"
#include "Services/PasswordService.h"
#include "Stores/ClipboardPersisting.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QThreadPool;

namespace corvantile {

class AlertPresenting;
class AppGating;
class AppearanceApplying;
class AuthServicing;
class BlobFetching;
class ClipboardHistoryStore;
class ClipboardMonitor;
class ClipboardPersisting;
class DeleteConfirmation;
class EditorSession;
class EncryptionKeyStore;
class FolderChoosing;
class ImportExportFlow;
class KeystrokePoster;
class Pasteboard;
class PasteboardCopier;
class PasteboardServicing;
class PasswordPrompts;
class PendingReveal;
class RealtimeClient;
class RetentionPrompt;
class SearchDebounce;
class StoreChangeRelay;
class StoredCredentialsReading;
struct SyncDidApplyRemoteChanges;
class SyncScheduling;
class SyncServicing;
class SystemNotificationControlling;
class TemporaryGroupClear;
class TemporaryRetention;
class TextRecognitionAction;
class ThumbnailImageCache;
class ToastController;
class UserDefaults;
struct UserDidLogin;
class WorkspaceState;

// The one main-thread model behind every view of the panel, the editor and
// the settings window. It owns the history store, the privacy-password
// service, the clipboard monitor and the pasteboard service; keeps the
// preferences and the selection; and carries the callbacks through which the
// windows let it act on them.
//
// The surface is one facade; the work is done by small owned parts, each
// tested on its own: the preference table (PreferenceTable, LocalSettings,
// PreferenceValues, LegacyDefaultsMigration), the search debounce, the store
// change relay, the temporary group's retention, the toast, the launch
// purge, the selection moves (CardSelection), the privacy-password rules
// (ProtectedItemRules), the clipboard writes (PasteboardCopier,
// FullImageReader), the emptying of the temporary group with its
// confirmation and password prompt (TemporaryGroupClear), the wait of "jump
// to position" (PendingReveal), the editor's records (ItemEditing), text
// recognition (TextRecognitionAction) and the folder import and export with
// its phases and password prompt (ImportExportFlow). The state of the
// prompts and of the editor lives in the parts that run them: the password
// prompts (PasswordPrompts), the delete confirmation (DeleteConfirmation),
// the retention question (RetentionPrompt) and the editor session
// (EditorSession). Each part notifies its own changes; the facade keeps the
// getters, setters and notices of its surface and forwards them.
//
// Every published property below is a Q_PROPERTY with its own change notice
// (`<property>Changed`), sent only when the value differs; the two counters
// that stand for events notify with the event itself (panelOpened,
// selectionScrollRequested). A preference assignment then runs its effect
// (see PreferenceTable for when).
//
// The operations live in one source file per topic:
//   CorvantileAppModel.cpp             creation, initialize(), observers, statics
//   CorvantileAppModelPreferences.cpp  preference properties and their effects
//   CorvantileAppModelState.cpp        panel state, search, toast, account reset
//   CorvantileAppModelCopy.cpp         selection, copy and paste, moves, group tabs, reveal
//   CorvantileAppModelItemActions.cpp  delete, visibility, temporary group, edit, new text
//   CorvantileAppModelSettingsActions.cpp  retention commit, shortcuts, relaunch, import
//                                          and export, text recognition
class CorvantileAppModel final : public QObject, public AccountSwitchHandling {
    Q_OBJECT

public:
    // The records of the model, also reachable by their nested names.
    using GroupSwitchShortcut = corvantile::GroupSwitchShortcut;
    using CardMenuShortcut = corvantile::CardMenuShortcut;
    using NavigationKeyOption = corvantile::NavigationKeyOption;
    using RetentionShortenRequest = corvantile::RetentionShortenRequest;
    using ImportPhase = corvantile::ImportPhase;
    using ExportPhase = corvantile::ExportPhase;
    using OCRAction = corvantile::OCRAction;

private:
    // clang-format off
    Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY searchTextChanged)
    Q_PROPERTY(bool showAddGroupSheet READ showAddGroupSheet WRITE setShowAddGroupSheet NOTIFY showAddGroupSheetChanged)
    Q_PROPERTY(QString newGroupName READ newGroupName WRITE setNewGroupName NOTIFY newGroupNameChanged)
    Q_PROPERTY(qint64 activeInputCount READ activeInputCount WRITE setActiveInputCount NOTIFY activeInputCountChanged)
    Q_PROPERTY(qint64 maximumHistoryCount READ maximumHistoryCount WRITE setMaximumHistoryCount NOTIFY maximumHistoryCountChanged)
    Q_PROPERTY(TemporaryRetentionLevel temporaryRetentionLevel READ temporaryRetentionLevel WRITE setTemporaryRetentionLevel NOTIFY temporaryRetentionLevelChanged)
    Q_PROPERTY(std::optional<RetentionShortenRequest> pendingRetentionShorten READ pendingRetentionShorten WRITE setPendingRetentionShorten NOTIFY pendingRetentionShortenChanged)
    Q_PROPERTY(bool ignoresDuplicateEntries READ ignoresDuplicateEntries WRITE setIgnoresDuplicateEntries NOTIFY ignoresDuplicateEntriesChanged)
    Q_PROPERTY(AppAppearanceMode appearanceMode READ appearanceMode WRITE setAppearanceMode NOTIFY appearanceModeChanged)
    Q_PROPERTY(GlobalHotKeyManager::Shortcut globalShortcut READ globalShortcut WRITE setGlobalShortcut NOTIFY globalShortcutChanged)
    Q_PROPERTY(std::optional<QString> globalShortcutRegistrationError READ globalShortcutRegistrationError WRITE setGlobalShortcutRegistrationError NOTIFY globalShortcutRegistrationErrorChanged)
    Q_PROPERTY(GroupSwitchShortcut groupSwitchShortcut READ groupSwitchShortcut WRITE setGroupSwitchShortcut NOTIFY groupSwitchShortcutChanged)
    Q_PROPERTY(CardMenuShortcut cardMenuShortcut READ cardMenuShortcut WRITE setCardMenuShortcut NOTIFY cardMenuShortcutChanged)
    Q_PROPERTY(qint64 selectedIndex READ selectedIndex WRITE setSelectedIndex NOTIFY selectedIndexChanged)
    Q_PROPERTY(qint64 panelOpenTick READ panelOpenTick WRITE setPanelOpenTick NOTIFY panelOpened)
    Q_PROPERTY(std::optional<QString> toastMessage READ toastMessage NOTIFY toastMessageChanged)
    Q_PROPERTY(bool isCommandHeld READ isCommandHeld WRITE setIsCommandHeld NOTIFY isCommandHeldChanged)
    Q_PROPERTY(bool isPreviewModifierHeld READ isPreviewModifierHeld WRITE setIsPreviewModifierHeld NOTIFY isPreviewModifierHeldChanged)
    Q_PROPERTY(std::optional<QString> pendingDeleteId READ pendingDeleteId WRITE setPendingDeleteId NOTIFY pendingDeleteIdChanged)
    Q_PROPERTY(std::optional<ClipboardItem> pendingPasswordDeleteItem READ pendingPasswordDeleteItem WRITE setPendingPasswordDeleteItem NOTIFY pendingPasswordDeleteItemChanged)
    Q_PROPERTY(std::optional<ClipboardItem> pendingTempRevealItem READ pendingTempRevealItem WRITE setPendingTempRevealItem NOTIFY pendingTempRevealItemChanged)
    Q_PROPERTY(QSet<QString> tempRevealItemIds READ tempRevealItemIds WRITE setTempRevealItemIds NOTIFY tempRevealItemIdsChanged)
    Q_PROPERTY(std::optional<ClipboardItem> pendingPasswordPasteItem READ pendingPasswordPasteItem WRITE setPendingPasswordPasteItem NOTIFY pendingPasswordPasteItemChanged)
    Q_PROPERTY(PasswordProtectedAction pendingPasswordPasteAction READ pendingPasswordPasteAction WRITE setPendingPasswordPasteAction NOTIFY pendingPasswordPasteActionChanged)
    Q_PROPERTY(std::optional<QString> pendingCustomTitleItemId READ pendingCustomTitleItemId WRITE setPendingCustomTitleItemId NOTIFY pendingCustomTitleItemIdChanged)
    Q_PROPERTY(std::optional<VisibilityType> pendingCustomTitleVisibility READ pendingCustomTitleVisibility WRITE setPendingCustomTitleVisibility NOTIFY pendingCustomTitleVisibilityChanged)
    Q_PROPERTY(QString customTitleInput READ customTitleInput WRITE setCustomTitleInput NOTIFY customTitleInputChanged)
    Q_PROPERTY(std::optional<ClipboardItem> pendingPasswordEditItem READ pendingPasswordEditItem WRITE setPendingPasswordEditItem NOTIFY pendingPasswordEditItemChanged)
    Q_PROPERTY(std::optional<ClipboardItem> pendingPasswordVisibilityItem READ pendingPasswordVisibilityItem WRITE setPendingPasswordVisibilityItem NOTIFY pendingPasswordVisibilityItemChanged)
    Q_PROPERTY(std::optional<VisibilityType> pendingPasswordVisibilityChange READ pendingPasswordVisibilityChange WRITE setPendingPasswordVisibilityChange NOTIFY pendingPasswordVisibilityChangeChanged)
    Q_PROPERTY(bool pendingClearTemporary READ pendingClearTemporary WRITE setPendingClearTemporary NOTIFY pendingClearTemporaryChanged)
    Q_PROPERTY(bool pendingClearTemporaryNeedsPassword READ pendingClearTemporaryNeedsPassword WRITE setPendingClearTemporaryNeedsPassword NOTIFY pendingClearTemporaryNeedsPasswordChanged)
    Q_PROPERTY(bool isClearingTemporary READ isClearingTemporary WRITE setIsClearingTemporary NOTIFY isClearingTemporaryChanged)
    Q_PROPERTY(ImportPhase importPhase READ importPhase WRITE setImportPhase NOTIFY importPhaseChanged)
    Q_PROPERTY(ExportPhase exportPhase READ exportPhase WRITE setExportPhase NOTIFY exportPhaseChanged)
    Q_PROPERTY(bool pendingExportPassword READ pendingExportPassword WRITE setPendingExportPassword NOTIFY pendingExportPasswordChanged)
    Q_PROPERTY(bool exportContentBasedFileNames READ exportContentBasedFileNames WRITE setExportContentBasedFileNames NOTIFY exportContentBasedFileNamesChanged)
    Q_PROPERTY(std::optional<ClipboardItem> pendingEditItem READ pendingEditItem WRITE setPendingEditItem NOTIFY pendingEditItemChanged)
    Q_PROPERTY(QString editTitleInput READ editTitleInput WRITE setEditTitleInput NOTIFY editTitleInputChanged)
    Q_PROPERTY(QString editContentInput READ editContentInput WRITE setEditContentInput NOTIFY editContentInputChanged)
    Q_PROPERTY(bool showNewTextPanel READ showNewTextPanel WRITE setShowNewTextPanel NOTIFY showNewTextPanelChanged)
    Q_PROPERTY(QString newTextTitleInput READ newTextTitleInput WRITE setNewTextTitleInput NOTIFY newTextTitleInputChanged)
    Q_PROPERTY(QString newTextContentInput READ newTextContentInput WRITE setNewTextContentInput NOTIFY newTextContentInputChanged)
    Q_PROPERTY(qint64 selectionScrollCue READ selectionScrollCue WRITE setSelectionScrollCue NOTIFY selectionScrollRequested)
    Q_PROPERTY(bool confirmBeforeDelete READ confirmBeforeDelete WRITE setConfirmBeforeDelete NOTIFY confirmBeforeDeleteChanged)
    Q_PROPERTY(bool groupSwitchWrapsAround READ groupSwitchWrapsAround WRITE setGroupSwitchWrapsAround NOTIFY groupSwitchWrapsAroundChanged)
    Q_PROPERTY(bool launchAtLogin READ launchAtLogin WRITE setLaunchAtLogin NOTIFY launchAtLoginChanged)
    Q_PROPERTY(double panelHeight READ panelHeight WRITE setPanelHeight NOTIFY panelHeightChanged)
    Q_PROPERTY(bool hideMenuBarIcon READ hideMenuBarIcon WRITE setHideMenuBarIcon NOTIFY hideMenuBarIconChanged)
    Q_PROPERTY(bool systemNotificationsEnabled READ systemNotificationsEnabled WRITE setSystemNotificationsEnabled NOTIFY systemNotificationsEnabledChanged)
    Q_PROPERTY(bool systemNotifBannerDismissed READ systemNotifBannerDismissed WRITE setSystemNotifBannerDismissed NOTIFY systemNotifBannerDismissedChanged)
    Q_PROPERTY(bool systemNotifPermissionDenied READ systemNotifPermissionDenied WRITE setSystemNotifPermissionDenied NOTIFY systemNotifPermissionDeniedChanged)
    Q_PROPERTY(qint64 pageSize READ pageSize WRITE setPageSize NOTIFY pageSizeChanged)
    // clang-format on

public:
    // What the model needs besides the arguments of create(). The clocks and
    // the thumbnail cache must outlive the model.
    struct Environment {
        explicit Environment(Clock& clock = Clock::system(),
                             Clock& continuousClock = ContinuousClock::system());

        // Wall time: the debounce, toasts, the 30-second retention rule, the
        // purge's cut-off and the history store's stamps.
        std::reference_wrapper<Clock> clock;
        // Time that keeps counting while suspended: the hour-long clean-up
        // after the panel closed.
        std::reference_wrapper<Clock> continuousClock;
        std::reference_wrapper<ThumbnailImageCache> thumbnailImageCache;
        // The data key's store: the keyed duplicate keys of edited and new
        // texts, and of the stand-in text a plain-text paste writes.
        std::reference_wrapper<EncryptionKeyStore> keys;
        // The clipboard whose change count a monitor built here starts from;
        // needed when no monitor is given.
        std::shared_ptr<Pasteboard> pasteboard;
        // The login item of this program.
        LaunchAtLogin launchAtLogin;
        // Gives the application its look; none: the look is left alone.
        std::shared_ptr<AppearanceApplying> appearance;
        // The user of the stored session; none: the history store starts
        // with the empty user.
        std::shared_ptr<StoredCredentialsReading> credentials;
        // Types the model's own paste keystroke; none: the process-wide one.
        std::shared_ptr<KeystrokePoster> keystrokePoster;
        // The folder dialog of the import and export; none: every dialog
        // counts as cancelled.
        std::shared_ptr<FolderChoosing> folderChooser;
        // Shows the alerts of the import and export; none: they are not shown.
        std::shared_ptr<AlertPresenting> alertPresenter;
        // Builds the history store's downloader of full-size images from
        // other devices, on first use; none: such images cannot be opened.
        std::function<std::shared_ptr<BlobFetching>()> makeBlobDownloadManager;
    };

    // Builds the model: the store given, else the standard one
    // (SQLitePersistence::live()); the monitor given, else one on the
    // environment's pasteboard. A store that cannot be opened is logged as
    // "Corvantile: Failed to initialize SQLite database — …" and gives no
    // model: the program must not go on without its store.
    static std::unique_ptr<CorvantileAppModel> create(
        std::shared_ptr<ClipboardPersisting> persistence,
        std::shared_ptr<ClipboardMonitor> clipboardMonitor,
        std::shared_ptr<PasteboardServicing> pasteboardService, UserDefaults& defaults,
        std::optional<QString> initialUserId, Environment environment, QObject* parent = nullptr);
    ~CorvantileAppModel() override;

    // The instance the application delegate made and registered; null
    // before. Main thread.
    static CorvantileAppModel* shared();
    static void setShared(CorvantileAppModel* model);

    // The toast of a copy, paste or edit refused because the card's text
    // does not open (ClipboardItem::contentUnreadable).
    static inline const QString unreadableContentRefusal =
        QStringLiteral("此条内容无法解密，不能复制、粘贴或编辑");

    // Creates the workspace state and, with an auth service and a
    // coordinator factory, the account-state coordinator, which it starts.
    // An auth service without a factory counts as none: the workspace then
    // never becomes ready. Acts on the first call only.
    void initialize();
    bool isInitialized() const { return m_isInitialized; }

    // --- Owned parts ---
    ClipboardHistoryStore& store() const { return *m_store; }
    // The editor's state, for the editor view that follows it directly; the
    // facade's getters and notices forward it too.
    EditorSession& editorSession() const { return *m_editor; }
    PasswordService& passwordService() const { return *m_passwordService; }
    const std::shared_ptr<ClipboardMonitor>& clipboardMonitor() const { return m_clipboardMonitor; }
    const std::shared_ptr<PasteboardServicing>& pasteboardService() const {
        return m_pasteboardService;
    }
    UserDefaults& defaults() const { return m_defaults; }
    // The clipboard the model's monitor watches, and the data key's store:
    // what the settings window's recovery-code copy writes through and keys
    // its suppression with.
    const std::shared_ptr<Pasteboard>& pasteboard() const { return m_environment.pasteboard; }
    EncryptionKeyStore& keys() const { return m_environment.keys; }
    const std::shared_ptr<ClipboardPersisting>& persistence() const { return m_persistence; }

    // --- Services handed over by the application delegate (held strongly) ---
    const std::shared_ptr<AuthServicing>& authService() const { return m_authService; }
    void setAuthService(std::shared_ptr<AuthServicing> service) {
        m_authService = std::move(service);
    }
    const std::shared_ptr<AppGating>& appGate() const { return m_appGate; }
    void setAppGate(std::shared_ptr<AppGating> gate) { m_appGate = std::move(gate); }
    const std::shared_ptr<SyncServicing>& syncService() const { return m_syncService; }
    void setSyncService(std::shared_ptr<SyncServicing> service) {
        m_syncService = std::move(service);
    }
    const std::shared_ptr<SyncScheduling>& syncScheduler() const { return m_syncScheduler; }
    // Set after start-up when sync arrives; views that show sync state appear then.
    void setSyncScheduler(std::shared_ptr<SyncScheduling> scheduler) {
        if (scheduler == m_syncScheduler) return;
        m_syncScheduler = std::move(scheduler);
        emit syncSchedulerChanged();
    }
    const std::shared_ptr<RealtimeClient>& realtimeClient() const { return m_realtimeClient; }
    void setRealtimeClient(std::shared_ptr<RealtimeClient> client) {
        m_realtimeClient = std::move(client);
    }
    const std::shared_ptr<SystemNotificationControlling>& systemNotificationService() const {
        return m_systemNotificationService;
    }
    void setSystemNotificationService(std::shared_ptr<SystemNotificationControlling> service) {
        m_systemNotificationService = std::move(service);
    }
    // Builds the account-state coordinator in initialize().
    void setAccountCoordinatorFactory(AccountCoordinatorFactory factory) {
        m_accountCoordinatorFactory = std::move(factory);
    }

    // --- Created by initialize() ---
    const std::shared_ptr<WorkspaceState>& workspaceState() const { return m_workspaceState; }
    AccountCoordinating* accountCoordinator() const { return m_accountCoordinator.get(); }

    // --- Published state ---
    const QString& searchText() const { return m_searchText; }
    void setSearchText(const QString& text);
    bool showAddGroupSheet() const { return m_showAddGroupSheet; }
    void setShowAddGroupSheet(bool show);
    const QString& newGroupName() const { return m_newGroupName; }
    void setNewGroupName(const QString& name);
    qint64 activeInputCount() const { return m_activeInputCount; }
    void setActiveInputCount(qint64 count);

    qint64 maximumHistoryCount() const { return m_preferences.maximumHistoryCount; }
    void setMaximumHistoryCount(qint64 count);
    const TemporaryRetentionLevel& temporaryRetentionLevel() const {
        return m_preferences.temporaryRetentionLevel;
    }
    void setTemporaryRetentionLevel(const TemporaryRetentionLevel& level);
    const std::optional<RetentionShortenRequest>& pendingRetentionShorten() const;
    void setPendingRetentionShorten(std::optional<RetentionShortenRequest> request);
    bool ignoresDuplicateEntries() const { return m_preferences.ignoresDuplicateEntries; }
    void setIgnoresDuplicateEntries(bool ignores);
    AppAppearanceMode appearanceMode() const { return m_preferences.appearanceMode; }
    void setAppearanceMode(AppAppearanceMode mode);
    const GlobalHotKeyManager::Shortcut& globalShortcut() const {
        return m_preferences.globalShortcut;
    }
    // Only the value: the hot-key change stores it once it is registered.
    void setGlobalShortcut(const GlobalHotKeyManager::Shortcut& shortcut);
    const std::optional<QString>& globalShortcutRegistrationError() const {
        return m_globalShortcutRegistrationError;
    }
    void setGlobalShortcutRegistrationError(std::optional<QString> error);
    const GroupSwitchShortcut& groupSwitchShortcut() const {
        return m_preferences.groupSwitchShortcut;
    }
    void setGroupSwitchShortcut(const GroupSwitchShortcut& shortcut);
    const CardMenuShortcut& cardMenuShortcut() const { return m_preferences.cardMenuShortcut; }
    void setCardMenuShortcut(const CardMenuShortcut& shortcut);

    qint64 selectedIndex() const { return m_selectedIndex; }
    void setSelectedIndex(qint64 index);
    qint64 panelOpenTick() const { return m_panelOpenTick; }
    void setPanelOpenTick(qint64 tick);
    const std::optional<QString>& toastMessage() const;
    bool isCommandHeld() const { return m_isCommandHeld; }
    void setIsCommandHeld(bool held);
    bool isPreviewModifierHeld() const { return m_isPreviewModifierHeld; }
    void setIsPreviewModifierHeld(bool held);

    const std::optional<QString>& pendingDeleteId() const;
    void setPendingDeleteId(std::optional<QString> id);
    const std::optional<ClipboardItem>& pendingPasswordDeleteItem() const;
    void setPendingPasswordDeleteItem(std::optional<ClipboardItem> item);
    const std::optional<ClipboardItem>& pendingTempRevealItem() const;
    void setPendingTempRevealItem(std::optional<ClipboardItem> item);
    const QSet<QString>& tempRevealItemIds() const { return m_tempRevealItemIds; }
    void setTempRevealItemIds(QSet<QString> ids);
    const std::optional<ClipboardItem>& pendingPasswordPasteItem() const;
    void setPendingPasswordPasteItem(std::optional<ClipboardItem> item);
    PasswordProtectedAction pendingPasswordPasteAction() const;
    void setPendingPasswordPasteAction(PasswordProtectedAction action);
    const std::optional<QString>& pendingCustomTitleItemId() const;
    void setPendingCustomTitleItemId(std::optional<QString> id);
    const std::optional<VisibilityType>& pendingCustomTitleVisibility() const;
    void setPendingCustomTitleVisibility(std::optional<VisibilityType> visibility);
    const QString& customTitleInput() const;
    void setCustomTitleInput(const QString& input);
    const std::optional<ClipboardItem>& pendingPasswordEditItem() const;
    void setPendingPasswordEditItem(std::optional<ClipboardItem> item);
    const std::optional<ClipboardItem>& pendingPasswordVisibilityItem() const;
    void setPendingPasswordVisibilityItem(std::optional<ClipboardItem> item);
    const std::optional<VisibilityType>& pendingPasswordVisibilityChange() const;
    void setPendingPasswordVisibilityChange(std::optional<VisibilityType> visibility);
    bool pendingClearTemporary() const;
    void setPendingClearTemporary(bool pending);
    bool pendingClearTemporaryNeedsPassword() const;
    void setPendingClearTemporaryNeedsPassword(bool needsPassword);
    bool isClearingTemporary() const;
    void setIsClearingTemporary(bool clearing);

    const ImportPhase& importPhase() const;
    void setImportPhase(const ImportPhase& phase);
    ExportPhase exportPhase() const;
    void setExportPhase(ExportPhase phase);
    // The export waits for the privacy password (the settings window shows
    // the prompt): a password is set, the service is locked and the history
    // holds private items, which the export would write in the clear.
    bool pendingExportPassword() const;
    void setPendingExportPassword(bool pending);
    bool exportContentBasedFileNames() const;
    void setExportContentBasedFileNames(bool contentBased);

    const std::optional<ClipboardItem>& pendingEditItem() const;
    void setPendingEditItem(std::optional<ClipboardItem> item);
    const QString& editTitleInput() const;
    void setEditTitleInput(const QString& input);
    const QString& editContentInput() const;
    void setEditContentInput(const QString& input);
    bool showNewTextPanel() const;
    void setShowNewTextPanel(bool show);
    const QString& newTextTitleInput() const;
    void setNewTextTitleInput(const QString& input);
    const QString& newTextContentInput() const;
    void setNewTextContentInput(const QString& input);

    qint64 selectionScrollCue() const { return m_selectionScrollCue; }
    void setSelectionScrollCue(qint64 cue);

    bool confirmBeforeDelete() const { return m_preferences.confirmBeforeDelete; }
    void setConfirmBeforeDelete(bool confirm);
    bool groupSwitchWrapsAround() const { return m_preferences.groupSwitchWrapsAround; }
    void setGroupSwitchWrapsAround(bool wraps);
    bool launchAtLogin() const { return m_launchAtLogin; }
    // Registers or removes the login item; the value stays even when that
    // fails (the failure is logged).
    void setLaunchAtLogin(bool enabled);
    double panelHeight() const { return m_preferences.panelHeight; }
    void setPanelHeight(double height);
    bool hideMenuBarIcon() const { return m_preferences.hideMenuBarIcon; }
    void setHideMenuBarIcon(bool hidden);
    bool systemNotificationsEnabled() const { return m_preferences.systemNotificationsEnabled; }
    void setSystemNotificationsEnabled(bool enabled);
    bool systemNotifBannerDismissed() const { return m_preferences.systemNotifBannerDismissed; }
    void setSystemNotifBannerDismissed(bool dismissed);
    bool systemNotifPermissionDenied() const { return m_systemNotifPermissionDenied; }
    void setSystemNotifPermissionDenied(bool denied);
    // Not published: the last required version announced.
    const QString& lastForceUpdateNotifiedVersion() const {
        return m_preferences.lastForceUpdateNotifiedVersion;
    }
    void setLastForceUpdateNotifiedVersion(const QString& version);

    qint64 pageSize() const { return m_pageSize; }
    void setPageSize(qint64 size);

    // --- Callbacks installed by other objects; each is called only when set.
    // Installers capture their own object weakly (a QPointer), so a callback
    // outliving its installer does nothing. ---
    // Registers a new global hot key; throws when it cannot.
    std::function<void(const GlobalHotKeyManager::Shortcut&)> onGlobalShortcutChangeRequested;
    std::function<void()> onCopyComplete;
    std::function<void()> requestClosePanel;
    std::function<void()> requestOpenSettings;
    std::function<void()> requestQuitApp;
    std::function<void()> requestOpenEditor;
    std::function<void()> requestCloseEditor;
    std::function<void()> onPerformPaste;
    std::function<void(double height)> onPanelHeightChanged;
    std::function<void(bool hidden)> onMenuBarIconVisibilityChanged;
    std::function<void()> requestShowPanelPreview;
    std::function<void()> requestHidePanelPreview;

    // --- State kept for the views and later actions (not published) ---
    bool suppressNextSearchSelectionReset() const { return m_suppressNextSearchSelectionReset; }
    void setSuppressNextSearchSelectionReset(bool suppress) {
        m_suppressNextSearchSelectionReset = suppress;
    }
    double listAvailableHeight() const { return m_listAvailableHeight; }
    void setListAvailableHeight(double height) { m_listAvailableHeight = height; }
    const QHash<QString, QRectF>& groupTabFrames() const { return m_groupTabFrames; }
    void setGroupTabFrames(QHash<QString, QRectF> frames) { m_groupTabFrames = std::move(frames); }
    const QHash<QString, QRectF>& cardFrames() const { return m_cardFrames; }
    void setCardFrames(QHash<QString, QRectF> frames) { m_cardFrames = std::move(frames); }
    const QHash<QString, QRectF>& cardMenuFrames() const { return m_cardMenuFrames; }
    void setCardMenuFrames(QHash<QString, QRectF> frames) { m_cardMenuFrames = std::move(frames); }
    bool isPanelVisible() const;
    // The status bar controller clears it when it closes the panel.
    void setIsPanelVisible(bool visible);
    bool hasPendingStoreUpdate() const;
    std::optional<qint64> lastEnforceTemporaryLimitsAt() const;
    bool hasDelayedRetentionCleanup() const;
    bool hasRetentionTask() const;
    const std::optional<QString>& pendingRevealItemId() const;
    qint64 pendingRevealExpansionCount() const;
    // A copy waits for its full image.
    bool isCopyWaitingForImage() const;

    // --- Panel ---
    // The panel is on screen: first page when none is shown, the deferred
    // change notice, the temporary group's limits (at most every 30
    // seconds), and no clean-up pending any more.
    void onPanelOpened();
    // The panel closed: one clean-up an hour from now (time asleep counts),
    // unless the panel opens again before.
    void schedulePanelCloseDelayedCleanup();

    // --- Selection ---
    // The card of the store's list at selectedIndex; none for an empty list
    // or an index outside it.
    std::optional<ClipboardItem> selectedItem() const;
    // The search field holds more than white space.
    bool hasSearchQuery() const;
    // Each move scrolls the strip to the selection, also when it cannot go
    // further; the forward moves let the strip load the next page in time.
    // Nothing on an empty list; the page moves do nothing while no whole
    // card fits (pageSize below 1).
    void selectNext();
    void selectPrevious();
    void selectPageNext();
    void selectPagePrevious();
    // Selects the card at `index` and pastes it; nothing outside the list.
    void pasteItem(qint64 index);

    // --- Copy and paste ---
    // Every copy is refused with the account's reason while copying is
    // disabled, and a private card with "请先在设置中设置隐私密码" while no
    // password is set; a private card while the password is locked opens the
    // password prompt (pendingPasswordPasteItem with its action) and is
    // copied by confirmPasswordPaste(). Public and semi-private cards copy at
    // once.
    //
    // The selected card with its formatting, pasted into the application in
    // front (onPerformPaste, else the model's own Ctrl+V 0.05 s later); then
    // onCopyComplete.
    void copySelectedItem();
    // The same with the card's plain text.
    void copySelectedItemAsPlainText();
    // The card menu's "复制": writes the card and confirms with a toast; the
    // panel stays open and nothing is pasted. The prompt's action is
    // copyWithoutPaste.
    void copyItemWithoutPasting(const ClipboardItem& item);
    // The password prompt of a copy: a wrong password keeps the request; the
    // right one unlocks and runs the copy its action names.
    void confirmPasswordPaste(const QString& password);
    // The panel closed: a paste still waiting for its card's full image is
    // dropped, so nothing lands later in whichever window is in front then.
    void cancelPendingPaste();

    // --- Moves between groups and tabs ---
    // The card flies from its frame to the target tab's frame (straight up
    // by 260 points when either frame is unknown) and moves.
    void moveItemWithAnimation(const QString& itemId, const QString& groupId);
    // The tab `delta` steps away (wrapping around when the preference says
    // so), with the first card selected.
    void switchGroupRelative(qint64 delta);
    // "Jump to position": ends the search, shows the item's group and selects
    // the item once it is loaded (paging on as needed), giving up after 5 s.
    void revealInGroup(const ClipboardItem& item);

    // --- Guarded item actions ---
    // Delete: refused for a protected card while no password is set; asks to
    // confirm when confirmBeforeDelete is on, then asks for the password for
    // a protected card while locked; else deletes.
    void removeSelectedItem();
    void remove(const ClipboardItem& item);
    // The delete overlay's confirmation. A card no longer in the list is
    // looked up in the store; one that is gone is left alone.
    void confirmPendingDelete();
    // Deletes at once (the password prompt calls it once verified) and keeps
    // the selection on a card.
    void performDelete(const QString& id);
    // Visibility: nothing for the current level; every change needs a
    // password to exist; while locked it waits for the prompt.
    void requestVisibilityChange(const ClipboardItem& item, VisibilityType visibility);
    // A wrong password drops the request.
    void confirmPasswordVisibility(const QString& password);
    // Emptying the temporary group: "临时分组没有数据" when empty; refused
    // while it holds protected cards and no password is set; else the
    // confirmation (pendingClearTemporary), then the password while locked
    // (pendingClearTemporaryNeedsPassword), then the clear. One at a time.
    void requestClearTemporary();
    void confirmClearTemporary();
    void executeClearTemporary();
    // Shows a hidden card for 6 seconds (tempRevealItemIds).
    void beginTempReveal(const QString& itemId);

    // --- Editor ---
    // Opens the editor on a card (the card menu, or the password prompt of a
    // protected card).
    void openEditOverlay(const ClipboardItem& item);
    // Stores the edit: nothing for a text left blank; the card is reloaded
    // first, and a card that cannot be ("无法加载该条目的最新数据，未保存") is
    // not saved. Closes the edit either way.
    void confirmEditItem();
    void cancelEditItem();
    void startNewText();
    // Adds the typed text as a public card of the group on screen, for the
    // signed-in user ("请先登录后再新建卡片" without one), and selects it.
    void confirmNewText();
    void cancelNewText();

    // --- Text recognition ---
    // Reads the text of an image card (its image, else its thumbnail) off the
    // main thread and puts it on the clipboard: `copy` as a copy the monitor
    // captures like any other, `paste` unseen by the monitor, then closes the
    // panel and pastes it into the application in front. Refused with the
    // account's reason while copying is disabled; each other outcome ends in
    // a toast ("无法获取图片数据", "识别失败，请重试", "未识别到文字").
    void performOCRAction(const ClipboardItem& item, OCRAction action);

    // --- The settings window's calls ---
    // A retention level from the slider: nothing for the current one; a
    // shorter one that would delete temporary items only sets
    // pendingRetentionShorten for the window to confirm (which then assigns
    // its newLevel); anything else is assigned at once.
    void commitRetentionLevel(const TemporaryRetentionLevel& level);
    // A new global hot key: registered through onGlobalShortcutChangeRequested
    // when installed, then published and stored. A registration that fails
    // publishes "Could not use <shortcut>." in globalShortcutRegistrationError
    // and leaves the shortcut and its stored row as they were. Nothing for the
    // current shortcut.
    void applyGlobalShortcut(const GlobalHotKeyManager::Shortcut& shortcut);
    // Replaces the fields given, keeps the others; stored when it changed.
    void updateGroupSwitchShortcut(std::optional<quint64> modifierFlags,
                                   std::optional<quint16> previousKeyCode,
                                   std::optional<quint16> nextKeyCode);
    // Starts this program anew and quits with status 0, also when the new
    // process could not be started (then the program just closes). The new
    // process waits until this one has ended.
    static void restartApp();
    // The same with the start of the new process and the quit given (tests).
    static void restartApp(const std::function<bool()>& relaunch,
                           const std::function<void(int status)>& quit);

    // --- Import and export (ImportExportFlow) ---
    // Closes the import instructions and asks for a work folder, which gets
    // one subfolder per group: importPhase becomes folderReady, or a toast
    // says why not.
    void selectAndPrepareImportFolder();
    // Imports the subfolders of the prepared folder (importPhase importing
    // until it ends); new subfolders become groups. Ends with an alert, or a
    // toast when nothing could be imported.
    void executeImport(const QString& folder);
    // The export instructions were confirmed: the plain-text warning
    // (exportPhase plaintextConfirm) while protected items exist and
    // "export_confirm_shown" is not set, else the folder dialog.
    void acknowledgeExportInstruction();
    // Asks for an empty folder and exports every item into it (exportPhase
    // exporting until it ends); ends with an alert. While the privacy
    // password is locked and private items exist, it first asks for the
    // password (pendingExportPassword).
    void proceedToExportFolderPicker();
    // The export's password prompt: the right password goes on to the
    // folder dialog; a wrong one keeps the prompt and writes nothing.
    void confirmExportPassword(const QString& password);
    // Nothing is exported.
    void cancelExportPassword();
    // The threads an import reads, decodes and stores its files on; they
    // belong to the model and end with it.
    QThreadPool& importPool();
    // The program ends: a running import stops at the end of the batch it
    // is storing. Waits at most `waitMs` for its threads and answers whether
    // they ended.
    bool stopImport(int waitMs);

    // --- AccountSwitchHandling ---
    void resetTransientStateForAccountSwitch() override;
    // Shows `message` now and clears it after `durationSeconds`; a newer
    // message cancels the older one's clear.
    void showToast(const QString& message, double durationSeconds) override;
    void cancelRetentionTask() override;

    // --- Preference rows (user "local") ---
    // "1" or "0"; a store error is ignored.
    void persistBool(bool value, const QString& key);
    // One compact JSON object; a record that gives no UTF-8 text or a store
    // error leaves the row as it was.
    template <typename Record>
    void persistJSON(const Record& record, const QString& key) {
        LocalSettings::writeJson(*m_persistence, record, key);
    }
    static qint64 loadIntSetting(ClipboardPersisting& persistence, const QString& key,
                                 qint64 fallback);
    static bool loadBoolSetting(ClipboardPersisting& persistence, const QString& key,
                                bool fallback);
    static TemporaryRetentionLevel loadRetentionLevelSetting(ClipboardPersisting& persistence);
    template <typename Record>
    static std::optional<Record> loadJSONSetting(ClipboardPersisting& persistence,
                                                 const QString& key) {
        return LocalSettings::readJson<Record>(persistence, key);
    }
    static void migrateUserDefaultsToAppSettings(ClipboardPersisting& persistence,
                                                 UserDefaults& defaults);
    // Registers or removes this program's login item; a failure is logged as
    // "Corvantile launchAtLogin toggle failed: …" and changes nothing else.
    static void applyLaunchAtLogin(bool enabled);
    static void applyLaunchAtLogin(bool enabled, const LaunchAtLogin& launchAtLogin);
    // "Corvantile.gpuRendering" of the user defaults; true when unset.
    static bool gpuRenderingEnabled();
    static bool gpuRenderingEnabled(const UserDefaults& defaults);

signals:
    // One notice per published property, sent only when its value changed.
    void searchTextChanged();
    void showAddGroupSheetChanged();
    void newGroupNameChanged();
    void activeInputCountChanged();
    void maximumHistoryCountChanged();
    void temporaryRetentionLevelChanged();
    void pendingRetentionShortenChanged();
    void ignoresDuplicateEntriesChanged();
    void appearanceModeChanged();
    void globalShortcutChanged();
    void globalShortcutRegistrationErrorChanged();
    void groupSwitchShortcutChanged();
    void cardMenuShortcutChanged();
    void selectedIndexChanged();
    void toastMessageChanged();
    void isCommandHeldChanged();
    void isPreviewModifierHeldChanged();
    void pendingDeleteIdChanged();
    void pendingPasswordDeleteItemChanged();
    void pendingTempRevealItemChanged();
    void tempRevealItemIdsChanged();
    void pendingPasswordPasteItemChanged();
    void pendingPasswordPasteActionChanged();
    void pendingCustomTitleItemIdChanged();
    void pendingCustomTitleVisibilityChanged();
    void customTitleInputChanged();
    void pendingPasswordEditItemChanged();
    void pendingPasswordVisibilityItemChanged();
    void pendingPasswordVisibilityChangeChanged();
    void pendingClearTemporaryChanged();
    void pendingClearTemporaryNeedsPasswordChanged();
    void isClearingTemporaryChanged();
    void importPhaseChanged();
    void exportPhaseChanged();
    void pendingExportPasswordChanged();
    void exportContentBasedFileNamesChanged();
    void pendingEditItemChanged();
    void editTitleInputChanged();
    void editContentInputChanged();
    void showNewTextPanelChanged();
    void newTextTitleInputChanged();
    void newTextContentInputChanged();
    void confirmBeforeDeleteChanged();
    void groupSwitchWrapsAroundChanged();
    void launchAtLoginChanged();
    void panelHeightChanged();
    void hideMenuBarIconChanged();
    void systemNotificationsEnabledChanged();
    void systemNotifBannerDismissedChanged();
    void systemNotifPermissionDeniedChanged();
    void pageSizeChanged();
    // The status bar opened the panel (panelOpenTick went up).
    void panelOpened();
    // The strip is to bring the selected card, at `row`, into view: after a
    // selection move, also one that could not go further
    // (selectionScrollCue went up).
    void selectionScrollRequested(qint64 row);
    // The sync scheduler was handed over (views that show sync state appear).
    void syncSchedulerChanged();
    // The history store changed while the panel is on screen; at the panel's
    // opening, once for all the changes made while it was hidden.
    void historyChanged();

private:
    CorvantileAppModel(std::shared_ptr<ClipboardPersisting> persistence,
                       std::shared_ptr<ClipboardMonitor> clipboardMonitor,
                       std::shared_ptr<PasteboardServicing> pasteboardService,
                       UserDefaults& defaults, const std::optional<QString>& initialUserId,
                       Environment environment, QObject* parent);

    // --- Creation ---
    QString initialUser(const std::optional<QString>& initialUserId) const;
    void applyLoadedPreferences();
    void buildClipboardMonitor(std::shared_ptr<ClipboardMonitor> given);
    void handGroupSwitchWrapsAroundToStore();
    void installObservers();
    void startLaunchPurge();

    // --- Observers (each runs on a later main-thread turn) ---
    void handleSyncDidApplyRemoteChanges(const SyncDidApplyRemoteChanges& applied);
    void reloadAfterRemoteChanges(const QString& userId);
    void handleUserDidLogin(const UserDidLogin& login);
    void handleUserDidLogout();

    // --- Search ---
    void applySearchFilter(const QString& text);
    // The search on screen again, matching private items as the privacy
    // password now allows; the selection stays.
    void refreshSearchForPasswordState();
    PrivateItemSearch privateItemSearch() const;

    // --- Publishing ---
    using Notice = void (CorvantileAppModel::*)();
    // Assigns a published field and sends its notice when the value differs.
    template <typename T, typename V>
    void publish(T& field, V&& value, Notice notice) {
        const bool differs = !(field == value);
        field = std::forward<V>(value);
        if (differs) emit(this->*notice)();
    }
    // Assigns a preference, sends the change notice and writes its row as the
    // table says; true when the change's effects are to run.
    template <typename T>
    bool assignPreference(const PreferenceTable::Row<T>& row, T& field, T value, Notice notice) {
        const bool differs = !(field == value);
        field = std::move(value);
        if (differs) emit(this->*notice)();
        if (row.onlyWhenChanged && !differs) return false;
        if (row.writtenOnAssignment) LocalSettings::write(*m_persistence, row, field);
        return true;
    }
    void applyAppearance();

    // --- Copy and paste ---
    void buildActionParts();
    PasswordState passwordState() const;
    QString pasteDisabledReason() const;
    // Applies a selection move: the index, the strip's scroll cue, and for a
    // forward move the paging.
    void moveSelection(std::optional<qint64> index, bool forward);
    // Refuses with a toast, or opens the password prompt for `promptAction`;
    // true when the card may be copied now.
    bool passesCopyGuard(const ClipboardItem& item, PasswordProtectedAction promptAction);
    void copyToClipboardAndPaste(const ClipboardItem& item);
    void clearPendingReveal();

    // --- Text recognition, import and export ---
    void buildSettingsParts();
    // The prompts' and the editor's parts, whose notices the facade forwards.
    void buildPromptParts();

    // --- Guarded item actions ---
    std::optional<ClipboardItem> lookupItem(const QString& id) const;
    void updateVisibility(const ClipboardItem& item, VisibilityType visibility);

    // Owned parts, in the order of creation.
    std::unique_ptr<ClipboardHistoryStore> m_store;
    std::unique_ptr<PasswordService> m_passwordService;

    // Published
    QString m_searchText;
    bool m_showAddGroupSheet = false;
    QString m_newGroupName;
    qint64 m_activeInputCount = 0;
    PreferenceValues m_preferences;
    std::optional<QString> m_globalShortcutRegistrationError;
    qint64 m_selectedIndex = 0;
    qint64 m_panelOpenTick = 0;
    bool m_isCommandHeld = false;
    bool m_isPreviewModifierHeld = false;
    QSet<QString> m_tempRevealItemIds;
    qint64 m_selectionScrollCue = 0;
    bool m_launchAtLogin = false;
    bool m_systemNotifPermissionDenied = false;

    // Collaborators
    std::shared_ptr<ClipboardMonitor> m_clipboardMonitor;
    std::shared_ptr<PasteboardServicing> m_pasteboardService;
    UserDefaults& m_defaults;
    std::shared_ptr<ClipboardPersisting> m_persistence;
    Environment m_environment;
    StoreChangeRelay* m_relay = nullptr;
    NotificationCenter::ObserverToken m_syncAppliedObserver = 0;
    NotificationCenter::ObserverToken m_passwordUserLoginObserver = 0;
    NotificationCenter::ObserverToken m_passwordUserLogoutObserver = 0;

    // Services
    std::shared_ptr<AuthServicing> m_authService;
    std::shared_ptr<AppGating> m_appGate;
    std::shared_ptr<SyncServicing> m_syncService;
    std::shared_ptr<SyncScheduling> m_syncScheduler;
    std::shared_ptr<RealtimeClient> m_realtimeClient;
    std::shared_ptr<SystemNotificationControlling> m_systemNotificationService;
    AccountCoordinatorFactory m_accountCoordinatorFactory;
    std::shared_ptr<WorkspaceState> m_workspaceState;
    std::unique_ptr<AccountCoordinating> m_accountCoordinator;

    TemporaryRetention* m_retention = nullptr;
    bool m_isInitialized = false;
    SearchDebounce* m_searchDebounce = nullptr;
    bool m_suppressNextSearchSelectionReset = false;
    // HistoryMenuStyle::cardHeight until the card strip measures itself.
    double m_listAvailableHeight = 260;
    QHash<QString, QRectF> m_groupTabFrames;
    QHash<QString, QRectF> m_cardFrames;
    QHash<QString, QRectF> m_cardMenuFrames;
    qint64 m_pageSize = 5;
    ToastController* m_toast = nullptr;
    PasteboardCopier* m_copier = nullptr;
    PendingReveal* m_pendingReveal = nullptr;
    TemporaryGroupClear* m_temporaryClear = nullptr;
    TextRecognitionAction* m_textRecognition = nullptr;
    ImportExportFlow* m_importExport = nullptr;
    PasswordPrompts* m_prompts = nullptr;
    EditorSession* m_editor = nullptr;
    DeleteConfirmation* m_deleteConfirmation = nullptr;
    RetentionPrompt* m_retentionPrompt = nullptr;
};

}  // namespace corvantile
