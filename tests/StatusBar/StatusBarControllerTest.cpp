// The status bar controller on the offscreen platform: the model's
// callbacks, the tray's clicks and menu, the panel's frame, opening and
// closing with what they reset, preview and pre-warming, the paste, the
// settings window and the editor window.
#include "StatusBar/StatusBarTestSupport.h"

#include "Platform/SystemLog.h"
#include "StatusBar/ContentWindow.h"
#include "Views/Editor/TextEditorPanelView.h"
#include "Views/Header/HistoryPopoverHeaderView.h"
#include "Views/Panel/HistoryMenuView.h"
#include "Views/Panel/PanelContentView.h"
#include "Views/Style/HistoryMenuStyle.h"
#include "support/LegacySchemas.h"

#include <QAbstractButton>
#include <QAction>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QThreadPool>

#include <gtest/gtest.h>

namespace corvantile::test {
namespace {

// --- Frame rule -------------------------------------------------------------------------

TEST(BottomSheetPanelFrame, FullWidthAtTheBottomWithTheCappedHeight) {
    // Each case gives a screen, the model's panel height, the trust flag and the frame height
    // expected back. From the rows: on a 1000-high screen a 360 panel stays 360 when trusted and
    // becomes 416 when not, so the banner adds 56. A 400-high screen caps the panel at 65 %, which
    // is 260, or 316 untrusted. 430 × 0.65 = 279.5 comes back as 280.
    struct Case {
        const char* name;
        QRect screen;
        double panelHeight;
        bool trusted;
        int height;
    };
    const std::vector<Case> cases = {
        {"tall screen, untrusted: the height plus the banner", {0, 0, 1600, 1000}, 360, false, 416},
        {"tall screen, trusted", {0, 0, 1600, 1000}, 360, true, 360},
        {"short screen: 65 % of it", {0, 0, 800, 400}, 360, true, 260},
        {"short screen, untrusted: 65 % plus the banner", {0, 0, 800, 400}, 360, false, 316},
        {"65 % rounds halves away from zero", {0, 0, 800, 430}, 560, true, 280},
        {"a low panel height wins", {0, 0, 800, 1000}, 300, true, 300},
    };
    // SCOPED_TRACE tags every failure inside the loop with the case's name, so one failing row
    // does not hide which one it was.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QRect frame = BottomSheetPanel::frameFor(c.screen, c.panelHeight, c.trusted);
        EXPECT_EQ(frame.height(), c.height);
        EXPECT_EQ(frame.width(), c.screen.width());
        EXPECT_EQ(frame.left(), c.screen.left());
        // QRect::bottom is top + height − 1, so this pins the frame's last row to the screen's
        // last row. Width and left edge always copy the screen's, whatever the height.
        EXPECT_EQ(frame.bottom(), c.screen.bottom());
    }
    // A second screen beside and above: its own full frame.
    EXPECT_EQ(BottomSheetPanel::frameFor({1600, -200, 1280, 1024}, 360, true),
              QRect(1600, 464, 1280, 360));
    // In the second-screen check above, the screen's last row is −200 + 1024 − 1 = 823, and a
    // 360-high frame ending there starts at 464. An empty screen rectangle must give an empty
    // frame.
    EXPECT_TRUE(BottomSheetPanel::frameFor({}, 360, true).isEmpty());
}

// Records where a widget moves to.
class MovesSeen : public QObject {
public:
    // Installs itself as an event filter at construction. Both references are borrowed, so the
    // widget and the list must outlive this object.
    MovesSeen(QWidget& widget, QList<int>& places) : m_widget(widget), m_places(places) {
        widget.installEventFilter(this);
    }
    // Removing the filter here stops moves that come after destruction from writing into a list
    // that may already be gone.
    ~MovesSeen() override { m_widget.removeEventFilter(this); }

    // Appends the widget's y after each Move event. Returning false lets the event reach the
    // widget unchanged, so recording never alters the slide being watched.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Move) m_places.append(m_widget.y());
        return false;
    }

private:
    QWidget& m_widget;
    QList<int>& m_places;
};

// Adds two readings of the controller's panel on top of the shared status bar fixture.
class StatusBarControllerTest : public StatusBarFixture {
protected:
    bool panelShown() const { return controller->isPanelVisible(); }
    // Closed and its slide down ended: the window is unmapped.
    bool panelGone() {
        // Polls for up to 2000 ms because closing unmaps the window only once the slide down has
        // finished. A plain visibility check right after closing would still see the panel.
        return waitFor([&] { return !controller->panel()->isVisible(); }, 2000);
    }
};

// --- Callbacks --------------------------------------------------------------------------

TEST_F(StatusBarControllerTest, InstallsTheTenCallbacksHoldingItselfWeakly) {
    makeController();
    // The ten callbacks listed next must all be set by the controller's constructor.
    CorvantileAppModel& m = *model;
    EXPECT_TRUE(m.requestClosePanel && m.requestOpenSettings && m.requestQuitApp &&
                m.requestOpenEditor && m.requestCloseEditor && m.onPerformPaste &&
                m.onPanelHeightChanged && m.onMenuBarIconVisibilityChanged &&
                m.requestShowPanelPreview && m.requestHidePanelPreview);

    // Quitting needs no controller.
    controller.reset();
    // After the controller is destroyed, quitting still reaches the fixture's quit counter.
    m.requestQuitApp();
    EXPECT_EQ(quitRequests, 1);
    // The others do nothing once it is gone.
    m.requestClosePanel();
    m.requestOpenSettings();
    m.requestOpenEditor();
    m.requestCloseEditor();
    m.onPerformPaste();
    m.onPanelHeightChanged(400);
    m.onMenuBarIconVisibilityChanged(true);
    m.requestShowPanelPreview();
    m.requestHidePanelPreview();
    // Posted events get their turn and the clock passes any paste delay. No keystroke being posted
    // shows the paste callback found nothing left to act on.
    drainEvents();
    clock.advance(10'000);
    EXPECT_EQ(poster->postedCount(), 0);
}

// requestClosePanel and requestShowPanelPreview only schedule their work. Their effects, such as
// the keyboard monitor going away or the preview flag being set, appear only after the event loop
// runs again.
TEST_F(StatusBarControllerTest, QueuedCallbacksActOnALaterTurn) {
    makeController();
    openPanel();
    model->requestClosePanel();
    EXPECT_TRUE(controller->isKeyboardMonitorInstalled());
    drainEvents();
    EXPECT_FALSE(controller->isKeyboardMonitorInstalled());
    ASSERT_TRUE(panelGone());

    model->requestShowPanelPreview();
    EXPECT_FALSE(controller->isPanelOpenedForPreview());
    drainEvents();
    EXPECT_TRUE(controller->isPanelOpenedForPreview());
}

// Each change of the preference is applied only after posted events are drained, in both
// directions.
TEST_F(StatusBarControllerTest, TheMenuBarIconFollowsThePreference) {
    makeController();
    QSystemTrayIcon* icon = controller->statusItem();
    ASSERT_NE(icon, nullptr);
    EXPECT_TRUE(icon->isVisible());
    model->setHideMenuBarIcon(true);
    drainEvents();
    EXPECT_FALSE(icon->isVisible());
    model->setHideMenuBarIcon(false);
    drainEvents();
    EXPECT_TRUE(icon->isVisible());
}

TEST_F(StatusBarControllerTest, AHiddenMenuBarIconStaysHiddenAtCreation) {
    makeActionModel();
    model->setHideMenuBarIcon(true);
    // The preference is set before the controller exists, so the icon must start hidden rather
    // than be hidden later by a callback.
    controller = std::make_unique<StatusBarController>(*model, controllerEnvironment());
    EXPECT_FALSE(controller->statusItem()->isVisible());
}

TEST_F(StatusBarControllerTest, WithoutATrayTheStartUpLogNamesTheHotKey) {
    // Runs once without a tray and once with one, through the injected systemTrayAvailable, with a
    // fresh model, log capture and controller each time.
    for (bool available : {false, true}) {
        SCOPED_TRACE(available);
        makeActionModel();
        // The start-up log is expected to name this shortcut in the text checked below.
        model->setGlobalShortcut(GlobalHotKeyManager::Shortcut{11, 0x100 | 0x800});
        SystemLog::Capture log;
        StatusBarController::Environment env = controllerEnvironment();
        env.systemTrayAvailable = [available] { return available; };
        controller = std::make_unique<StatusBarController>(*model, env);
        // The warning appears exactly once without a tray and never with one. On failure every
        // captured line is printed.
        EXPECT_EQ(log.count(QStringLiteral("系统托盘不可用")), available ? 0 : 1);
        if (!available) {
            EXPECT_TRUE(
                log.contains(QStringLiteral("系统托盘不可用：请使用 Ctrl+Alt+B 打开剪贴板工作区")))
                << log.lines().join('\n').toStdString();
        }
        // Dropping the controller ends the iteration, so the next one's constructor is the only
        // one writing into its log capture.
        controller.reset();
    }
}

// --- Tray -------------------------------------------------------------------------------

TEST_F(StatusBarControllerTest, TheMenuOffersSettingsAndQuit) {
    makeController();
    const QList<QAction*> actions = controller->statusMenu()->actions();
    // The tray menu holds exactly three actions, in this order: settings, a separator, quit. It is
    // the icon's context menu.
    ASSERT_EQ(actions.size(), 3);
    EXPECT_EQ(actions[0]->text(), "设置…");
    EXPECT_TRUE(actions[1]->isSeparator());
    EXPECT_EQ(actions[2]->text(), "退出 Corvantile");
    EXPECT_EQ(controller->statusItem()->contextMenu(), controller->statusMenu());

    // Quit goes straight to the fixture's quit counter. The settings action builds its window at
    // once, with no event loop turn, as the title check shows.
    actions[2]->trigger();
    EXPECT_EQ(quitRequests, 1);
    actions[0]->trigger();
    ASSERT_NE(controller->settingsWindow(), nullptr);
    EXPECT_EQ(controller->settingsWindow()->windowTitle(), "Corvantile 设置");
}

TEST_F(StatusBarControllerTest, ALeftClickTogglesAndARightClickNever) {
    makeController();
    QSystemTrayIcon* icon = controller->statusItem();
    // A Context activation (a right click) on a closed panel opens nothing.
    emit icon->activated(QSystemTrayIcon::Context);
    EXPECT_FALSE(panelShown());

    emit icon->activated(QSystemTrayIcon::Trigger);
    EXPECT_TRUE(panelShown());
    EXPECT_TRUE(controller->isKeyboardMonitorInstalled());
    // A Context activation on an open panel closes nothing either: the keyboard monitor stays
    // installed.
    emit icon->activated(QSystemTrayIcon::Context);
    EXPECT_TRUE(controller->isKeyboardMonitorInstalled());
    emit icon->activated(QSystemTrayIcon::Trigger);
    // The second Trigger removes the keyboard monitor at once, while the window itself goes only
    // after its slide down.
    EXPECT_FALSE(controller->isKeyboardMonitorInstalled());
    EXPECT_TRUE(panelGone());
}

TEST_F(StatusBarControllerTest, WithAGateTheClickAsksForTheWorkspace) {
    makeController();
    auto gate = std::make_shared<RecordingGate>();
    // With a gate installed, toggling a hidden panel only forwards one workspace request. The gate
    // decides, and nothing is shown by the controller itself.
    controller->setAppGate(gate);
    controller->togglePanel();
    EXPECT_EQ(gate->openWorkspaceRequests, 1);
    EXPECT_FALSE(panelShown());

    // A visible panel (even a preview) closes without asking.
    controller->showPanelForPreview();
    // The preview opened just before counts as visible, so this toggle closes it and the gate's
    // request count stays at one.
    controller->togglePanel();
    EXPECT_EQ(gate->openWorkspaceRequests, 1);
    EXPECT_TRUE(panelGone());
}

// --- Showing and closing ----------------------------------------------------------------

TEST_F(StatusBarControllerTest, ShowingSelectsTheFirstCardAndTellsTheModel) {
    makeController();
    model->setSelectedIndex(3);
    const qint64 tick = model->panelOpenTick();
    // openPanel hands over the id of the window in front. The controller remembers it to give the
    // focus back and to paste into it later.
    openPanel(0x777);

    EXPECT_EQ(model->selectedIndex(), 0);
    // Each showing bumps the model's opening tick by exactly one and moves the selection to the
    // first card, whatever was selected before.
    EXPECT_EQ(model->panelOpenTick(), tick + 1);
    EXPECT_TRUE(model->isPanelVisible());
    EXPECT_TRUE(controller->isKeyboardMonitorInstalled());
    EXPECT_EQ(controller->rememberedWindow(), 0x777u);
    // The window takes the computed panel frame at once, before the slide starts.
    EXPECT_EQ(controller->panel()->geometry(), controller->panelFrame());
    EXPECT_TRUE(controller->panel()->isSliding());
    // The slide moves the content, never the window.
    const QRect frame = controller->panel()->geometry();
    // Once the slide ends the window frame is unchanged, and the content host fills it from its
    // origin.
    ASSERT_TRUE(slideEnded());
    EXPECT_EQ(controller->panel()->geometry(), frame);
    EXPECT_EQ(controller->panel()->contentHost()->geometry(), QRect(QPoint(), frame.size()));
}

TEST_F(StatusBarControllerTest, ASecondShowReplaysNoSlideButBumpsTheTick) {
    makeController();
    openPanel(0x777);
    ASSERT_TRUE(slideEnded());
    const qint64 tick = model->panelOpenTick();
    model->setSelectedIndex(2);
    // The front window changes before the second show, to check that showing an already visible
    // panel does not capture the front window again.
    front->setFront(QStringLiteral("Other"), 0x888);

    controller->showPanel();
    // A panel already on screen is not animated again, yet the tick and the selection reset as in
    // a first opening.
    EXPECT_FALSE(controller->panel()->isSliding());
    EXPECT_EQ(model->panelOpenTick(), tick + 1);
    EXPECT_EQ(model->selectedIndex(), 0);
    // Still the window that was in front at the first opening.
    EXPECT_EQ(controller->rememberedWindow(), 0x777u);
}

TEST_F(StatusBarControllerTest, ClosingResetsTheOpeningAndGivesTheFocusBack) {
    makeController();
    setPassword(Password::unlocked);
    openPanel(0x777);
    // The transient state set here is what closing must clear: the temporary reveals and both
    // held-modifier flags.
    model->setTempRevealItemIds({cards[0].id});
    model->setIsCommandHeld(true);
    model->setIsPreviewModifierHeld(true);

    controller->closePanel();
    EXPECT_FALSE(controller->isKeyboardMonitorInstalled());
    EXPECT_FALSE(model->isCommandHeld());
    EXPECT_FALSE(model->isPreviewModifierHeld());
    EXPECT_FALSE(model->isPanelVisible());
    // Closing locks the password service again, so revealed private cards need the password at the
    // next opening.
    EXPECT_FALSE(model->passwordService().isUnlocked());
    EXPECT_TRUE(model->tempRevealItemIds().isEmpty());
    EXPECT_TRUE(model->hasDelayedRetentionCleanup());
    // The focus goes back to the window remembered at opening, exactly once.
    EXPECT_EQ(front->activated(), QList<quint64>{0x777});
    // It slides down, then goes.
    EXPECT_TRUE(controller->panel()->isSlidingDown());
    EXPECT_TRUE(panelGone());
    // After the window is unmapped the content host is back at its origin, ready for the next
    // slide up.
    EXPECT_EQ(controller->panel()->contentHost()->pos(), QPoint(0, 0));

    // Closing a hidden panel resets the model all the same, and gives no
    // focus away.
    setPassword(Password::unlocked);
    model->setTempRevealItemIds({cards[1].id});
    controller->closePanel();
    EXPECT_FALSE(model->passwordService().isUnlocked());
    EXPECT_TRUE(model->tempRevealItemIds().isEmpty());
    // Still one activation: the hidden panel had no window to give the focus back to.
    EXPECT_EQ(front->activated().size(), 1);
}

TEST_F(StatusBarControllerTest, ShowingWhileItSlidesDownKeepsItOnScreen) {
    makeController();
    openPanel();
    ASSERT_TRUE(slideEnded());
    controller->closePanel();
    ASSERT_TRUE(controller->panel()->isSlidingDown());
    // The spy is attached after the close has begun, so it sees only a slidDown that the
    // interrupted slide might still emit.
    QSignalSpy slidDown(controller->panel(), &BottomSheetPanel::slidDown);
    controller->showPanel();
    EXPECT_FALSE(controller->panel()->isSlidingDown());
    // Whatever slide runs now must end; it ends with the panel on screen.
    ASSERT_TRUE(slideEnded());
    drainEvents();
    EXPECT_TRUE(slidDown.isEmpty());
    EXPECT_TRUE(panelShown());
    EXPECT_TRUE(controller->isKeyboardMonitorInstalled());
}

// A panel on its way down has closed: a click on the tray then opens it
// again (through the gate where there is one) instead of closing it once
// more, and the content turns back from where it was.
TEST_F(StatusBarControllerTest, AClickWhileItSlidesAwayOpensItAgain) {
    // Runs once without a gate and once with one, each with its own controller and recording gate.
    for (const bool withGate : {false, true}) {
        SCOPED_TRACE(withGate ? "with a gate" : "without a gate");
        makeController();
        auto gate = std::make_shared<RecordingGate>();
        if (withGate) controller->setAppGate(gate);
        openPanel();
        ASSERT_TRUE(slideEnded());
        controller->closePanel();
        ASSERT_TRUE(controller->panel()->isSlidingDown());
        EXPECT_FALSE(panelShown());
        QWidget* content = controller->panel()->contentHost();
        // Waits until the content has moved down at least one pixel, so the reversal starts
        // partway through the slide and not from the top.
        ASSERT_TRUE(waitFor([&] { return content->y() > 0; }, 2000));
        QSignalSpy slidDown(controller->panel(), &BottomSheetPanel::slidDown);
        QList<int> places;
        auto moves = std::make_unique<MovesSeen>(*content, places);
        // The content's y when the click arrives. Every later position is compared against it.
        const int reached = content->y();

        emit controller->statusItem()->activated(QSystemTrayIcon::Trigger);
        if (withGate) {
            // The gate decides; for a signed-in user it shows the panel.
            EXPECT_EQ(gate->openWorkspaceRequests, 1);
            // The test plays the gate's part for a signed-in user by calling showPanel itself. The
            // gate's request count shows the click went through it.
            controller->showPanel();
        }
        EXPECT_TRUE(panelShown());
        EXPECT_TRUE(model->isPanelVisible());
        EXPECT_TRUE(controller->isKeyboardMonitorInstalled());
        ASSERT_TRUE(slideEnded());
        drainEvents();
        EXPECT_TRUE(slidDown.isEmpty());
        EXPECT_TRUE(panelShown());
        EXPECT_EQ(content->pos(), QPoint(0, 0));
        ASSERT_FALSE(places.isEmpty());
        // y grows downwards, so the largest recorded y being no greater than where the content was
        // shows it only turned back up. It never dropped lower first.
        EXPECT_LE(*std::max_element(places.begin(), places.end()), reached)
            << "the content jumped down before it came up";
        // The move recorder is destroyed before the controller, so its destructor removes the
        // filter from a content widget that still exists.
        moves.reset();
        controller.reset();
    }
}

TEST_F(StatusBarControllerTest, FocusGoingToAnotherWindowClosesThePanel) {
    makeController();
    openPanel();
    QWidget other;
    other.resize(200, 100);
    other.show();
    other.activateWindow();
    // Activation reaches the panel through the event loop, so the test polls for the monitor's
    // removal. Then it waits for the unmapped window.
    EXPECT_TRUE(waitFor([&] { return !controller->isKeyboardMonitorInstalled(); }));
    EXPECT_TRUE(panelGone());
}

TEST_F(StatusBarControllerTest, FocusGoingToTheEditorKeepsThePanel) {
    makeController();
    model->startNewText();
    // The editor window is opened before the panel, so it already exists when it takes the focus
    // away from the panel.
    controller->openEditor();
    openPanel();
    ASSERT_TRUE(controller->editorWindow()->isVisible());
    controller->editorWindow()->activateWindow();
    // The activation is awaited before checking, so keeping the panel is a decision and not a race
    // with the focus change.
    ASSERT_TRUE(QTest::qWaitForWindowActive(controller->editorWindow()));
    drainEvents();
    EXPECT_TRUE(panelShown());
    EXPECT_TRUE(controller->isKeyboardMonitorInstalled());
}

// --- Preview and pre-warming ------------------------------------------------------------

TEST_F(StatusBarControllerTest, APreviewShowsWithoutKeyboardOrModelChanges) {
    makeController();
    const qint64 tick = model->panelOpenTick();
    controller->showPanelForPreview();
    EXPECT_TRUE(panelShown());
    EXPECT_TRUE(controller->isPanelOpenedForPreview());
    // A preview installs no keyboard monitor. It neither bumps the tick nor marks the panel
    // visible in the model.
    EXPECT_FALSE(controller->isKeyboardMonitorInstalled());
    EXPECT_EQ(model->panelOpenTick(), tick);
    EXPECT_FALSE(model->isPanelVisible());

    controller->hidePanelPreviewIfNeeded();
    EXPECT_FALSE(controller->isPanelOpenedForPreview());
    EXPECT_TRUE(panelGone());
    // Hiding a preview gives no focus away, since a preview never captured a front window.
    EXPECT_TRUE(front->activated().isEmpty());
}

TEST_F(StatusBarControllerTest, APreviewLeavesTheWorkspaceAlone) {
    makeController();
    openPanel();
    controller->showPanelForPreview();
    // A preview requested while the workspace is open is ignored, and hiding the preview then
    // leaves the workspace on screen without a slide down.
    EXPECT_FALSE(controller->isPanelOpenedForPreview());
    controller->hidePanelPreviewIfNeeded();
    EXPECT_TRUE(panelShown());
    EXPECT_FALSE(controller->panel()->isSlidingDown());

    // A preview opened as the workspace afterwards stays the workspace.
    controller->closePanel();
    ASSERT_TRUE(panelGone());
    controller->showPanelForPreview();
    // showPanel on a panel opened as a preview turns it into the workspace. The later preview hide
    // then leaves it open with its keyboard monitor.
    controller->showPanel();
    controller->hidePanelPreviewIfNeeded();
    EXPECT_FALSE(controller->isPanelOpenedForPreview());
    EXPECT_FALSE(controller->panel()->isSlidingDown());
    EXPECT_TRUE(controller->isKeyboardMonitorInstalled());
}

TEST_F(StatusBarControllerTest, PrewarmingBuildsThePanelWithoutShowingIt) {
    makeController();
    // The panel is built lazily. There is none until something needs it.
    EXPECT_EQ(controller->panel(), nullptr);
    const qint64 tick = model->panelOpenTick();
    controller->prewarmPanel();
    ASSERT_NE(controller->panel(), nullptr);
    EXPECT_FALSE(panelShown());
    // Pre-warming creates the native window and places it at the panel frame, but does not show it
    // or touch the tick or the model's visibility.
    EXPECT_NE(controller->panel()->windowHandle(), nullptr);
    EXPECT_EQ(controller->panel()->geometry(), controller->panelFrame());
    EXPECT_EQ(model->panelOpenTick(), tick);
    EXPECT_FALSE(model->isPanelVisible());
}

TEST_F(StatusBarControllerTest, AHeightChangeMovesAHiddenPanel) {
    makeController();
    controller->prewarmPanel();
    model->setPanelHeight(500);
    // The new height reaches a hidden panel only after posted events run. The expected frame uses
    // the same rule as the frame cases, for a trusted process.
    drainEvents();
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    const QRect frame = BottomSheetPanel::frameFor(screen, 500, true);
    EXPECT_EQ(controller->panel()->geometry(), frame);

    // Clearing the fixture's trust flag and repositioning adds the accessibility banner, the same
    // height the untrusted frame cases add.
    trusted = false;
    controller->repositionPanel();
    EXPECT_EQ(controller->panel()->height(),
              frame.height() + int(HistoryMenuStyle::accessibilityBannerHeight));
}

// --- Paste ------------------------------------------------------------------------------

TEST_F(StatusBarControllerTest, ThePasteClosesThenTypesCtrlVAfterTheDelay) {
    makeController();
    openPanel(0x777);
    // The paste hides the panel and gives the focus back to 0x777 at once. The keystroke itself
    // waits for the clock.
    controller->performPasteIntoPreviousApp();
    EXPECT_FALSE(model->isPanelVisible());
    EXPECT_EQ(front->activated(), QList<quint64>{0x777});
    // Boundary check: one millisecond before pasteDelayMs nothing is posted, at exactly
    // pasteDelayMs one keystroke is posted, and ten more seconds add none.
    clock.advance(StatusBarController::pasteDelayMs - 1);
    EXPECT_EQ(poster->postedCount(), 0);
    clock.advance(1);
    EXPECT_EQ(poster->postedCount(), 1);
    clock.advance(10'000);
    EXPECT_EQ(poster->postedCount(), 1);
}

TEST_F(StatusBarControllerTest, ACopyThroughTheModelPastesOnce) {
    makeController();
    openPanel(0x777);
    model->copySelectedItem();
    // The copy runs asynchronously, so the test waits for it before checking that the panel has
    // let go of the keyboard.
    ASSERT_TRUE(copyFinished());
    drainEvents();
    // Passes if the panel is hidden or has dropped its monitor. Either way it no longer holds the
    // keyboard.
    EXPECT_FALSE(panelShown() && controller->isKeyboardMonitorInstalled());
    clock.advance(StatusBarController::pasteDelayMs);
    EXPECT_EQ(poster->postedCount(), 1);
    EXPECT_EQ(front->activated(), QList<quint64>{0x777});
}

// The keystroke goes only to the window that was in front: when another one
// is active once it is due, nothing is typed and a toast says what to do.
TEST_F(StatusBarControllerTest, NoPasteIntoAWindowThatTookTheFocusMeanwhile) {
    // The full time the controller keeps rechecking for a window before giving up: the number of
    // rechecks times their interval.
    const qint64 noWindowWait =
        StatusBarController::pasteTargetRechecks * StatusBarController::pasteTargetRecheckMs;
    struct Case {
        const char* name;
        // The active window when the keystroke is due, and after a while.
        quint64 due;
        // When set, the window that becomes active three recheck intervals after the keystroke was
        // due.
        std::optional<quint64> later;
        int posted;
    };
    const Case cases[] = {
        {"the window in front", 0x777, std::nullopt, 1},
        {"another window", 0x888, std::nullopt, 0},
        {"no window, then the one in front", 0, 0x777, 1},
        {"no window, then another", 0, 0x888, 0},
        {"no window at all", 0, std::nullopt, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        makeController();
        openPanel(0x777);
        // Keystroke counts are taken relative to this value, so earlier postings do not count
        // toward this case.
        const int before = poster->postedCount();
        model->copySelectedItem();
        ASSERT_TRUE(copyFinished());
        drainEvents();
        // By now the copy has given the focus back to the window in front at opening.
        EXPECT_EQ(front->activated().last(), 0x777u);
        // The written clipboard contents are kept, to show that no outcome changes them, whether
        // or not anything is typed.
        const std::optional<QString> written = pasteboard->string();
        ASSERT_TRUE(written.has_value());
        // The active window is switched just before the keystroke falls due. An id of 0 is the "no
        // window" rows.
        front->setFront(QStringLiteral("Other"), c.due);
        clock.advance(StatusBarController::pasteDelayMs);
        if (c.later) {
            clock.advance(StatusBarController::pasteTargetRecheckMs * 3);
            front->setFront(QStringLiteral("Other"), *c.later);
        }
        clock.advance(noWindowWait);
        EXPECT_EQ(poster->postedCount() - before, c.posted);
        EXPECT_EQ(pasteboard->string(), written);
        // The toast is set exactly when nothing was typed, and only then.
        EXPECT_EQ(model->toastMessage() == StatusBarController::pasteTargetChangedMessage,
                  c.posted == 0);
        clock.advance(10'000);
        EXPECT_EQ(poster->postedCount() - before, c.posted);
        controller.reset();
        // Each case tears down its controller and lets its timers settle, so no recheck still
        // pending fires into the next case.
        settleTimers();
    }
}

TEST_F(StatusBarControllerTest, ClosingThePanelCancelsAPasteStillLoadingItsImage) {
    const struct {
        const char* name;
        std::function<void()> close;
    } routes[] = {
        {"Escape", [this] { keyboard.tap(keys::escape); }},
        {"the hot key or the tray", [this] { controller->togglePanel(); }},
        {"another window in front",
         [this] {
             // A heap widget with WA_DeleteOnClose, so closing it at the end of the route also
             // frees it. Losing the focus to it closes the panel, which the test polls for.
             auto* other = new QWidget;
             other->setAttribute(Qt::WA_DeleteOnClose);
             other->resize(200, 100);
             other->show();
             other->activateWindow();
             EXPECT_TRUE(waitFor([&] { return !controller->isKeyboardMonitorInstalled(); }));
             other->close();
         }},
    };
    // An image whose full bytes live in its encrypted file: pages carry the
    // thumbnail only, so a paste loads the image first.
    ClipboardItem image = textItem("", temp());
    // The card is turned into an image whose full bytes are kept only in its stored file, with a
    // thumbnail for pages. Pasting it must load the image first.
    image.contentType = ContentType::image;
    image.textContent.reset();
    image.imageData = LegacySchemas::samplePng();
    image.thumbnailData = QByteArray("thumb");
    image.duplicateKey = "image:loaded-later";
    persistence->real().insertItem(image);
    for (const auto& route : routes) {
        SCOPED_TRACE(route.name);
        // A panel of its own for each way of closing it.
        controller.reset();
        makeController(0);
        reload();
        openPanel(0x777);
        ASSERT_EQ(model->selectedItem()->id, image.id);
        const int postedBefore = poster->postedCount();
        // The log is cleared so that the check at the end sees only what this route wrote.
        log->clear();
        {
            // Inside this scope Return starts a copy that is still waiting for its image, as
            // asserted next, when the route closes the panel. Closing must end that wait.
            WorkerPoolHold hold;
            keyboard.tap(keys::returnKey);
            ASSERT_TRUE(model->isCopyWaitingForImage());
            route.close();
            EXPECT_FALSE(model->isCopyWaitingForImage());
        }
        // After the scope ends, any image load finishes within five seconds, and the clock passes
        // the paste delay. An empty log and no new keystroke show the late load neither wrote nor
        // pasted.
        QThreadPool::globalInstance()->waitForDone(5000);
        drainEvents();
        clock.advance(10'000);
        drainEvents();
        EXPECT_TRUE(log->isEmpty()) << log->join(", ").toStdString();
        EXPECT_EQ(poster->postedCount(), postedBefore);
        ASSERT_TRUE(panelGone());
    }
}

// --- Settings window --------------------------------------------------------------------

TEST_F(StatusBarControllerTest, SettingsOpenOnceAndReportTheirPage) {
    makeController();
    auto tracker = std::make_shared<RecordingPageTracker>();
    controller->setSettingsPageTracker(tracker);
    openPanel();

    controller->openSettings();
    // Opening the settings closes the panel's keyboard handling first.
    EXPECT_FALSE(controller->isKeyboardMonitorInstalled());
    QPointer<ContentWindow> window = controller->settingsWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowTitle(), "Corvantile 设置");
    // The window's size rules: at least 420×500, at most 700×1600, and an opening size of 420×700.
    EXPECT_EQ(window->minimumSize(), QSize(420, 500));
    EXPECT_EQ(window->maximumSize(), QSize(700, 1600));
    EXPECT_EQ(window->size(), QSize(420, 700));
    EXPECT_EQ(window->windowType(), Qt::Window);
    const QRect available = controller->preferredScreen()->availableGeometry();
    // Horizontally centred on the preferred screen's available area, allowing two pixels for
    // rounding.
    EXPECT_LE(std::abs(window->geometry().center().x() - available.center().x()), 2);
    // The page tracker hears true once when the window opens.
    EXPECT_EQ(tracker->changes, QList<bool>{true});

    controller->openSettings();
    // A second request returns the same window and reports nothing new.
    EXPECT_EQ(controller->settingsWindow(), window);
    EXPECT_EQ(tracker->changes, QList<bool>{true});

    window->close();
    // Closing clears the controller's pointer at once and reports false. The window object itself
    // is deleted only when deferred deletes are processed.
    EXPECT_EQ(controller->settingsWindow(), nullptr);
    EXPECT_EQ(tracker->changes, (QList<bool>{true, false}));
    drainEvents();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(window.isNull());

    controller->openSettings();
    // After the old window is gone, a request builds a new one.
    EXPECT_NE(controller->settingsWindow(), nullptr);
}

TEST_F(StatusBarControllerTest, SettingsWaitForASignIn) {
    makeController();
    auto gate = std::make_shared<RecordingGate>();
    gate->signedIn = false;
    controller->setAppGate(gate);
    controller->openSettings();
    EXPECT_EQ(gate->loginRequests, 1);
    // A gate with no signed-in user gets one login request, and no window is made until a later
    // request finds the user signed in.
    EXPECT_EQ(controller->settingsWindow(), nullptr);

    gate->signedIn = true;
    controller->openSettings();
    EXPECT_NE(controller->settingsWindow(), nullptr);
}

TEST_F(StatusBarControllerTest, TheGateClosesTheSettings) {
    makeController();
    auto tracker = std::make_shared<RecordingPageTracker>();
    controller->setSettingsPageTracker(tracker);
    controller->openSettings();
    controller->closeSettingsFromGate();
    // The gate's close clears the window and the tracker's last report is false.
    EXPECT_EQ(controller->settingsWindow(), nullptr);
    EXPECT_EQ(tracker->changes.back(), false);
}

TEST_F(StatusBarControllerTest, SettingsHostTheirView) {
    StatusBarViewFactories views;
    QPointer<QWidget> made;
    // The factory's widget is kept in a QPointer, so the check can compare it with what the window
    // hosts.
    views.settingsContent = [&](CorvantileAppModel&) { return made = new QWidget; };
    makeController(5, views);
    model->requestOpenSettings();
    // The model's request is queued. The window exists only after the event loop runs.
    EXPECT_EQ(controller->settingsWindow(), nullptr);
    drainEvents();
    ASSERT_NE(controller->settingsWindow(), nullptr);
    EXPECT_EQ(controller->settingsWindow()->content(), made.data());
}

// --- Editor window ----------------------------------------------------------------------

TEST_F(StatusBarControllerTest, TheEditorIsTitledAndSizedForItsEdit) {
    struct Case {
        const char* name;
        std::function<void()> start;
        QString title;
        int height;
        QSize minimum;
        bool content;
    };
    makeController();
    ClipboardItem imageCard = cards[1];
    imageCard.contentType = ContentType::image;
    // Text edits open 400 high with a 360×300 minimum. An image title opens 200 high with a
    // 360×160 minimum and hides the content section.
    const std::vector<Case> cases = {
        {"new text", [&] { model->startNewText(); }, "新增文本", 400, {360, 300}, true},
        {"text edit", [&] { model->openEditOverlay(cards[0]); }, "编辑文本", 400, {360, 300}, true},
        {"image title",
         [&] { model->setPendingEditItem(imageCard); },
         "修改标题",
         200,
         {360, 160},
         false},
    };
    // The panel is pre-warmed first because the editor is placed relative to the panel's frame.
    controller->prewarmPanel();
    const QRect panel = controller->panel()->geometry();
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.start();
        controller->openEditor();
        ContentWindow* window = controller->editorWindow();
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(window->windowTitle(), c.title);
        // 420 wide and centred on the screen, x = screen.x + width/2 − 210, ending 12 px above the
        // panel. For example, a panel top of 640 and a 400-high editor give a window top of 228.
        EXPECT_EQ(window->geometry(), QRect(screen.x() + screen.width() / 2 - 210,
                                            panel.top() - 12 - c.height, 420, c.height));
        EXPECT_EQ(window->minimumSize(), c.minimum);
        EXPECT_TRUE(window->windowFlags() & Qt::WindowStaysOnTopHint);
        auto* view = qobject_cast<TextEditorPanelView*>(window->content());
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(view->contentSection().isVisibleTo(view), c.content);
        window->close();
        // Closing clears the pointer, so the next case opens a new window instead of reusing this
        // one.
        EXPECT_EQ(controller->editorWindow(), nullptr);
    }
}

TEST_F(StatusBarControllerTest, OpeningTheEditorClosesThePanelAndRaisesAnOpenOne) {
    makeController();
    openPanel();
    model->startNewText();
    model->requestOpenEditor();
    // Asking for the editor closes the panel's keyboard monitor. A second request keeps the same
    // window instead of building another.
    EXPECT_FALSE(controller->isKeyboardMonitorInstalled());
    QPointer<ContentWindow> window = controller->editorWindow();
    ASSERT_NE(window, nullptr);
    model->requestOpenEditor();
    EXPECT_EQ(controller->editorWindow(), window);
}

TEST_F(StatusBarControllerTest, ClosingTheEditorCancelsTheEdit) {
    makeController();
    model->openEditOverlay(cards[0]);
    controller->openEditor();
    // A change typed into the model is dropped when the window is closed: no pending edit remains
    // and the stored text is unchanged.
    model->setEditContentInput(QStringLiteral("changed"));
    controller->editorWindow()->close();
    EXPECT_FALSE(model->pendingEditItem());
    EXPECT_EQ(model->store().visibleItems()[0].textContent, cards[0].textContent);

    model->startNewText();
    controller->openEditor();
    // Closing through the model ends a new-text edit the same way and clears the window.
    model->requestCloseEditor();
    EXPECT_FALSE(model->showNewTextPanel());
    EXPECT_EQ(controller->editorWindow(), nullptr);
}

TEST_F(StatusBarControllerTest, TheEditorsFieldsSaveThroughTheModel) {
    makeController();
    model->startNewText();
    controller->openEditor();
    auto* view = qobject_cast<TextEditorPanelView*>(controller->editorWindow()->content());
    ASSERT_NE(view, nullptr);
    QInputMethodEvent typed;
    // The title arrives as an input-method commit, so the field's composed-text path must update
    // the model too. The content is set directly.
    typed.setCommitString(QStringLiteral("标题"));
    QApplication::sendEvent(&view->titleField(), &typed);
    view->contentField().setPlainText(QStringLiteral("新的文本"));
    EXPECT_EQ(model->newTextTitleInput(), "标题");
    EXPECT_EQ(model->newTextContentInput(), "新的文本");
    // Confirming closes the window at once. The saved card appears later, so its text is polled
    // for.
    view->confirmButton().click();
    EXPECT_EQ(controller->editorWindow(), nullptr);
    EXPECT_FALSE(model->showNewTextPanel());
    ASSERT_TRUE(waitFor([&] {
        const auto& items = model->store().visibleItems();
        return !items.empty() && items[0].textContent == QStringLiteral("新的文本");
    }));
}

TEST_F(StatusBarControllerTest, TheEditorsFieldsKeepTheirEditingShortcuts) {
    makeController();
    model->openEditOverlay(cards[0]);
    controller->openEditor();
    auto* view = qobject_cast<TextEditorPanelView*>(controller->editorWindow()->content());
    ASSERT_NE(view, nullptr);
    QPlainTextEdit* content = &view->contentField();
    content->setFocus();
    const QString original = content->toPlainText();
    // Select all, then copy: the clipboard holds the whole text. Cut empties the field, paste
    // restores it, and undo removes the paste again. The model follows the field at each step.
    QTest::keyClick(content, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(content, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), original);
    QTest::keyClick(content, Qt::Key_X, Qt::ControlModifier);
    EXPECT_EQ(content->toPlainText(), "");
    QTest::keyClick(content, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(content->toPlainText(), original);
    QTest::keyClick(content, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(content->toPlainText(), "");
    EXPECT_EQ(model->editContentInput(), "");
}

TEST_F(StatusBarControllerTest, EscapeInTheEditorCancelsThroughTheWindow) {
    makeController();
    model->openEditOverlay(cards[0]);
    controller->openEditor();
    auto* view = qobject_cast<TextEditorPanelView*>(controller->editorWindow()->content());
    ASSERT_NE(view, nullptr);
    // The open editor counts as one active input, and Escape brings the count back to zero.
    EXPECT_EQ(model->activeInputCount(), 1);
    view->contentField().setPlainText(QStringLiteral("不要保存"));
    QTest::keyClick(&view->contentField(), Qt::Key_Escape);
    EXPECT_EQ(controller->editorWindow(), nullptr);
    EXPECT_FALSE(model->pendingEditItem());
    EXPECT_EQ(model->editContentInput(), QString());
    EXPECT_EQ(model->activeInputCount(), 0);
    EXPECT_EQ(model->store().visibleItems()[0].textContent, cards[0].textContent);
}

TEST_F(StatusBarControllerTest, AnEditedRichTextPastesItsNewWords) {
    makeController();
    ClipboardItem rich = textItem("old words");
    // The card carries RTF alongside its plain text. The checks at the end show that the edited
    // copy does not bring the old RTF along.
    rich.rtfData = QByteArray("{\\rtf1 old words}");
    persistence->real().insertItem(rich);
    reload();
    // Finds the card by id with a linear search and returns −1 when it is absent. It is called
    // again each time because saving may move the card.
    auto indexOf = [&] {
        const auto& items = model->store().visibleItems();
        for (size_t i = 0; i < items.size(); ++i)
            if (items[i].id == rich.id) return qint64(i);
        return qint64(-1);
    };
    ASSERT_GE(indexOf(), 0);
    model->openEditOverlay(model->store().visibleItems()[size_t(indexOf())]);
    controller->openEditor();
    auto* view = qobject_cast<TextEditorPanelView*>(controller->editorWindow()->content());
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->contentField().toPlainText(), QStringLiteral("old words"));
    view->contentField().selectAll();
    QTest::keyClicks(&view->contentField(), QStringLiteral("new words"));
    QTest::mouseClick(&view->confirmButton(), Qt::LeftButton);
    EXPECT_EQ(controller->editorWindow(), nullptr);
    ASSERT_TRUE(waitFor([&] {
        const qint64 index = indexOf();
        return index >= 0 &&
               model->store().visibleItems()[size_t(index)].textContent == "new words";
    }));
    // After the save shows up, the edited card is selected and copied. The clipboard gets the new
    // words and no text/rtf type.
    model->setSelectedIndex(indexOf());
    model->copySelectedItem();
    ASSERT_TRUE(copyFinished());
    EXPECT_EQ(pasteboard->string(), "new words");
    EXPECT_FALSE(pasteboard->contentTypes().contains("text/rtf"));
}

// --- Views ------------------------------------------------------------------------------

TEST_F(StatusBarControllerTest, ThePanelHostsTheViewItIsGiven) {
    StatusBarViewFactories views;
    StatusBarViewFactories::PanelCallbacks given;
    // The factory keeps the callbacks the controller passes in, so the test can call them as the
    // view would.
    views.panelContent = [&](CorvantileAppModel&,
                             StatusBarViewFactories::PanelCallbacks callbacks) {
        given = std::move(callbacks);
        auto* root = new QWidget;
        root->setObjectName(QStringLiteral("root"));
        return root;
    };
    makeController(5, views);
    controller->prewarmPanel();
    EXPECT_EQ(controller->panel()->contentWidget()->objectName(), "root");
    ASSERT_TRUE(given.onRightArrow && given.onLeftArrow && given.onReturn);
    // Right then left moves the selection to 1 and back to 0. Return copies the selected card,
    // which shows up as one write in the log.
    given.onRightArrow();
    EXPECT_EQ(model->selectedIndex(), 1);
    given.onLeftArrow();
    EXPECT_EQ(model->selectedIndex(), 0);
    given.onReturn();
    ASSERT_TRUE(copyFinished());
    EXPECT_EQ(log->filter("write ").size(), 1);
}

TEST_F(StatusBarControllerTest, ThePanelHostsThePanelViewsUnderTheHeader) {
    makeController();
    controller->prewarmPanel();
    auto* root = qobject_cast<PanelContentView*>(controller->panel()->contentWidget());
    ASSERT_NE(root, nullptr);
    QLineEdit* field = searchField();
    ASSERT_NE(field, nullptr);
    auto* header = qobject_cast<HistoryPopoverHeaderView*>(root->historyMenuView().headerView());
    ASSERT_NE(header, nullptr);
    // The search field sits inside the header and is the content's focus proxy, so focusing the
    // panel focuses the search.
    EXPECT_TRUE(header->isAncestorOf(field));
    EXPECT_EQ(root->focusProxy(), field);
    // The permission banner follows the controller's trust.
    EXPECT_TRUE(root->historyMenuView().accessibilityGranted());

    // The binding works both ways: typing updates the model's search text, and setting it in the
    // model updates the field.
    QTest::keyClicks(field, QStringLiteral("ab"));
    EXPECT_EQ(model->searchText(), "ab");
    model->setSearchText(QStringLiteral("xyz"));
    EXPECT_EQ(field->text(), "xyz");
}

TEST_F(StatusBarControllerTest, AMoveToAGroupFliesTowardsItsTabInTheRealPanel) {
    makeController(2);
    const ClipboardGroup work = seedGroup("工作", 1);
    model->store().loadGroups();
    openPanel();
    ASSERT_TRUE(slideEnded());
    // The tab bar reports its frames after layout.
    ASSERT_TRUE(waitFor([&] { return model->groupTabFrames().contains(work.id); }));
    EXPECT_TRUE(model->groupTabFrames().contains(temp()));
    auto* root = qobject_cast<PanelContentView*>(controller->panel()->contentWidget());
    ASSERT_NE(root, nullptr);
    // The view's header is the root's header, so the tab frames come from the single header on
    // screen.
    EXPECT_EQ(root->historyMenuView().headerView(), &root->headerView()) << "one header";

    const QString card = model->store().visibleItems()[0].id;
    ASSERT_TRUE(waitFor([&] { return model->cardFrames().contains(card); }));
    // The expected offset is the target tab's centre minus the card's centre, both taken from the
    // frames the model recorded.
    const QPointF expected =
        model->groupTabFrames().value(work.id).center() - model->cardFrames().value(card).center();
    model->moveItemWithAnimation(card, work.id);
    EXPECT_EQ(model->store().flyingUpOffset(), QSizeF(expected.x(), expected.y()));
    // The offset must also differ from (0, −260).
    EXPECT_NE(model->store().flyingUpOffset(), QSizeF(0, -260));
}

}  // namespace
}  // namespace corvantile::test
