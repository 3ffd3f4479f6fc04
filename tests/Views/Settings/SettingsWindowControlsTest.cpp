// Every control of the settings window, driven as a user drives it: each
// row clicks, types, picks a menu entry or turns the wheel on the real
// widget of a whole settings window over the real app model and a real
// SQLite store, and checks what the control stores, shows or starts.
#include "AppModel/AlertPresenting.h"
#include "AppModel/AppModelActionsFixture.h"
#include "AppModel/CardMenuShortcut.h"
#include "AppModel/FolderChoosing.h"
#include "AppModel/GroupSwitchShortcut.h"
#include "AppModel/ImportExportFlow.h"
#include "Models/TemporaryRetentionLevel.h"
#include "Views/Controls/FilledButton.h"
#include "Views/Overlays/OverlayStack.h"
#include "Views/Overlays/ToastView.h"
#include "Views/Settings/AccessibilityCard.h"
#include "Views/Settings/AccountCard.h"
#include "Views/Settings/CardMenuShortcutCard.h"
#include "Views/Settings/CardRows.h"
#include "Views/Settings/EncryptionKeyCard.h"
#include "Views/Settings/GeneralSettingsCard.h"
#include "Views/Settings/GlobalHotKeyCard.h"
#include "Views/Settings/GroupSwitchShortcutCard.h"
#include "Views/Settings/ImportExportCard.h"
#include "Views/Settings/ImportExportOverlays.h"
#include "Views/Settings/KeyPopupButton.h"
#include "Views/Settings/ModifierKeyCap.h"
#include "Views/Settings/NotificationCards.h"
#include "Views/Settings/PanelHeightCard.h"
#include "Views/Settings/PasswordReentryDialog.h"
#include "Views/Settings/PrivacyPasswordCard.h"
#include "Views/Settings/RecoveryCodeBox.h"
#include "Views/Settings/RecoveryCodeDialog.h"
#include "Views/Settings/RenderingCard.h"
#include "Views/Settings/RetentionLevelControl.h"
#include "Views/Settings/RetentionShortenConfirmOverlay.h"
#include "Views/Settings/SegmentedPicker.h"
#include "Views/Settings/SettingsControlDriving.h"
#include "Views/Settings/SettingsEntry.h"
#include "Views/Settings/SettingsOverlaySlot.h"
#include "Views/Settings/SettingsResetButton.h"
#include "Views/Settings/SettingsStepper.h"
#include "Views/Settings/SettingsSwitch.h"
#include "Views/Settings/SettingsToggleRow.h"
#include "Views/Settings/SettingsView.h"
#include "Views/Settings/VersionCard.h"
#include "support/Screenshots.h"
#include "support/ScriptedDialogs.h"

#include <QCheckBox>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSlider>
#include <QStyleOptionButton>
#include <QStyleOptionSlider>
#include <QTest>
#include <QTextDocument>
#include <QToolButton>
#include <QToolTip>
#include <QWheelEvent>

#include <deque>

namespace corvantile::test {
// This file's own helpers, apart from those of the files compiled with it.
namespace settings_window_controls_test {

// One day in milliseconds: 24 × 60 × 60 × 1000 = 86,400,000. agedItems moves the manual clock by
// five of these.
constexpr qint64 kDayMs = 24LL * 60 * 60 * 1000;

// Completes at once with version 9.9.9 for linux. The version card, told the client is 0.1.0, then
// has a newer version to offer.
QCoro::Task<LatestVersionDTO> newerVersionAnswer() {
    co_return LatestVersionDTO{QStringLiteral("linux"), QStringLiteral("9.9.9"), QString(), {}};
}

// How a tool tip shows a text: as markup when it looks like markup.
QString shownToolTip(const QString& tip) {
    // Qt::mightBeRichText is only a heuristic. Text it flags is parsed as HTML and turned back
    // into plain text, which is what a tool tip would display, so a path tip can be compared with
    // the raw path.
    if (!Qt::mightBeRichText(tip)) return tip;
    QTextDocument document;
    document.setHtml(tip);
    return document.toPlainText();
}

// A whole settings window over a model of user A (fake account, recording
// clipboard, manual clock) whose folder dialogs and alerts are scripted.
class ControlsFixture : public AppModelActionsFixture {
public:
    // What the rows of the table use.
    using AppModelActionsFixture::setPassword;
    using AppModelActionsFixture::storedItem;
    using AppModelFixture::appearance;
    using AppModelFixture::model;
    using AppModelFixture::pasteboard;
    using HistoryStoreTest::clock;
    using HistoryStoreTest::dir;
    using HistoryStoreTest::drainEvents;
    using HistoryStoreTest::seedItems;
    using HistoryStoreTest::temp;
    using HistoryStoreTest::userA;
    using HistoryStoreTest::waitFor;
    using HistoryStoreTest::waitForAsyncReads;
    using SettingsTableFixture::real;
    using SettingsTableFixture::row;
    using SettingsTableFixture::setRow;

    // Rebuilds the model so that keystrokes, folder dialogs and alerts go to this fixture's
    // scripted and recording objects. The model is attached to the auth service only after the
    // launch has settled.
    void SetUp() override {
        AppModelActionsFixture::SetUp();
        useViewFonts();
        // The base fixture's model is released first, so only one model is live over the same
        // persistence when the new one is created.
        model.reset();
        CorvantileAppModel::Environment env = environment();
        env.keystrokePoster = poster;
        env.folderChooser = chooser;
        env.alertPresenter = alerts;
        // ASSERT_NE inside SetUp stops the test before its body runs if the model could not be
        // built.
        model = CorvantileAppModel::create(persistence, nullptr, recording, *defaults, userA, env);
        ASSERT_NE(model, nullptr);
        settleLaunch();
        model->setAuthService(auth);
    }

    // The view goes first, since it refers to the model that the base TearDown destroys. Draining
    // lets deferred deletions run, and async reads are released and awaited before the store is
    // torn down.
    void TearDown() override {
        view.reset();
        drainEvents();
        persistence->releaseAsyncReads();
        waitForAsyncReads();
        AppModelActionsFixture::TearDown();
    }

    CorvantileAppModel& m() { return *model; }

    // Destroys any earlier window before building a new one, so each test has one settings window
    // at a time. Several environment hooks read fixture fields when they are called, not when the
    // window is built.
    SettingsView& open(QSize size = {480, 900}) {
        view.reset();
        drainEvents();
        SettingsViewEnvironment env;
        env.clock = clock;
        // The trust check reads trusted on each call, so a test can flip it while the window is
        // open, as the Accessibility refresh row does.
        env.isProcessTrusted = [this] { return trusted; };
        env.presentAccessibilityAlert = [this](QWidget*) { ++accessibilityAlerts; };
        env.restartApp = [this] { ++restarts; };
        env.latestVersion = [] { return newerVersionAnswer(); };
        env.clientAppVersion = [] { return QStringLiteral("0.1.0"); };
        env.sitePageURL = [](const QString& path) -> std::optional<QUrl> {
            return QUrl(QStringLiteral("https://site.test") + path);
        };
        // Recording instead of opening lets rows compare the exact URLs the window asked for.
        env.openURL = [this](const QUrl& url) { opened << url; };
        env.requestAccessibilityTrust = [this] { ++trustRequests; };
        view = std::make_unique<SettingsView>(*model, env);
        view->resize(size);
        view->show();
        drainEvents();
        return *view;
    }

    // The window as the active one, so that a control can hold the focus.
    void activate() {
        // Keyboard focus lands only in the active window. An ASSERT here stops only this helper,
        // not the calling test.
        view->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
    }

    // An empty name matches any object of type T. A missing child is reported with the type's name
    // and the looked-up name.
    template <typename T>
    T& find(const QString& name = QString()) {
        T* found = view->findChild<T*>(name);
        EXPECT_NE(found, nullptr) << typeid(T).name() << " " << qPrintable(name);
        return *found;
    }

    template <typename T>
    T* overlay(SettingsOverlaySlot slot) {
        // static_cast with no check, so the caller must name the content type the slot actually
        // holds.
        return static_cast<T*>(view->overlays().content(slot));
    }

    // The button must be visible inside its window and enabled, as a user would need it to be.
    // Draining afterwards runs handlers and queued work before the row checks their effects.
    static void click(QAbstractButton* button) {
        ASSERT_NE(button, nullptr);
        // isVisibleTo(window) is used because the button may be scrolled out of view yet still
        // count as shown.
        ASSERT_TRUE(button->isVisibleTo(button->window())) << qPrintable(button->text());
        ASSERT_TRUE(button->isEnabled()) << qPrintable(button->text());
        QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, button->rect().center());
        drainEvents();
    }

    static void pick(KeyPopupButton& button, const QString& label) { pickMenuEntry(button, label); }

    // Notches of a mouse wheel over the middle of `control` (negative: the
    // column's content moves up, as when scrolling down).
    static void wheel(QWidget* control, int notches) {
        // 120 units of angle delta make one standard wheel notch. The event is delivered
        // synchronously at the control's centre, with its global position mapped from there.
        const QPointF at = QRectF(control->rect()).center();
        QWheelEvent event(at, control->mapToGlobal(at), QPoint(), QPoint(0, 120 * notches),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(control, &event);
        drainEvents();
    }

    // A click on a check box's indicator.
    static void tick(QCheckBox* box) {
        ASSERT_NE(box, nullptr);
        // The click goes to the indicator rectangle given by the style, rather than to the
        // widget's centre, which may fall on the label text.
        QStyleOptionButton option;
        option.initFrom(box);
        const QRect indicator =
            box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
        QTest::mouseClick(box, Qt::LeftButton, Qt::NoModifier, indicator.center());
        drainEvents();
    }

    // Types `text` into the password dialog and presses Return; waits until
    // the check has answered (the dialog is no longer busy).
    static void answer(PasswordReentryDialog& dialog, const QString& text) {
        // QPointer becomes null if the dialog is deleted. The wait loop can then tell that it
        // closed without touching a freed object.
        QPointer<PasswordReentryDialog> shown(&dialog);
        dialog.field()->setFocus();
        // keyClicks appends to whatever the field already holds, so callers clear it before a
        // second answer.
        QTest::keyClicks(dialog.field(), text);
        QTest::keyClick(dialog.field(), Qt::Key_Return);
        // Answered: the dialog closed, or it takes keys again.
        EXPECT_TRUE(
            waitFor([&] { return !shown || !shown->isVisible() || !shown->field()->isReadOnly(); },
                    30'000));
        drainEvents();
    }

    QScrollBar& columnScroll() { return *view->scrollArea()->verticalScrollBar(); }

    // Clicks an instruction overlay's confirm button once its countdown ran.
    void confirmInstructions(SettingsOverlaySlot slot) {
        // A missing or hidden overlay stops the helper before the countdown is run.
        auto* instructions = overlay<TransferInstructionOverlay>(slot);
        ASSERT_NE(instructions, nullptr);
        ASSERT_TRUE(instructions->isVisible());
        // The confirm button starts disabled. Five seconds on the manual clock run its countdown,
        // and click then requires it to be enabled.
        EXPECT_FALSE(instructions->confirmButton()->isEnabled());
        clock.advance(5000);
        click(instructions->confirmButton());
    }

    // The import instructions confirmed and a work folder chosen: the ready
    // overlay; returns the folder of the temporary group in it.
    QString prepareImportFolder() {
        // A fresh temporary folder is queued as the chooser's next answer before the import button
        // is pressed, so the dialog has an answer ready.
        importFolder = std::make_unique<TempDir>();
        chooser->answers.push_back(importFolder->path());
        click(find<ImportExportCard>().importButton());
        confirmInstructions(SettingsOverlaySlot::importInstruction);
        EXPECT_TRUE(
            waitFor([&] { return m().importPhase().kind == ImportPhase::Kind::folderReady; }));
        drainEvents();
        const QStringList groups =
            QDir(importFolder->path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        // The import is expected to create exactly one subfolder, for the temporary group. With
        // none, an empty path is returned and the later checks fail instead of crashing.
        EXPECT_EQ(groups.size(), 1) << "one folder per group: the temporary one";
        return groups.isEmpty() ? QString() : QDir(importFolder->path()).filePath(groups.first());
    }

    // The QFile closes and flushes when it leaves scope. A failed open stops only this helper.
    static void writeText(const QString& path, const QByteArray& text) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }

    // Counts regular files at any depth below folder. Directories are not counted.
    static int filesUnder(const QString& folder) {
        int count = 0;
        QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            it.next();
            ++count;
        }
        return count;
    }

    // The export instructions confirmed; with `folder`, the folder dialog
    // answers it.
    void startExport(std::optional<QString> folder) {
        // With no folder, nothing is queued. This is used where the flow must stop before any
        // folder is asked for.
        if (folder) chooser->answers.push_back(*folder);
        click(find<ImportExportCard>().exportButton());
        confirmInstructions(SettingsOverlaySlot::exportInstruction);
    }

    // The end of an export, success or failure, is seen as the first recorded alert. Up to 30
    // seconds are allowed.
    bool exportEnded() {
        return waitFor([&] { return !alerts->alerts.empty(); }, 30'000);
    }

    // Counts user A's temporary-group items straight from the real store, bypassing the model's
    // cached page.
    qint64 liveTemporaryItems() { return real().countItems(temp(), userA); }

    // Four temporary items five days old and two fresh ones, on screen.
    void agedItems() {
        // Four items are stored, then the clock moves five days, then two more. A three-day
        // retention would then have four older items to delete and leave two.
        seedItems(4, temp(), userA, QStringLiteral("old"));
        clock.advance(5 * kDayMs);
        seedItems(2, temp(), userA, QStringLiteral("new"));
        // The first page is reloaded and its reads awaited, so the model sees all six items before
        // a window opens.
        m().store().loadFirstPage();
        waitForAsyncReads();
    }

    // The retention and height sliders, and the three shortcut cards, are found by object name
    // inside their cards.
    QSlider& retentionSlider() {
        return *find<GeneralSettingsCard>(QStringLiteral("generalCard"))
                    .retentionControl()
                    ->slider();
    }
    QSlider& heightSlider() {
        return *find<PanelHeightCard>(QStringLiteral("appearanceCard")).slider();
    }
    GlobalHotKeyCard& hotKeyCard() {
        return find<GlobalHotKeyCard>(QStringLiteral("shortcutCard"));
    }
    CardMenuShortcutCard& cardMenuCard() {
        return find<CardMenuShortcutCard>(QStringLiteral("cardMenuShortcutCard"));
    }
    GroupSwitchShortcutCard& groupSwitchCard() {
        return find<GroupSwitchShortcutCard>(QStringLiteral("groupSwitchShortcutCard"));
    }

    // Shared with the model's environment. The chooser answers folder dialogs from its queue and
    // records their messages; alerts records each alert shown.
    std::shared_ptr<ScriptedFolderChooser> chooser = std::make_shared<ScriptedFolderChooser>();
    std::shared_ptr<RecordingAlerts> alerts = std::make_shared<RecordingAlerts>();
    std::unique_ptr<TempDir> importFolder;
    InstantAnimations instant;
    std::unique_ptr<SettingsView> view;
    // Read at call time by the window's trust hook.
    bool trusted = true;
    int accessibilityAlerts = 0;
    int trustRequests = 0;
    int restarts = 0;
    QList<QUrl> opened;
};

// One parameterised case: name becomes the test's name and run drives the window through the
// fixture.
struct ControlRow {
    const char* name;
    std::function<void(ControlsFixture&)> run;
};

// Lets gtest print a row by its name instead of as raw bytes.
void PrintTo(const ControlRow& row, std::ostream* out) {
    *out << row.name;
}

// Three wheel notches over `control`, with the keyboard focus elsewhere or,
// after `focus`, on it: the column scrolls and nothing of the setting
// changes (`unchanged` checks that). The wheel is never a control's in this
// window, whatever has the focus.
void wheelScrollsTheColumn(ControlsFixture& f, const std::function<QWidget*()>& control,
                           const std::function<void()>& unchanged,
                           const std::function<void(QWidget&)>& focus = {}) {
    // A 700-pixel window makes the column scroll. The window is activated so that focusing the
    // target can succeed.
    f.open({480, 700});
    f.activate();
    QWidget* target = control();
    ASSERT_NE(target, nullptr);
    // The target is scrolled into view first, so the wheel is sent over a visible control.
    f.view->scrollArea()->ensureWidgetVisible(target);
    ControlsFixture::drainEvents();
    if (focus) {
        focus(*target);
        ControlsFixture::drainEvents();
        ASSERT_TRUE(target->hasFocus());
    }
    QScrollBar& column = f.columnScroll();
    ASSERT_GT(column.maximum(), 0) << "the column scrolls";
    const int before = column.value();
    // Down, unless the column is at its end already.
    const int notches = before < column.maximum() ? -1 : 1;
    for (int i = 0; i < 3; ++i) {
        ControlsFixture::wheel(target, notches);
        // After each notch the clock passes the retention commit delay. A slider moved by the
        // wheel would therefore have stored its value by the time unchanged runs.
        f.clock.advance(RetentionLevelControl::commitDelayMs);
        ControlsFixture::drainEvents();
    }
    // The value differs from before only if the column itself scrolled.
    EXPECT_NE(column.value(), before) << "the wheel scrolled the column";
    unchanged();
}

// A click on a slider's handle, which gives it the keyboard focus.
void focusByClick(QWidget& slider) {
    // Only slider targets are passed here, so the cast holds.
    clickSliderHandle(static_cast<QSlider&>(slider));
}

// The wheel over the retention slider; older items would make a shorter
// retention ask to delete them.
void wheelOverTheRetentionSlider(ControlsFixture& f, bool focused) {
    // With aged items present, a retention shortened by the wheel would raise a pending shorten
    // request. That gives unchanged one more thing to detect.
    f.agedItems();
    wheelScrollsTheColumn(
        f, [&] { return &f.retentionSlider(); },
        [&] {
            // 9 is the slider's position at the stored default. No retention row may be written,
            // no request may be pending, and all six items must remain.
            EXPECT_EQ(f.retentionSlider().value(), 9);
            EXPECT_EQ(f.row("temporary_retention_level"), std::nullopt);
            EXPECT_FALSE(f.m().pendingRetentionShorten());
            EXPECT_EQ(f.liveTemporaryItems(), 6);
        },
        focused ? focusByClick : std::function<void(QWidget&)>());
}

void wheelOverTheHeightSlider(ControlsFixture& f, bool focused) {
    wheelScrollsTheColumn(
        f, [&] { return &f.heightSlider(); },
        [&] {
            // 360 is the default panel height, and no height row may be written.
            EXPECT_EQ(f.m().panelHeight(), 360);
            EXPECT_EQ(f.row("panel_height"), std::nullopt);
        },
        focused ? focusByClick : std::function<void(QWidget&)>());
}

void wheelOverTheLimitStepper(ControlsFixture& f, bool focused) {
    wheelScrollsTheColumn(
        f,
        [&]() -> QWidget* {
            return f.find<GeneralSettingsCard>(QStringLiteral("generalCard"))
                .limitStepper()
                ->incrementButton();
        },
        [&] { EXPECT_EQ(f.row("max_temp_items"), std::nullopt); },
        focused ? [](QWidget& button) { button.setFocus(Qt::TabFocusReason); }
                : std::function<void(QWidget&)>());
}

// Built once on first call. ValuesIn copies the rows into the test suite.
const std::vector<ControlRow>& controlRows() {
    using F = ControlsFixture;
    static const std::vector<ControlRow> rows{
        // --- Version card ---
        {"Version_UpdateOpensTheDownloadPage",
         [](F& f) {
             // The latest version arrives asynchronously, so the row waits for it before the
             // update button is pressed.
             f.open();
             auto& card = f.find<VersionCard>();
             // Waiting first means the update button can be clicked once the version is known.
             ASSERT_TRUE(F::waitFor([&] { return card.latestVersion().has_value(); }));
             F::drainEvents();
             F::click(card.updateButton());
             EXPECT_EQ(f.opened, QList<QUrl>{QUrl("https://site.test/download.html")});
         }},
        {"Version_SiteLinkOpensTheHomePage",
         [](F& f) {
             f.open();
             F::click(f.find<VersionCard>().siteButton());
             EXPECT_EQ(f.opened, QList<QUrl>{QUrl("https://site.test/")});
         }},
        // --- Accessibility card ---
        {"Accessibility_RequestAsksAndChecksAgain",
         [](F& f) {
             // Untrusted, so the Accessibility card is present.
             f.trusted = false;
             f.open();
             F::click(f.find<AccessibilityCard>().requestButton());
             EXPECT_EQ(f.trustRequests, 1);
             // The request counts one call. The card stays because the trust check still answers
             // no.
             EXPECT_TRUE(f.view->isEntryShown(SettingsEntry::accessibilityCard));
         }},
        {"Accessibility_RefreshConfirmsAGrantAndTheCardLeaves",
         [](F& f) {
             // A refresh while still refused shows no confirmation. After trust is granted, the
             // next refresh shows one, and acknowledging it removes the card.
             f.trusted = false;
             f.open();
             auto& card = f.find<AccessibilityCard>();
             F::click(card.refreshButton());
             // A refresh while trust is still refused leaves nothing to confirm.
             EXPECT_EQ(card.confirmation(), nullptr) << "still refused: nothing to confirm";
             f.trusted = true;
             F::click(card.refreshButton());
             QMessageBox* alert = card.confirmation();
             ASSERT_NE(alert, nullptr);
             EXPECT_EQ(alert->text(), QStringLiteral("已获得辅助功能授权"));
             F::click(alert->buttons().first());
             EXPECT_FALSE(f.view->isEntryShown(SettingsEntry::accessibilityCard));
         }},
        // --- Notification suggestion banner and notifications card ---
        {"NotificationBanner_EnableTurnsNotificationsOn",
         [](F& f) {
             // Enabling stores "1" and hides the banner, since the banner shows only while
             // notifications are off.
             f.open();
             F::click(f.find<NotificationSuggestBanner>().enableButton());
             EXPECT_EQ(f.row("system_notifications_enabled"), QStringLiteral("1"));
             EXPECT_FALSE(f.view->isEntryShown(SettingsEntry::notificationSuggestBanner));
         }},
        {"NotificationBanner_DismissIsForGood",
         [](F& f) {
             // Dismissing stores its own flag, which hides the banner whatever the notification
             // setting.
             f.open();
             F::click(f.find<NotificationSuggestBanner>().dismissButton());
             EXPECT_EQ(f.row("system_notif_banner_dismissed"), QStringLiteral("1"));
             EXPECT_FALSE(f.view->isEntryShown(SettingsEntry::notificationSuggestBanner));
         }},
        {"Notifications_SwitchStoresOnAndOff",
         [](F& f) {
             // Each click flips the stored value between "1" and "0", and the switch shows the
             // same state.
             f.open();
             SettingsToggleRow& toggle = *f.find<NotificationsCard>().notificationSwitch();
             F::click(toggle.toggle());
             EXPECT_EQ(f.row("system_notifications_enabled"), QStringLiteral("1"));
             EXPECT_TRUE(toggle.isOn());
             F::click(toggle.toggle());
             EXPECT_EQ(f.row("system_notifications_enabled"), QStringLiteral("0"));
             EXPECT_FALSE(toggle.isOn());
         }},
        // --- Account card: without the account service it offers nothing to press ---
        {"Account_WithoutTheServiceSaysSo",
         [](F& f) {
             // Besides the no-service row, the card must contain no button of any kind.
             f.open();
             auto& card = f.find<AccountCard>();
             ASSERT_NE(card.noServiceRow(), nullptr);
             EXPECT_TRUE(card.noServiceRow()->isVisible());
             EXPECT_TRUE(card.findChildren<QAbstractButton*>().isEmpty());
         }},
        // --- Privacy password card ---
        {"PrivacyPassword_SetStoresAHashAndUnlocksNothing",
         [](F& f) {
             // Sets a first password and checks how it is stored, that it verifies, and what the
             // card shows afterwards. Setting a password must not unlock anything.
             f.open();
             auto& card = f.find<PrivacyPasswordCard>();
             EXPECT_EQ(card.saveButton()->text(), QStringLiteral("设置密码"));
             // The save button stays disabled while the field is empty.
             EXPECT_FALSE(card.saveButton()->isEnabled()) << "empty";
             QTest::keyClicks(card.field(), QStringLiteral("abcd"));
             // The spy is made before the click. count() is checked before wait() because the
             // signal may already have fired during the click's drainEvents.
             QSignalSpy finished(&card, &PrivacyPasswordCard::actionFinished);
             F::click(card.saveButton());
             ASSERT_TRUE(finished.count() > 0 || finished.wait(30'000));
             const QString stored = f.row("privacy_password_hash").value_or(QString());
             // Only the stored value's format prefix is checked. verify then confirms the stored
             // value matches what was typed.
             EXPECT_TRUE(stored.startsWith(QStringLiteral("pbkdf2-sha256$v1$600000$")))
                 << qPrintable(stored);
             EXPECT_TRUE(f.m().passwordService().verify(QStringLiteral("abcd"), false));
             EXPECT_EQ(card.messageText()->text(), QStringLiteral("密码已保存"));
             EXPECT_TRUE(card.field()->text().isEmpty());
             EXPECT_EQ(card.saveButton()->text(), QStringLiteral("修改密码"));
             // After saving, the field is empty and the button reads as a change.
             EXPECT_FALSE(f.m().passwordService().isUnlocked());
         }},
        {"PrivacyPassword_ChangeAsksForTheCurrentOne",
         [](F& f) {
             // Password::locked sets an existing password, kHunter2Hash, with the panel locked.
             f.setPassword(Password::locked);
             f.open();
             auto& card = f.find<PrivacyPasswordCard>();
             QTest::keyClicks(card.field(), QStringLiteral("newpass"));
             F::click(card.saveButton());
             ASSERT_NE(card.reentryDialog(), nullptr);
             PasswordReentryDialog& dialog = *card.reentryDialog();
             // A wrong current password shows an error and leaves the stored hash as it was.
             F::answer(dialog, QStringLiteral("wrong"));
             EXPECT_EQ(dialog.errorText()->text(), QStringLiteral("密码不正确"));
             // The hash is compared with the preset value, to prove nothing was written on the
             // wrong answer.
             EXPECT_EQ(f.row("privacy_password_hash"), kHunter2Hash);
             QSignalSpy finished(&card, &PrivacyPasswordCard::actionFinished);
             // Cleared first, because keyClicks would append the right password after the wrong
             // one.
             dialog.field()->clear();
             F::answer(dialog, QStringLiteral("hunter2"));
             ASSERT_TRUE(finished.count() > 0 || finished.wait(30'000));
             EXPECT_NE(f.row("privacy_password_hash"), kHunter2Hash);
             EXPECT_TRUE(f.m().passwordService().verify(QStringLiteral("newpass"), false));
             EXPECT_FALSE(f.m().passwordService().isUnlocked());
         }},
        {"PrivacyPassword_RemoveAsksAndLocks",
         [](F& f) {
             // Removing starts from an unlocked panel. After the check, nothing is stored, no
             // password is set and the panel is locked.
             f.setPassword(Password::unlocked);
             f.open();
             auto& card = f.find<PrivacyPasswordCard>();
             F::click(card.removeButton());
             ASSERT_NE(card.reentryDialog(), nullptr);
             QSignalSpy finished(&card, &PrivacyPasswordCard::actionFinished);
             F::answer(*card.reentryDialog(), QStringLiteral("hunter2"));
             ASSERT_TRUE(finished.count() > 0 || finished.wait(30'000));
             // With the password gone, the remove button is hidden as well.
             EXPECT_EQ(f.row("privacy_password_hash"), std::nullopt);
             EXPECT_FALSE(f.m().passwordService().isPasswordSet());
             EXPECT_FALSE(f.m().passwordService().isUnlocked());
             EXPECT_EQ(card.messageText()->text(), QStringLiteral("密码已移除"));
             EXPECT_FALSE(card.removeButton()->isVisible());
         }},
        // --- Encryption key card ---
        {"RecoveryCode_WithoutAPasswordSaysWhy",
         [](F& f) {
             // Without a privacy password, the code dialog opens with an error and no copy button.
             // Close then hides or deletes it.
             f.open();
             auto& card = f.find<EncryptionKeyCard>();
             F::click(card.exportButton());
             ASSERT_NE(card.codeDialog(), nullptr);
             EXPECT_EQ(card.codeDialog()->errorText()->text(),
                       QStringLiteral("无法读取密钥:请先设置隐私密码，再导出恢复码"));
             // A null copy button means there is no code to copy.
             EXPECT_EQ(card.codeDialog()->copyButton(), nullptr);
             F::click(card.codeDialog()->closeButton());
             EXPECT_TRUE(
                 F::waitFor([&] { return !card.codeDialog() || !card.codeDialog()->isVisible(); }));
         }},
        {"RecoveryCode_AfterThePasswordIsCopiedAndClosed",
         [](F& f) {
             // The current password is checked, then the dialog shows a 64-character lowercase
             // hexadecimal code.
             f.setPassword(Password::locked);
             f.open();
             auto& card = f.find<EncryptionKeyCard>();
             QSignalSpy opened(&card, &EncryptionKeyCard::codeDialogOpened);
             F::click(card.exportButton());
             ASSERT_NE(card.reentryDialog(), nullptr);
             F::answer(*card.reentryDialog(), QStringLiteral("hunter2"));
             ASSERT_TRUE(opened.count() > 0 || opened.wait(30'000));
             // Checking the password only for the code leaves the panel locked.
             EXPECT_FALSE(f.m().passwordService().isUnlocked()) << "the check unlocks nothing";
             RecoveryCodeDialog& dialog = *card.codeDialog();
             dialog.codeBox()->selectAll();
             const QString code = dialog.codeBox()->selectedText();
             // The code is read by selecting all of it in the box, as a user would before copying.
             EXPECT_TRUE(
                 QRegularExpression(QStringLiteral("^[0-9a-f]{64}$")).match(code).hasMatch());
             F::click(dialog.copyButton());
             // The copy button puts exactly that text on the recording pasteboard.
             EXPECT_EQ(f.pasteboard->string(), code);
             F::click(dialog.closeButton());
             EXPECT_TRUE(
                 F::waitFor([&] { return !card.codeDialog() || !card.codeDialog()->isVisible(); }));
         }},
        // --- General card ---
        {"General_LimitStepperStoresEachStep",
         [](F& f) {
             // One increment stores 60, and two decrements then store 40. So each step is 10, the
             // start was 50, and every click is written at once.
             f.open();
             SettingsStepper& stepper =
                 *f.find<GeneralSettingsCard>(QStringLiteral("generalCard")).limitStepper();
             F::click(stepper.incrementButton());
             // Each click is stored straight away, with no delay like the retention slider's.
             EXPECT_EQ(f.row("max_temp_items"), QStringLiteral("60"));
             F::click(stepper.decrementButton());
             F::click(stepper.decrementButton());
             EXPECT_EQ(f.row("max_temp_items"), QStringLiteral("40"));
             EXPECT_EQ(f.m().maximumHistoryCount(), 40);
         }},
        {"General_RetentionKeysCommitOnceTheSliderRests",
         [](F& f) {
             // Two Right presses move the retention slider. Nothing is stored until the slider has
             // rested for commitDelayMs since the last key.
             f.open();
             f.activate();
             QSlider& slider = f.retentionSlider();
             slider.setFocus(Qt::TabFocusReason);
             // Key presses need the window active and the slider focused, which the row set up
             // just above.
             QTest::keyClick(&slider, Qt::Key_Right);
             QTest::keyClick(&slider, Qt::Key_Right);
             // One millisecond short of the delay, nothing is stored yet. The final millisecond
             // commits "month:3".
             f.clock.advance(RetentionLevelControl::commitDelayMs - 1);
             EXPECT_EQ(f.row("temporary_retention_level"), std::nullopt);
             f.clock.advance(1);
             EXPECT_EQ(f.row("temporary_retention_level"), QStringLiteral("month:3"));
         }},
        {"General_ShorterRetentionConfirmedDeletesTheOlderItems",
         [](F& f) {
             // Seven Left presses from position 9 reach the three-day level, which is shorter than
             // the five days the four older items have aged.
             f.agedItems();
             f.open();
             f.activate();
             QSlider& slider = f.retentionSlider();
             slider.setFocus(Qt::TabFocusReason);
             // The commit delay then passes, so the shorter level is requested rather than stored.
             for (int i = 0; i < 7; ++i) QTest::keyClick(&slider, Qt::Key_Left);
             f.clock.advance(RetentionLevelControl::commitDelayMs);
             F::drainEvents();
             ASSERT_TRUE(f.m().pendingRetentionShorten());
             EXPECT_EQ(f.view->retentionOverlay().question(),
                       RetentionShortenConfirmOverlay::questionText(4));
             // The slider is disabled while the confirmation is open, so the level cannot move
             // under the question.
             EXPECT_FALSE(slider.isEnabled());
             F::click(f.view->retentionOverlay().confirmButton());
             EXPECT_EQ(f.row("temporary_retention_level"), QStringLiteral("day:3"));
             // Confirming stores "day:3" and deletes the four older items, leaving the two fresh
             // ones.
             EXPECT_EQ(f.liveTemporaryItems(), 2);
         }},
        {"General_ShorterRetentionCancelledKeepsEverything",
         [](F& f) {
             // Cancelling drops the request, stores nothing and deletes nothing. It also puts the
             // slider back at 9.
             f.agedItems();
             f.open();
             f.activate();
             QSlider& slider = f.retentionSlider();
             slider.setFocus(Qt::TabFocusReason);
             for (int i = 0; i < 7; ++i) QTest::keyClick(&slider, Qt::Key_Left);
             f.clock.advance(RetentionLevelControl::commitDelayMs);
             F::drainEvents();
             ASSERT_TRUE(f.m().pendingRetentionShorten());
             F::click(f.view->retentionOverlay().cancelButton());
             EXPECT_FALSE(f.m().pendingRetentionShorten());
             EXPECT_EQ(f.row("temporary_retention_level"), std::nullopt);
             EXPECT_EQ(f.liveTemporaryItems(), 6);
             // The slider returns to 9, the position before the seven presses.
             EXPECT_EQ(slider.value(), 9);
         }},
        {"General_ShorterRetentionDimClickCancels",
         [](F& f) {
             // Same start as the two rows above, but closed by a click on the dim area instead of
             // a button.
             f.agedItems();
             f.open();
             f.activate();
             QSlider& slider = f.retentionSlider();
             slider.setFocus(Qt::TabFocusReason);
             for (int i = 0; i < 7; ++i) QTest::keyClick(&slider, Qt::Key_Left);
             f.clock.advance(RetentionLevelControl::commitDelayMs);
             F::drainEvents();
             ASSERT_TRUE(f.m().pendingRetentionShorten());
             // (4, 4) is near the overlay's corner, on the dim area rather than its dialog. A
             // click there cancels like the cancel button.
             QTest::mouseClick(&f.view->retentionOverlay(), Qt::LeftButton, Qt::NoModifier,
                               QPoint(4, 4));
             F::drainEvents();
             EXPECT_FALSE(f.m().pendingRetentionShorten());
             EXPECT_EQ(f.liveTemporaryItems(), 6);
         }},
        {"General_AppearancePickerStoresTheMode",
         [](F& f) {
             // Segment 1 stores "light" and segment 2 stores "dark". The appearance fake records
             // each mode the model applies.
             f.open();
             SegmentedPicker& picker =
                 *f.find<GeneralSettingsCard>(QStringLiteral("generalCard")).appearancePicker();
             F::click(picker.segment(1));
             EXPECT_EQ(f.row("appearance_mode"), QStringLiteral("light"));
             // applied.last() is the mode most recently handed to the appearance fake.
             EXPECT_EQ(f.appearance->applied.last(), AppAppearanceMode::light);
             F::click(picker.segment(2));
             EXPECT_EQ(f.row("appearance_mode"), QStringLiteral("dark"));
             EXPECT_EQ(picker.currentIndex(), 2);
         }},
        {"General_IgnoreDuplicatesSwitchStores",
         [](F& f) {
             // The switch starts on, so one click stores "0". The store stops ignoring duplicates
             // at once.
             f.open();
             F::click(f.find<GeneralSettingsCard>(QStringLiteral("generalCard"))
                          .ignoreDuplicatesRow()
                          ->toggle());
             EXPECT_EQ(f.row("ignore_duplicate"), QStringLiteral("0"));
             EXPECT_FALSE(f.m().store().ignoresDuplicateEntries());
         }},
        {"General_ConfirmDeleteSwitchStores",
         [](F& f) {
             f.open();
             F::click(f.find<GeneralSettingsCard>(QStringLiteral("generalCard"))
                          .confirmDeleteRow()
                          ->toggle());
             EXPECT_EQ(f.row("confirm_delete"), QStringLiteral("0"));
         }},
        {"General_LaunchAtLoginSwitchWritesTheAutostartEntry",
         [](F& f) {
             // The autostart entry is checked under the fixture's temporary folder.
             f.open();
             SettingsToggleRow& launch =
                 *f.find<GeneralSettingsCard>(QStringLiteral("generalCard")).launchAtLoginRow();
             const QString entry = f.dir.filePath("config/autostart/corvantile.desktop");
             // Turned off first if it was on, so the entry is known to be absent before the click
             // that must create it.
             if (launch.isOn()) F::click(launch.toggle());
             EXPECT_FALSE(QFile::exists(entry));
             F::click(launch.toggle());
             EXPECT_TRUE(QFile::exists(entry));
         }},
        {"General_HideMenuBarIconSwitchStoresAndTellsTheTray",
         [](F& f) {
             // The hook captures a local list, so it is cleared at the end rather than left
             // pointing at a destroyed local.
             QList<bool> told;
             f.m().onMenuBarIconVisibilityChanged = [&](bool hidden) { told << hidden; };
             f.open();
             F::click(f.find<GeneralSettingsCard>(QStringLiteral("generalCard"))
                          .hideMenuBarIconRow()
                          ->toggle());
             EXPECT_EQ(f.row("hide_menu_bar_icon"), QStringLiteral("1"));
             EXPECT_EQ(told, QList<bool>{true});
             // Cleared before told goes out of scope.
             f.m().onMenuBarIconVisibilityChanged = nullptr;
         }},
        // --- Import and export card and overlays ---
        {"Import_ButtonShowsTheInstructionsAndCancelCloses",
         [](F& f) {
             // Import opens its instructions and disables export while the import runs. Cancel
             // returns to idle without any folder dialog.
             f.open();
             F::click(f.find<ImportExportCard>().importButton());
             EXPECT_EQ(f.m().importPhase(), ImportPhase::instruction());
             // Export is disabled for as long as an import is under way.
             EXPECT_FALSE(f.find<ImportExportCard>().exportButton()->isEnabled());
             auto* instructions =
                 f.overlay<TransferInstructionOverlay>(SettingsOverlaySlot::importInstruction);
             F::click(instructions->cancelButton());
             EXPECT_EQ(f.m().importPhase(), ImportPhase::idle());
             // No message recorded means the folder dialog was never opened.
             EXPECT_TRUE(f.chooser->messages.isEmpty());
         }},
        {"Import_ConfirmPreparesTheChosenFolder",
         [](F& f) {
             // The chooser records the folder dialog's prompt. The ready phase carries the chosen
             // folder, and the temporary group's subfolder exists.
             f.open();
             const QString groupFolder = f.prepareImportFolder();
             EXPECT_EQ(f.chooser->messages, QStringList{ImportExportFlow::importFolderMessage});
             EXPECT_EQ(f.m().importPhase(), ImportPhase::folderReady(f.importFolder->path()));
             EXPECT_TRUE(QDir(groupFolder).exists());
             EXPECT_TRUE(f.view->overlays().isShown(SettingsOverlaySlot::importReady));
         }},
        {"Import_ReadyOpenShowsTheFolder",
         [](F& f) {
             // Open shows the chosen folder as a local file URL. The import stays in its ready
             // phase.
             f.open();
             f.prepareImportFolder();
             auto* ready = f.overlay<ImportReadyOverlay>(SettingsOverlaySlot::importReady);
             F::click(ready->openButton());
             EXPECT_EQ(f.opened, QList<QUrl>{QUrl::fromLocalFile(f.importFolder->path())});
             EXPECT_EQ(f.m().importPhase().kind, ImportPhase::Kind::folderReady);
         }},
        {"Import_ReadyCancelCloses",
         [](F& f) {
             f.open();
             f.prepareImportFolder();
             F::click(
                 f.overlay<ImportReadyOverlay>(SettingsOverlaySlot::importReady)->cancelButton());
             EXPECT_EQ(f.m().importPhase(), ImportPhase::idle());
         }},
        {"Import_StartImportsTheFoldersFiles",
         [](F& f) {
             // Two text files in the group folder become two new temporary items with those texts.
             // The end is reported through an alert.
             f.open();
             const QString groupFolder = f.prepareImportFolder();
             F::writeText(QDir(groupFolder).filePath("first.txt"), "imported one");
             F::writeText(QDir(groupFolder).filePath("second.txt"), "imported two");
             const qint64 before = f.liveTemporaryItems();
             F::click(
                 f.overlay<ImportReadyOverlay>(SettingsOverlaySlot::importReady)->startButton());
             // If no alert arrives, the failure message shows the toast text, which may say why.
             ASSERT_TRUE(F::waitFor([&] { return !f.alerts->alerts.empty(); }, 30'000))
                 << "toast: " << qPrintable(f.m().toastMessage().value_or(QString()));
             EXPECT_EQ(f.alerts->alerts.front().informativeText,
                       QStringLiteral("导入成功，共导入 2 条数据"));
             EXPECT_EQ(f.m().importPhase(), ImportPhase::idle());
             EXPECT_EQ(f.liveTemporaryItems(), before + 2);
             QStringList texts;
             for (const ClipboardItem& item : f.real().fetchItems(F::temp(), F::userA, 0, 100))
                 texts << item.textContent.value_or(QString());
             EXPECT_TRUE(texts.contains(QStringLiteral("imported one")));
             EXPECT_TRUE(texts.contains(QStringLiteral("imported two")));
         }},
        {"Export_ButtonStartsWithContentNamesOffAndCancelCloses",
         [](F& f) {
             // Starting an export turns content-based file names off, even when they were on
             // before.
             f.m().setExportContentBasedFileNames(true);
             f.open();
             F::click(f.find<ImportExportCard>().exportButton());
             EXPECT_EQ(f.m().exportPhase(), ExportPhase::instruction);
             // The flag is already off while the instructions are showing.
             EXPECT_FALSE(f.m().exportContentBasedFileNames());
             auto* instructions =
                 f.overlay<TransferInstructionOverlay>(SettingsOverlaySlot::exportInstruction);
             F::click(instructions->cancelButton());
             EXPECT_EQ(f.m().exportPhase(), ExportPhase::idle);
         }},
        {"Export_ContentNamesSwitch",
         [](F& f) {
             // Ticking the instruction overlay's check box turns content-based file names on.
             f.open();
             F::click(f.find<ImportExportCard>().exportButton());
             auto* instructions =
                 f.overlay<TransferInstructionOverlay>(SettingsOverlaySlot::exportInstruction);
             F::tick(instructions->fileNameToggle());
             EXPECT_TRUE(f.m().exportContentBasedFileNames());
         }},
        {"Export_ConfirmWritesEveryItem",
         [](F& f) {
             // One public item and a queued target folder. The export writes exactly one file and
             // returns to idle.
             f.storedItem(QStringLiteral("to export"), VisibilityType::public_);
             TempDir target;
             f.open();
             f.startExport(target.path());
             ASSERT_TRUE(f.exportEnded());
             EXPECT_EQ(f.alerts->alerts.front().messageText, QStringLiteral("导出完成"));
             EXPECT_EQ(F::filesUnder(target.path()), 1);
             EXPECT_EQ(f.m().exportPhase(), ExportPhase::idle);
         }},
        {"Export_PlainTextWarningCancelWritesNothing",
         [](F& f) {
             // A private item brings up the plaintext warning. With no folder queued, a folder
             // dialog here would get no answer.
             f.storedItem(QStringLiteral("private"), VisibilityType::private_);
             f.open();
             f.startExport(std::nullopt);
             auto* warning = f.overlay<ExportPlaintextConfirmOverlay>(
                 SettingsOverlaySlot::exportPlaintextConfirm);
             ASSERT_TRUE(warning->isVisible());
             // The "don't show again" box is ticked but then cancelled. Only proceeding stores the
             // choice, and no folder is asked for.
             F::tick(warning->dontShowAgain());
             F::click(warning->cancelButton());
             EXPECT_EQ(f.m().exportPhase(), ExportPhase::idle);
             // An absent row means the cancelled warning will show again next time.
             EXPECT_EQ(f.row("export_confirm_shown"), std::nullopt);
             EXPECT_TRUE(f.chooser->messages.isEmpty());
         }},
        {"Export_PlainTextWarningContinueRemembersAndExports",
         [](F& f) {
             // Proceeding with the box ticked stores the choice, then exports the private item to
             // the queued folder.
             f.storedItem(QStringLiteral("private"), VisibilityType::private_);
             TempDir target;
             f.open();
             f.startExport(target.path());
             auto* warning = f.overlay<ExportPlaintextConfirmOverlay>(
                 SettingsOverlaySlot::exportPlaintextConfirm);
             F::tick(warning->dontShowAgain());
             F::click(warning->proceedButton());
             // Stored before the export has even ended.
             EXPECT_EQ(f.row("export_confirm_shown"), QStringLiteral("1"));
             ASSERT_TRUE(f.exportEnded());
             EXPECT_EQ(F::filesUnder(target.path()), 1);
         }},
        {"Export_PasswordCheckLeavesThePanelLocked",
         [](F& f) {
             // The preset "1" skips the plaintext warning, so the locked password's check is the
             // next step after the instructions.
             f.setPassword(Password::locked);
             // With the warning skipped, the password dialog comes straight after the
             // instructions.
             f.setRow("export_confirm_shown", QStringLiteral("1"));
             f.storedItem(QStringLiteral("a private note"), VisibilityType::private_);
             TempDir target;
             f.open();
             f.startExport(target.path());
             ASSERT_TRUE(f.m().pendingExportPassword());
             PasswordReentryDialog* dialog = f.find<ImportExportCard>().exportPasswordDialog();
             ASSERT_NE(dialog, nullptr);
             F::answer(*dialog, QStringLiteral("hunter2"));
             ASSERT_TRUE(f.exportEnded());
             EXPECT_EQ(F::filesUnder(target.path()), 1);
             EXPECT_FALSE(f.m().passwordService().isUnlocked())
                 << "an export's password check unlocks none of the panel's cards";
         }},
        {"Export_PasswordCancelExportsNothing",
         [](F& f) {
             // A folder is queued but never asked for, since cancelling the password check ends
             // the export first.
             f.setPassword(Password::locked);
             f.setRow("export_confirm_shown", QStringLiteral("1"));
             f.storedItem(QStringLiteral("a private note"), VisibilityType::private_);
             f.open();
             // A path that does not exist is harmless here, because the folder is never asked for.
             f.startExport(QStringLiteral("/nonexistent"));
             PasswordReentryDialog* dialog = f.find<ImportExportCard>().exportPasswordDialog();
             ASSERT_NE(dialog, nullptr);
             F::click(dialog->cancelButton());
             EXPECT_FALSE(f.m().pendingExportPassword());
             EXPECT_TRUE(f.chooser->messages.isEmpty()) << "no folder is asked for";
             EXPECT_FALSE(f.m().passwordService().isUnlocked());
         }},
        // --- Panel height card ---
        {"PanelHeight_DragPreviewsAndStores",
         [](F& f) {
             // Dragging asks for the panel preview once on press and hides it once on release.
             // Releasing past the end stores the slider's top value, 560.
             QStringList calls;
             f.m().requestShowPanelPreview = [&] { calls << QStringLiteral("show"); };
             f.m().requestHidePanelPreview = [&] { calls << QStringLiteral("hide"); };
             f.open();
             QSlider& slider = f.heightSlider();
             dragSliderPastItsEnd(slider);
             EXPECT_EQ(calls, (QStringList{"show", "hide"}));
             // Past the end, the drag stores the slider's top value.
             EXPECT_EQ(f.row("panel_height"), QStringLiteral("560"));
             f.m().requestShowPanelPreview = nullptr;
             f.m().requestHidePanelPreview = nullptr;
         }},
        {"PanelHeight_KeysStepByTen",
         [](F& f) {
             // A single Left press from the default 360 stores 350 straight away, since the height
             // slider has no commit delay.
             f.open();
             f.activate();
             QSlider& slider = f.heightSlider();
             slider.setFocus(Qt::TabFocusReason);
             QTest::keyClick(&slider, Qt::Key_Left);
             // The label shows the same height with its unit.
             EXPECT_EQ(f.row("panel_height"), QStringLiteral("350"));
             EXPECT_EQ(
                 f.find<PanelHeightCard>(QStringLiteral("appearanceCard")).heightText()->text(),
                 QStringLiteral("350 pt"));
         }},
        {"PanelHeight_ResetStoresTheDefault",
         [](F& f) {
             // From a stored 500, reset stores 360. The slider's position times
             // PanelHeightCard::step gives back 360.
             f.m().setPanelHeight(500);
             f.open();
             F::click(f.find<PanelHeightCard>(QStringLiteral("appearanceCard")).resetButton());
             EXPECT_EQ(f.row("panel_height"), QStringLiteral("360"));
             // The slider counts in steps, so its value times the step is the height.
             EXPECT_EQ(f.heightSlider().value() * PanelHeightCard::step, 360);
         }},
        // --- Rendering card ---
        {"Rendering_SwitchAsksAndLaterKeepsRunning",
         [](F& f) {
             // The switch stores GPU rendering off at once and asks about a restart. "Later"
             // leaves the restart count at 0.
             f.open();
             auto& card = f.find<RenderingCard>(QStringLiteral("renderingCard"));
             F::click(card.toggleRow()->toggle());
             // The setting is written before any answer to the question.
             EXPECT_FALSE(CorvantileAppModel::gpuRenderingEnabled(f.m().defaults()));
             QMessageBox* question = card.restartQuestion();
             ASSERT_NE(question, nullptr);
             QAbstractButton* choice = nullptr;
             for (QAbstractButton* button : question->buttons())
                 if (button->text() == QStringLiteral("稍后重启")) choice = button;
             F::click(choice);
             EXPECT_EQ(f.restarts, 0);
         }},
        {"Rendering_SwitchAsksAndNowRestarts",
         [](F& f) {
             // The same question answered "now" calls the restart hook once.
             f.open();
             auto& card = f.find<RenderingCard>(QStringLiteral("renderingCard"));
             F::click(card.toggleRow()->toggle());
             QMessageBox* question = card.restartQuestion();
             ASSERT_NE(question, nullptr);
             QAbstractButton* choice = nullptr;
             for (QAbstractButton* button : question->buttons())
                 if (button->text() == QStringLiteral("立即重启")) choice = button;
             F::click(choice);
             EXPECT_EQ(f.restarts, 1);
         }},
        // --- Global hot key card ---
        {"HotKey_MenuEntryAppliesTheKey",
         [](F& f) {
             // Picking "a" stores keyCode 0. The modifiers stay 768, the same mask the reset row
             // stores for the default.
             f.open();
             F::pick(*f.hotKeyCard().keyButton(), QStringLiteral("a"));
             // The key button's text then shows the picked key.
             EXPECT_EQ(f.row("hotkey_global"), QStringLiteral(R"({"keyCode":0,"modifiers":768})"));
             EXPECT_EQ(f.hotKeyCard().keyButton()->text(), QStringLiteral("a"));
         }},
        {"HotKey_AltAndSuperSwitchesAddTheirMasks",
         [](F& f) {
             // Rows 2 and 3 are Alt and Super in the names list of the row below. Together they
             // add 6912 − 768 = 6144 to the default mask.
             f.open();
             F::click(f.hotKeyCard().modifierRows()[2]->toggle());
             F::click(f.hotKeyCard().modifierRows()[3]->toggle());
             // The default's 768 plus the Alt and Super masks gives 6912.
             EXPECT_EQ(f.row("hotkey_global"), QStringLiteral(R"({"keyCode":9,"modifiers":6912})"));
         }},
        {"HotKey_ShiftAloneIsRefusedLikeABareKey",
         [](F& f) {
             // Turning Ctrl, row 0, off leaves Shift as the only modifier. That is refused like a
             // bare key: nothing is stored, Ctrl shows on again and the toast explains why.
             f.open();
             GlobalHotKeyCard& card = f.hotKeyCard();
             // Row 0 is Ctrl in the names list below.
             F::click(card.modifierRows()[0]->toggle());
             EXPECT_EQ(f.m().globalShortcut(), GlobalHotKeyManager::Shortcut::defaultShortcut());
             EXPECT_EQ(f.row("hotkey_global"), std::nullopt);
             EXPECT_TRUE(card.modifierRows()[0]->isOn()) << "Ctrl shows on again";
             EXPECT_EQ(f.view->toast().text(), GlobalHotKeyCard::bareKeyRefusal());
         }},
        {"HotKey_LastModifierOffIsRefused",
         [](F& f) {
             // With row 0 as the only modifier set, turning it off is refused and the shortcut
             // stays {9, 0x100}.
             f.m().applyGlobalShortcut({9, 0x100});
             f.open();
             F::click(f.hotKeyCard().modifierRows()[0]->toggle());
             EXPECT_EQ(f.m().globalShortcut(), (GlobalHotKeyManager::Shortcut{9, 0x100}));
             EXPECT_EQ(f.m().toastMessage(), GlobalHotKeyCard::bareKeyRefusal());
         }},
        {"HotKey_ResetRestoresCtrlShiftV",
         [](F& f) {
             // From {0, 0x900}, reset stores the default's keyCode 9 with 768, the Ctrl+Shift+V of
             // the reset button's text.
             f.m().applyGlobalShortcut({0, 0x900});
             f.open();
             F::click(f.hotKeyCard().resetButton());
             EXPECT_EQ(f.row("hotkey_global"), QStringLiteral(R"({"keyCode":9,"modifiers":768})"));
         }},
        {"HotKey_RowsChipsAndResetShowThisDesktopsKeys",
         [](F& f) {
             // All three shortcut cards list the same four rows in the same order. Each row has a
             // key cap named after its row and none of the named symbol widgets.
             f.open();
             const QStringList names{"Ctrl", "Shift", "Alt", "Super"};
             const QList<QList<SettingsToggleRow*>> cards{f.hotKeyCard().modifierRows(),
                                                          f.cardMenuCard().modifierRows(),
                                                          f.groupSwitchCard().modifierRows()};
             for (const auto& rows : cards) {
                 ASSERT_EQ(rows.size(), 4);
                 for (int i = 0; i < 4; ++i) {
                     SCOPED_TRACE(qPrintable(names[i]));
                     EXPECT_EQ(rows[i]->title(), names[i]);
                     const auto* cap = rows[i]->findChild<ModifierKeyCap*>();
                     ASSERT_NE(cap, nullptr) << "each row shows its key";
                     EXPECT_EQ(cap->keyName(), names[i]);
                     // A child named "symbol:" followed by any of these four names must not exist
                     // in any row.
                     for (const char* other : {"command", "option", "control", "shift"})
                         EXPECT_EQ(rows[i]->findChild<QWidget*>(QStringLiteral("symbol:") + other),
                                   nullptr)
                             << "no sign of the other system's " << other << " key";
                 }
             }
             EXPECT_EQ(f.hotKeyCard().resetButton()->text(),
                       QStringLiteral("恢复默认（Ctrl+Shift+V）"));
             EXPECT_EQ(f.cardMenuCard().chip()->text(), QStringLiteral("Ctrl+Alt"));
             EXPECT_EQ(f.cardMenuCard().resetButton()->text(),
                       QStringLiteral("恢复默认（Ctrl+Alt）"));
             EXPECT_EQ(f.groupSwitchCard().chip()->text(), QStringLiteral("Ctrl+← 和 Ctrl+→"));
             EXPECT_EQ(f.groupSwitchCard().resetButton()->text(),
                       QStringLiteral("恢复默认（Ctrl+← 和 Ctrl+→）"));
             // Adding Super, row 3, to the group-switch shortcut shows up on both arrows in the
             // chip.
             F::click(f.groupSwitchCard().modifierRows()[3]->toggle());
             EXPECT_EQ(f.groupSwitchCard().chip()->text(),
                       QStringLiteral("Ctrl+Super+← 和 Ctrl+Super+→"));
         }},
        // --- Card-menu shortcut card ---
        {"CardMenu_SwitchesStoreAndTheLastOneStays",
         [](F& f) {
             // Adding Shift, row 1, stores 1703936. Less the default 1572864, that is 131072, or
             // 0x20000, for Shift.
             f.open();
             CardMenuShortcutCard& card = f.cardMenuCard();
             F::click(card.modifierRows()[1]->toggle());
             // The default's flags plus Shift's 0x20000 give the stored 1703936.
             EXPECT_EQ(f.row("card_menu_shortcut"), QStringLiteral(R"({"modifierFlags":1703936})"));
             F::click(card.modifierRows()[0]->toggle());
             F::click(card.modifierRows()[1]->toggle());
             // With Ctrl and Shift off again, only 0x80000, Alt, remains. So Ctrl is 0x180000 −
             // 0x80000 = 0x100000.
             EXPECT_EQ(f.m().cardMenuShortcut().modifierFlags, 0x80000u);
             // Turning the last modifier off is refused. The flags stay, the row shows on and a
             // toast explains.
             F::click(card.modifierRows()[2]->toggle());
             EXPECT_EQ(f.m().cardMenuShortcut().modifierFlags, 0x80000u);
             EXPECT_TRUE(card.modifierRows()[2]->isOn());
             EXPECT_EQ(f.m().toastMessage(), CardMenuShortcutCard::lastModifierRefusal());
         }},
        {"CardMenu_ResetRestoresCtrlAlt",
         [](F& f) {
             // From Shift alone, 0x20000, reset stores the default 1572864, which is 0x180000,
             // Ctrl+Alt.
             f.m().setCardMenuShortcut(CardMenuShortcut{0x20000});
             f.open();
             F::click(f.cardMenuCard().resetButton());
             EXPECT_EQ(f.row("card_menu_shortcut"), QStringLiteral(R"({"modifierFlags":1572864})"));
         }},
        // --- Group-switch shortcut card ---
        {"GroupSwitch_WrapSwitchStores",
         [](F& f) {
             // Wrapping starts on, so one click stores "0" and the model stops wrapping.
             f.open();
             F::click(f.groupSwitchCard().wrapRow()->toggle());
             EXPECT_EQ(f.row("group_switch_wraps_around"), QStringLiteral("0"));
             EXPECT_FALSE(f.m().groupSwitchWrapsAround());
         }},
        {"GroupSwitch_PreviousAndNextMenusStoreTheirKeys",
         [](F& f) {
             // Each key menu stores its own key code. The modifiers stay at the default 1048576,
             // which is 0x100000.
             f.open();
             F::pick(*f.groupSwitchCard().previousKeyButton(), QStringLiteral("["));
             F::pick(*f.groupSwitchCard().nextKeyButton(), QStringLiteral("]"));
             // The JSON keys appear in alphabetical order.
             EXPECT_EQ(f.row("hotkey_group_switch"),
                       QStringLiteral(
                           R"({"modifierFlags":1048576,"nextKeyCode":30,"previousKeyCode":33})"));
             EXPECT_EQ(f.groupSwitchCard().chip()->text(), QStringLiteral("Ctrl+[ 和 Ctrl+]"));
         }},
        {"GroupSwitch_EveryModifierMayGo",
         [](F& f) {
             // Unlike the other two cards, the group switch accepts no modifier at all. Turning
             // Ctrl off leaves 0, and the chip shows bare arrows.
             f.open();
             F::click(f.groupSwitchCard().modifierRows()[0]->toggle());
             EXPECT_EQ(f.m().groupSwitchShortcut().modifierFlags, 0u);
             EXPECT_EQ(f.groupSwitchCard().chip()->text(), QStringLiteral("← 和 →"));
             F::click(f.groupSwitchCard().modifierRows()[1]->toggle());
             // Adding Shift gives 0x20000, the same Shift mask the card-menu row shows.
             EXPECT_EQ(f.m().groupSwitchShortcut().modifierFlags, 0x20000u);
         }},
        {"GroupSwitch_ResetRestoresTheDefault",
         [](F& f) {
             // Reset returns a changed shortcut to GroupSwitchShortcut's default, modifiers and
             // both keys.
             f.m().updateGroupSwitchShortcut(0x20000, 33, 30);
             f.open();
             F::click(f.groupSwitchCard().resetButton());
             EXPECT_EQ(f.m().groupSwitchShortcut(), GroupSwitchShortcut::defaultShortcut());
         }},
        // --- The wheel: it scrolls the column, whatever has the focus ---
        {"Wheel_OverTheRetentionSliderScrolls",
         [](F& f) { wheelOverTheRetentionSlider(f, false); }},
        {"Wheel_OverTheHeightSliderScrolls", [](F& f) { wheelOverTheHeightSlider(f, false); }},
        {"Wheel_OverTheLimitStepperScrolls", [](F& f) { wheelOverTheLimitStepper(f, false); }},
        {"Wheel_OverTheAppearancePickerScrolls",
         [](F& f) {
             // The target is segment 1 of the appearance picker. No appearance mode may be stored.
             wheelScrollsTheColumn(
                 f,
                 [&]() -> QWidget* {
                     return f.find<GeneralSettingsCard>(QStringLiteral("generalCard"))
                         .appearancePicker()
                         ->segment(1);
                 },
                 [&] { EXPECT_EQ(f.row("appearance_mode"), std::nullopt); });
         }},
        {"Wheel_OverTheHotKeyMenuScrolls",
         [](F& f) {
             // The wheel over a key menu button must neither pick an entry nor store a shortcut.
             wheelScrollsTheColumn(
                 f, [&]() -> QWidget* { return f.hotKeyCard().keyButton(); },
                 [&] { EXPECT_EQ(f.row("hotkey_global"), std::nullopt); });
         }},
        {"Wheel_OverTheGroupKeyMenusScrolls",
         [](F& f) {
             wheelScrollsTheColumn(
                 f, [&]() -> QWidget* { return f.groupSwitchCard().nextKeyButton(); },
                 [&] { EXPECT_EQ(f.row("hotkey_group_switch"), std::nullopt); });
         }},
        // Focused: a click on a slider's handle, Tab to the stepper.
        {"Wheel_OverTheFocusedRetentionSliderScrollsToo",
         [](F& f) { wheelOverTheRetentionSlider(f, true); }},
        {"Wheel_OverTheFocusedHeightSliderScrollsToo",
         [](F& f) { wheelOverTheHeightSlider(f, true); }},
        {"Wheel_OverTheFocusedLimitStepperScrollsToo",
         [](F& f) { wheelOverTheLimitStepper(f, true); }},
    };
    return rows;
}

// Each ControlRow becomes one test with a fresh ControlsFixture, so rows share no window or model.
class SettingsWindowControlsTest : public ControlsFixture,
                                   public ::testing::WithParamInterface<ControlRow> {};

// The whole test is the row's own run.
TEST_P(SettingsWindowControlsTest, DoesWhatItSays) {
    GetParam().run(*this);
}

// Test names are the rows' names, so each name must be unique and made only of letters, digits and
// underscores, as gtest requires.
INSTANTIATE_TEST_SUITE_P(EveryControl, SettingsWindowControlsTest,
                         ::testing::ValuesIn(controlRows()),
                         [](const ::testing::TestParamInfo<ControlRow>& info) {
                             // The name string is copied into the std::string that gtest keeps as
                             // the test's name.
                             return std::string(info.param.name);
                         });

// What the settings window shows of the user's own or synced text is shown
// as it is, never read as markup.
class SettingsWindowTextTest : public ControlsFixture {};

// A folder path containing markup must show up as text in the import ready overlay.
TEST_F(SettingsWindowTextTest, AFolderNameIsShownAsItIs) {
    open();
    // The path holds tags that a rich-text label would render, not show.
    const QString path = QStringLiteral("/tmp/<b>x</b><img src=\"/etc/x.png\">");
    m().setImportPhase(ImportPhase::folderReady(path));
    drainEvents();
    auto* ready = overlay<ImportReadyOverlay>(SettingsOverlaySlot::importReady);
    EXPECT_EQ(ready->pathLabel()->textFormat(), Qt::PlainText);
    // The label may wrap the path or elide it with "…" (U+2026). Both are stripped, and what is
    // left must be a prefix of the path.
    EXPECT_EQ(ready->pathLabel()->text().remove('\n').remove(QChar(0x2026)),
              path.left(ready->pathLabel()->text().remove('\n').remove(QChar(0x2026)).size()));
    // The tool tip goes through the same markup check a tool tip applies, and must give back the
    // whole path.
    EXPECT_EQ(shownToolTip(ready->pathLabel()->toolTip()), path);
    // Back to idle, so no import is left open when the window is torn down.
    m().setImportPhase(ImportPhase::idle());
}

// Untrusted, so the Accessibility card's labels are included as well.
TEST_F(SettingsWindowTextTest, EveryTextLabelOfTheWindowIsPlainText) {
    trusted = false;
    open();
    for (QLabel* label : view->findChildren<QLabel*>()) {
        // Labels that show only a picture are skipped, since they have no text format to check.
        if (label->text().isEmpty() && !label->pixmap().isNull()) continue;
        EXPECT_EQ(label->textFormat(), Qt::PlainText)
            << qPrintable(label->objectName()) << " " << qPrintable(label->text());
    }
}

// The passwords typed into the window leave no characters behind once
// checked or stored: the buffer every copy shares is overwritten.
class SettingsWindowSecretsTest : public ControlsFixture {
protected:
    // Every character must be NUL. An empty string would pass the loop with nothing checked, so it
    // counts as not wiped.
    static bool wiped(const QString& kept) {
        const QChar* characters = kept.constData();
        for (qsizetype i = 0; i < kept.size(); ++i)
            if (characters[i] != QChar(0)) return false;
        // Emptiness is rejected here, so an empty submission cannot pass as wiped.
        return !kept.isEmpty();
    }

    // Keeps a share of each text the dialog hands on (after the card took it).
    static void capture(PasswordReentryDialog& dialog, QList<QString>& submitted) {
        // A QString copy shares its buffer until written through. The copy kept here therefore
        // shows whether the shared characters were overwritten in place.
        QObject::connect(&dialog, &PasswordReentryDialog::submitted, &dialog,
                         [&submitted](const QString& text) { submitted.append(text); });
    }
};

// One current password is handed on for the change. Its characters are zeroed once checked, and
// the new password is still stored properly.
TEST_F(SettingsWindowSecretsTest, TheCurrentPasswordOfAChangeIsOverwrittenOnceChecked) {
    setPassword(Password::locked);
    open();
    auto& card = find<PrivacyPasswordCard>();
    QTest::keyClicks(card.field(), QStringLiteral("newpass"));
    click(card.saveButton());
    ASSERT_NE(card.reentryDialog(), nullptr);
    QList<QString> submitted;
    capture(*card.reentryDialog(), submitted);
    QSignalSpy finished(&card, &PrivacyPasswordCard::actionFinished);
    answer(*card.reentryDialog(), QStringLiteral("hunter2"));
    ASSERT_TRUE(finished.count() > 0 || finished.wait(30'000));
    // Exactly one submission: the right current password, answered once.
    ASSERT_EQ(submitted.size(), 1);
    EXPECT_TRUE(wiped(submitted.front()));
    EXPECT_TRUE(m().passwordService().verify(QStringLiteral("newpass"), false));
}

TEST_F(SettingsWindowSecretsTest, TheNewPasswordIsOverwrittenOnceStored) {
    // kept shares typed's buffer. Once storeHashOf has finished, kept must read as zeros.
    QString typed = QString::fromLatin1("newpass1");
    // This copy shares typed's buffer, so it sees any overwrite done through typed.
    const QString kept = typed;
    const QString user = m().passwordService().userId();
    // The hash is stored straight into the real store for the model's user, with no window
    // involved.
    EXPECT_TRUE(PrivacyPasswordCard::storeHashOf(real(), user, typed));
    EXPECT_TRUE(wiped(kept));
    EXPECT_TRUE(m().passwordService().verify(QStringLiteral("newpass1"), false));
}

// Both submissions are checked: the wrong one is zeroed as well as the right one.
TEST_F(SettingsWindowSecretsTest, TheRecoveryCodesPasswordIsOverwrittenOnceChecked) {
    setPassword(Password::locked);
    open();
    auto& card = find<EncryptionKeyCard>();
    QSignalSpy opened(&card, &EncryptionKeyCard::codeDialogOpened);
    click(card.exportButton());
    ASSERT_NE(card.reentryDialog(), nullptr);
    QList<QString> submitted;
    capture(*card.reentryDialog(), submitted);
    answer(*card.reentryDialog(), QStringLiteral("wrong"));
    ASSERT_EQ(submitted.size(), 1);
    EXPECT_TRUE(wiped(submitted.front())) << "a wrong one too";
    // Cleared before the second answer, since keyClicks appends.
    card.reentryDialog()->field()->clear();
    answer(*card.reentryDialog(), QStringLiteral("hunter2"));
    ASSERT_TRUE(opened.count() > 0 || opened.wait(30'000));
    ASSERT_EQ(submitted.size(), 2);
    EXPECT_TRUE(wiped(submitted.back()));
}

// The password given for a locked export is zeroed once the export has used it.
TEST_F(SettingsWindowSecretsTest, TheExportsPasswordIsOverwrittenOnceUsed) {
    setPassword(Password::locked);
    setRow("export_confirm_shown", QStringLiteral("1"));
    storedItem(QStringLiteral("a private note"), VisibilityType::private_);
    TempDir target;
    open();
    startExport(target.path());
    PasswordReentryDialog* dialog = find<ImportExportCard>().exportPasswordDialog();
    ASSERT_NE(dialog, nullptr);
    QList<QString> submitted;
    capture(*dialog, submitted);
    answer(*dialog, QStringLiteral("hunter2"));
    ASSERT_TRUE(exportEnded());
    ASSERT_EQ(submitted.size(), 1);
    EXPECT_TRUE(wiped(submitted.front()));
}

}  // namespace settings_window_controls_test
}  // namespace corvantile::test
