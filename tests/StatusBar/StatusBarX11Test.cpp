// The panel on a real X server with a window manager (Xvfb + openbox): its
// place on the screen, the keyboard it takes while the window in front stays
// active, the paste into that window (another process), closing when
// another window is activated, the hot key while the panel holds the
// keyboard, keys as the server delivers them, and screenshots.
#include "StatusBar/StatusBarTestSupport.h"

#include "Platform/FrontApplicationX11.h"
#include "Platform/KeystrokePosterXTest.h"
#include "Platform/X11Compositing.h"
#include "Platform/X11HotKeyGrabber.h"
#include "Platform/X11KeyboardFocus.h"
#include "Services/PasteboardService.h"
#include "StatusBar/ContentWindow.h"
#include "StatusBar/PanelKeyMonitor.h"
#include "Views/Header/GroupTab.h"
#include "Views/Header/HeaderMenuButton.h"
#include "Views/Header/TabPopover.h"
#include "support/FakeX11Peer.h"
#include "support/WindowWaits.h"
#include "support/X11ClipboardTesting.h"

#include <QElapsedTimer>
#include <QKeyEvent>
#include <QPalette>
#include <QProcess>
#include <QScreen>
#include <QSet>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <X11/X.h>

namespace corvantile::test {
namespace {

// "key v <state>" with exactly the Control bit (Caps and Num Lock aside).
bool isPlainControlV(const QString& line) {
    const QStringList parts = line.split(' ');
    return parts.size() == 3 && parts[0] == "key" && parts[1] == "v" &&
           (parts[2].toUInt() & (ShiftMask | ControlMask | Mod1Mask | Mod4Mask)) == ControlMask;
}

int countKeys(const QStringList& lines, const QString& keysym) {
    return int(std::count_if(lines.begin(), lines.end(), [&](const QString& line) {
        return line.startsWith("key " + keysym + " ");
    }));
}

bool xdotool(const QStringList& arguments) {
    return QProcess::execute(QStringLiteral("xdotool"), arguments) == 0;
}

// The key presses and pointer releases that reach this process, wherever
// they go. A check that something did not happen waits for such a later
// event instead of a while: the server delivers events in order, so once it
// came, whatever the earlier ones set off has been handled.
// (X.h names its own event types as macros; Qt's are meant here.)
#pragma push_macro("KeyPress")
#undef KeyPress
class EventsSeen : public QObject {
public:
    EventsSeen() { QCoreApplication::instance()->installEventFilter(this); }
    ~EventsSeen() override { QCoreApplication::instance()->removeEventFilter(this); }

    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::KeyPress)
            keyPresses.insert(static_cast<QKeyEvent*>(event)->key());
        if (event->type() == QEvent::MouseButtonRelease) pointerReleased = true;
        return false;
    }

    QSet<int> keyPresses;
    bool pointerReleased = false;
};
#pragma pop_macro("KeyPress")

class StatusBarX11Test : public StatusBarFixture {
protected:
    void SetUp() override {
        StatusBarFixture::SetUp();
        x11Front = FrontApplicationX11::create();
        ASSERT_NE(x11Front, nullptr) << "no X server on DISPLAY";
    }

    void TearDown() override {
        xdotool({"keyup", "shift", "ctrl", "alt"});
        StatusBarFixture::TearDown();
    }

    // The controller as the program builds it, on the wall clock unless
    // another is given, with the fixture's model (cards 0 … count-1, newest
    // first).
    StatusBarController& makeX11Controller(int count = 5, Clock& timing = Clock::system()) {
        makeActionModel();
        cards = seedItems(count);
        std::reverse(cards.begin(), cards.end());
        reload();
        StatusBarController::Environment env(timing);
        env.frontApplication = x11Front;
        env.keystrokePoster = std::make_shared<KeystrokePosterXTest>();
        env.accessibilityTrusted = [this] { return trusted; };
        env.quit = [this] { ++quitRequests; };
        controller = std::make_unique<StatusBarController>(*model, env);
        return *controller;
    }

    bool becomesActive(quint64 window) {
        return waitFor([&] { return x11Front->activeWindow() == window; }, 3000);
    }

    // Shows the panel and waits until its search field has the keys.
    void showWorkspace() {
        controller->showPanel();
        ASSERT_TRUE(waitFor([&] { return QApplication::focusWidget() == searchField(); }, 3000));
        ASSERT_TRUE(slideEnded());
    }

    // A window of this program in front, as the sign-in window is: the window
    // manager's, and the active one.
    void showOurWindow(QWidget& window) {
        window.setWindowTitle(QStringLiteral("Corvantile window"));
        window.resize(320, 200);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        ASSERT_TRUE(x11Front->activateWindow(window.winId()));
        ASSERT_TRUE(becomesActive(window.winId()));
    }

    // Closed and its slide down ended: the window is unmapped.
    bool panelGone() {
        return waitFor([&] { return !controller->panel()->isVisible(); }, 3000);
    }

    std::shared_ptr<FrontApplicationX11> x11Front;
};

// --- Place and look ---------------------------------------------------------------------

TEST_F(StatusBarX11Test, ThePanelSpansTheBottomOfTheScreen) {
    makeX11Controller();
    FakeX11Peer peer;
    ASSERT_TRUE(peer.start(FakeX11Peer::Role::window, "CorvantileFront"));
    for (bool withBanner : {true, false}) {
        SCOPED_TRACE(withBanner ? "untrusted" : "trusted");
        trusted = !withBanner;
        showWorkspace();
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        const QRect frame = controller->panel()->frameGeometry();
        EXPECT_EQ(frame.left(), screen.left());
        EXPECT_EQ(frame.width(), screen.width());
        EXPECT_EQ(frame.bottom(), screen.bottom());
        // 65 % of 1080 is 702: the 360 of the preference wins.
        EXPECT_EQ(frame.height(), withBanner ? 416 : 360);
        controller->closePanel();
        ASSERT_TRUE(panelGone());
    }
}

TEST_F(StatusBarX11Test, TheBottomRowIsPanelAndTheRowAboveItIsNot) {
    makeX11Controller();
    QScreen* screen = QGuiApplication::primaryScreen();
    // The desktop's own pixels, which the sheet covers (its material is
    // translucent, so what it shows is compared with what was there).
    const QImage before = screen->grabWindow(0).toImage();
    showWorkspace();
    flushToServer();
    const QRect frame = controller->panel()->frameGeometry();
    const QImage shot = screen->grabWindow(0).toImage();
    ASSERT_FALSE(shot.isNull());
    shot.save(QDir(screenshotFolder()).filePath("panel-on-screen.png"));
    controller->panel()->grab().save(QDir(screenshotFolder()).filePath("panel.png"));

    // The screen's bottom row is the sheet's; the row above its top edge is
    // still the desktop's.
    const int bottom = screen->geometry().bottom();
    for (int x : {frame.left() + 40, frame.center().x(), frame.right() - 40}) {
        SCOPED_TRACE(x);
        EXPECT_NE(shot.pixelColor(x, bottom).rgb(), before.pixelColor(x, bottom).rgb());
        EXPECT_EQ(shot.pixelColor(x, frame.top() - 1).rgb(),
                  before.pixelColor(x, frame.top() - 1).rgb());
    }
}

TEST_F(StatusBarX11Test, WithoutACompositorTheRoundedCornersShowTheDesktop) {
    // openbox composites nothing: no owner of _NET_WM_CM_S0.
    ASSERT_FALSE(X11Compositing::isManaged());
    makeX11Controller();
    QScreen* screen = QGuiApplication::primaryScreen();
    // A bright window under the panel's place: on the black root window a
    // corner left black would look like the desktop.
    QWidget backdrop(nullptr,
                     Qt::Window | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
    backdrop.setAutoFillBackground(true);
    QPalette palette = backdrop.palette();
    palette.setColor(QPalette::Window, QColor(255, 0, 255));
    backdrop.setPalette(palette);
    backdrop.setGeometry(screen->geometry());
    backdrop.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&backdrop));
    flushToServer();
    const QImage before = screen->grabWindow(0).toImage();
    showWorkspace();
    flushToServer();
    const QRect frame = controller->panel()->frameGeometry();
    const QImage shot = screen->grabWindow(0).toImage();
    shot.copy(frame.left(), frame.top() - 20, 240, 120)
        .save(QDir(screenshotFolder()).filePath("panel-corner-left.png"));
    shot.copy(frame.right() - 239, frame.top() - 20, 240, 120)
        .save(QDir(screenshotFolder()).filePath("panel-corner-right.png"));

    // Outside the rounded corners: the desktop as it was; inside: the sheet.
    const QPoint corners[] = {frame.topLeft() + QPoint(1, 1), frame.topRight() + QPoint(-1, 1)};
    for (const QPoint corner : corners) {
        SCOPED_TRACE(corner.x());
        EXPECT_EQ(before.pixelColor(corner), QColor(255, 0, 255));
        EXPECT_EQ(shot.pixelColor(corner).rgb(), before.pixelColor(corner).rgb());
    }
    const QPoint inside = frame.topLeft() + QPoint(40, 3);
    EXPECT_NE(shot.pixelColor(inside).rgb(), before.pixelColor(inside).rgb());
}

TEST_F(StatusBarX11Test, ScreenshotsOfTheSettingsAndEditorWindows) {
    makeX11Controller();
    controller->prewarmPanel();
    controller->openSettings();
    ContentWindow* settings = controller->settingsWindow();
    ASSERT_NE(settings, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(settings));
    EXPECT_GE(settings->width(), 420);
    EXPECT_EQ(settings->windowTitle(), "Corvantile 设置");
    settings->grab().save(QDir(screenshotFolder()).filePath("settings.png"));
    settings->close();

    model->openEditOverlay(cards[0]);
    controller->openEditor();
    ContentWindow* editor = controller->editorWindow();
    ASSERT_NE(editor, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(editor));
    // Just above the panel's place, centred.
    const QRect panel = controller->panel()->geometry();
    EXPECT_EQ(editor->geometry().bottom(), panel.top() - 12 - 1);
    EXPECT_EQ(editor->geometry().center().x(), panel.center().x());
    editor->grab().save(QDir(screenshotFolder()).filePath("editor-text.png"));
    editor->close();

    model->startNewText();
    controller->openEditor();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(controller->editorWindow()));
    controller->editorWindow()->grab().save(QDir(screenshotFolder()).filePath("editor-new.png"));
    controller->editorWindow()->close();
}

// --- Focus ------------------------------------------------------------------------------

TEST_F(StatusBarX11Test, TheWindowInFrontStaysActiveWhileThePanelTakesTheKeys) {
    makeX11Controller();
    FakeX11Peer peer;
    ASSERT_TRUE(peer.start(FakeX11Peer::Role::keyRecorder, "CorvantileFront"));
    ASSERT_TRUE(becomesActive(peer.windowId()));

    showWorkspace();
    EXPECT_EQ(controller->rememberedWindow(), peer.windowId());
    EXPECT_EQ(x11Front->activeWindow(), peer.windowId());
    EXPECT_EQ(X11KeyboardFocus::grabWindow(), controller->panel()->winId());

    ASSERT_TRUE(xdotool({"type", "--delay", "20", "item"}));
    EXPECT_TRUE(waitFor([&] { return searchField()->text() == "item"; }));
    EXPECT_EQ(model->searchText(), "item");
    EXPECT_EQ(countKeys(peer.lines(), "i"), 0);
    EXPECT_EQ(x11Front->activeWindow(), peer.windowId());

    controller->closePanel();
    ASSERT_TRUE(panelGone());
    EXPECT_EQ(X11KeyboardFocus::grabWindow(), 0u);
    EXPECT_EQ(X11KeyboardFocus::inputFocus(), peer.windowId());
    ASSERT_TRUE(xdotool({"key", "z"}));
    EXPECT_GE(peer.waitForLine("key z ", 3000), 0);
}

// Whatever was in front when the panel opened, another application
// activated afterwards is the user going there.
TEST_F(StatusBarX11Test, AnotherApplicationActivatedClosesThePanel) {
    enum class InFront { anotherApplication, ourWindow, theWindowBelowOursThatWent };
    struct Case {
        const char* name;
        InFront inFront;
    };
    for (const Case& c : {Case{"another application's window", InFront::anotherApplication},
                          Case{"a window of ours, still shown", InFront::ourWindow},
                          Case{"the window below one of ours that went away",
                               InFront::theWindowBelowOursThatWent}}) {
        SCOPED_TRACE(c.name);
        makeX11Controller();
        FakeX11Peer first;
        ASSERT_TRUE(first.start(FakeX11Peer::Role::keyRecorder, "CorvantileFirst"));
        ASSERT_TRUE(becomesActive(first.windowId()));
        QWidget ours;
        if (c.inFront != InFront::anotherApplication) {
            ASSERT_NO_FATAL_FAILURE(showOurWindow(ours));
        }
        showWorkspace();
        if (c.inFront == InFront::theWindowBelowOursThatWent) {
            ours.hide();
            ASSERT_TRUE(becomesActive(first.windowId()));
            ASSERT_TRUE(
                waitFor([&] { return controller->rememberedWindow() == first.windowId(); }, 3000));
        }

        FakeX11Peer second;
        ASSERT_TRUE(second.start(FakeX11Peer::Role::keyRecorder, "CorvantileSecond"));
        EXPECT_TRUE(waitFor([&] { return !controller->isKeyboardMonitorInstalled(); }, 3000));
        EXPECT_TRUE(panelGone());
        // The focus stays where the user took it: a key typed now reaches it.
        ASSERT_TRUE(xdotool({"key", "z"}));
        EXPECT_GE(second.waitForLine("key z ", 3000), 0);
        EXPECT_EQ(x11Front->activeWindow(), second.windowId());
        EXPECT_FALSE(model->isPanelVisible());
        controller.reset();
    }
}

// The sign-in that opens the panel takes the sign-in window away, and the
// window manager then names the window below it active: the panel keeps the
// keys, and that window is the one in front, which gets the paste. The same
// when our window went just before the panel opened, as the window manager
// may not have named another one yet.
TEST_F(StatusBarX11Test, TheWindowNamedActiveInPlaceOfOursKeepsThePanelAndGetsThePaste) {
    for (const bool goneBefore : {false, true}) {
        SCOPED_TRACE(goneBefore ? "gone just before the panel opened" : "gone after it opened");
        makeX11Controller();
        FakeX11Peer below;
        ASSERT_TRUE(below.start(FakeX11Peer::Role::keyRecorder, "CorvantileBelow"));
        ASSERT_TRUE(becomesActive(below.windowId()));
        QWidget ours;
        ASSERT_NO_FATAL_FAILURE(showOurWindow(ours));
        if (goneBefore) ours.hide();
        showWorkspace();
        if (!goneBefore) {
            EXPECT_EQ(controller->rememberedWindow(), ours.winId());
            ours.hide();
        }
        ASSERT_TRUE(becomesActive(below.windowId()));
        ASSERT_TRUE(
            waitFor([&] { return controller->rememberedWindow() == below.windowId(); }, 3000));

        // Typed once the panel has seen the window manager's change: the keys
        // still reach its search field, none the window below.
        ASSERT_TRUE(xdotool({"type", "--delay", "20", "abc"}));
        EXPECT_TRUE(waitFor([&] { return searchField()->text() == "abc"; }, 3000))
            << searchField()->text().toStdString();
        EXPECT_TRUE(controller->isPanelVisible());
        EXPECT_EQ(countKeys(below.lines(), "a"), 0);

        log->clear();
        ASSERT_TRUE(xdotool({"key", "BackSpace", "BackSpace", "BackSpace", "Return"}));
        const int line = below.waitForLine("key v ", 3000);
        ASSERT_GE(line, 0) << below.lines().join(" | ").toStdString();
        EXPECT_TRUE(isPlainControlV(below.lines()[line]));
        EXPECT_EQ(log->filter("write "), QStringList{"write " + cards[0].id});
        EXPECT_TRUE(panelGone());
        controller.reset();
    }
}

TEST_F(StatusBarX11Test, TheEditorActivatedKeepsThePanel) {
    makeX11Controller();
    FakeX11Peer peer;
    ASSERT_TRUE(peer.start(FakeX11Peer::Role::keyRecorder, "CorvantileFront"));
    model->startNewText();
    controller->openEditor();
    ContentWindow* editor = controller->editorWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(editor));
    ASSERT_TRUE(x11Front->activateWindow(peer.windowId()));
    ASSERT_TRUE(becomesActive(peer.windowId()));

    showWorkspace();
    ASSERT_TRUE(x11Front->activateWindow(editor->winId()));
    ASSERT_TRUE(becomesActive(editor->winId()));
    // A key typed now reaches this process after the notice of the
    // activation, which would have closed the panel.
    EventsSeen seen;
    ASSERT_TRUE(xdotool({"key", "z"}));
    ASSERT_TRUE(waitFor([&] { return seen.keyPresses.contains(Qt::Key_Z); }, 3000));
    drainEvents();
    EXPECT_TRUE(controller->isPanelVisible());
    EXPECT_TRUE(controller->isKeyboardMonitorInstalled());
}

// --- Paste ------------------------------------------------------------------------------

TEST_F(StatusBarX11Test, ReturnPastesTheSelectedCardIntoTheWindowInFront) {
    struct Case {
        const char* name;
        QStringList held;
    };
    for (const Case& c : {Case{"Return", {}}, Case{"Shift+Return", {"shift"}}}) {
        SCOPED_TRACE(c.name);
        makeX11Controller();
        FakeX11Peer peer;
        ASSERT_TRUE(peer.start(FakeX11Peer::Role::keyRecorder, "CorvantileFront"));
        ASSERT_TRUE(becomesActive(peer.windowId()));
        showWorkspace();
        model->setSelectedIndex(1);
        log->clear();

        if (!c.held.isEmpty()) {
            ASSERT_TRUE(xdotool(QStringList{"keydown"} + c.held));
        }
        QElapsedTimer sinceReturn;
        sinceReturn.start();
        ASSERT_TRUE(xdotool({"key", "Return"}));
        const int line = peer.waitForLine("key v ", 3000);
        ASSERT_GE(line, 0) << peer.lines().join(" | ").toStdString();
        EXPECT_GE(sinceReturn.elapsed(), StatusBarController::pasteDelayMs);
        // Ctrl alone: a held Shift was let go around the keystroke.
        EXPECT_TRUE(isPlainControlV(peer.lines()[line])) << peer.lines()[line].toStdString();
        if (!c.held.isEmpty()) {
            ASSERT_TRUE(xdotool(QStringList{"keyup"} + c.held));
        }
        // A key typed after the paste comes after any second paste would.
        ASSERT_TRUE(xdotool({"key", "z"}));
        ASSERT_GE(peer.waitForLine("key z ", 3000), 0);
        EXPECT_EQ(countKeys(peer.lines(), "v"), 1);
        EXPECT_EQ(log->filter("write "), QStringList{"write " + cards[1].id});
        // Its slide down ends on its own time.
        EXPECT_TRUE(panelGone());
        EXPECT_EQ(x11Front->activeWindow(), peer.windowId());
        controller.reset();
    }
}

// --- Pop-ups and clicks elsewhere ------------------------------------------------------

// The centre of a card on the screen, from the frames the strip reports.
QPoint cardOnScreen(StatusBarController& controller, CorvantileAppModel& model, const QString& id) {
    const QRectF frame = model.cardMenuFrames().value(id);
    return controller.panel()->mapToGlobal(frame.center().toPoint());
}

bool xdotoolClick(QPoint at, int button) {
    return xdotool({"mousemove", QString::number(at.x()), QString::number(at.y()), "click",
                    QString::number(button)});
}

QByteArray readClipboard(const QString& target) {
    return readSelection(QStringLiteral("clipboard"), target);
}

// A text copied with its formatting is chosen from the panel (Return, a
// click on its card): the real clipboard offers the text and the rich text
// again, though the panel's rows carry no rich text.
TEST_F(StatusBarX11Test, AChosenRichTextCardPastesWithItsRichText) {
    const std::shared_ptr<X11Clipboard> system = makeTestX11Clipboard();
    ASSERT_NE(system, nullptr) << "no X server with XFIXES on DISPLAY";
    recording = std::make_shared<RecordingPasteboardService>(
        log,
        std::make_shared<PasteboardService>(system, EncryptionKeyStore::shared(), clock, front));
    makeX11Controller(3);
    const QByteArray rtf("{\\rtf1\\ansi {\\b Bold} words}");
    ClipboardItem rich = textItem(QStringLiteral("Bold words"));
    rich.rtfData = rtf;
    persistence->real().insertItem(rich);
    reload();
    const auto richIndex = [&] {
        const std::vector<ClipboardItem>& shown = model->store().visibleItems();
        for (size_t i = 0; i < shown.size(); ++i) {
            if (shown[i].id == rich.id) {
                EXPECT_EQ(shown[i].rtfData, std::nullopt) << "a row with its rich text";
                return qint64(i);
            }
        }
        ADD_FAILURE() << "the card is not shown";
        return qint64(0);
    };
    FakeX11Peer peer;
    ASSERT_TRUE(peer.start(FakeX11Peer::Role::keyRecorder, "CorvantileFront"));
    ASSERT_TRUE(becomesActive(peer.windowId()));

    for (const bool byClick : {false, true}) {
        SCOPED_TRACE(byClick ? "a click" : "Return");
        // Something else on the clipboard first.
        ASSERT_TRUE(system->write({{QStringLiteral("text/plain"), QByteArray("before")}}));
        ASSERT_EQ(readClipboard(QStringLiteral("UTF8_STRING")), "before");
        const int pastes = countKeys(peer.lines(), "v");
        showWorkspace();
        model->setSelectedIndex(richIndex());
        if (byClick) {
            ASSERT_TRUE(waitFor([&] { return model->cardMenuFrames().contains(rich.id); }));
            ASSERT_TRUE(xdotoolClick(cardOnScreen(*controller, *model, rich.id), 1));
        } else {
            ASSERT_TRUE(xdotool({"key", "Return"}));
        }
        ASSERT_TRUE(waitFor([&] { return countKeys(peer.lines(), "v") == pastes + 1; }, 5000))
            << peer.lines().join(" | ").toStdString();
        const QList<QByteArray> targets = readClipboard(QStringLiteral("TARGETS")).split('\n');
        EXPECT_TRUE(targets.contains("text/rtf")) << targets.join(' ').toStdString();
        EXPECT_EQ(readClipboard(QStringLiteral("text/rtf")), rtf);
        EXPECT_EQ(readClipboard(QStringLiteral("UTF8_STRING")), "Bold words");
        EXPECT_TRUE(panelGone());
    }
}

TEST_F(StatusBarX11Test, TheKeysComeBackToThePanelAfterACardMenuAndTheHeaderAndTabMenus) {
    makeX11Controller();
    FakeX11Peer peer;
    ASSERT_TRUE(peer.start(FakeX11Peer::Role::keyRecorder, "CorvantileFront"));
    ASSERT_TRUE(becomesActive(peer.windowId()));
    showWorkspace();
    ASSERT_TRUE(waitFor([&] { return model->cardMenuFrames().contains(cards[0].id); }));
    log->clear();

    // The card's own menu, by a right click, closed again with Escape.
    ASSERT_TRUE(xdotoolClick(cardOnScreen(*controller, *model, cards[0].id), 3));
    ASSERT_TRUE(waitFor([] { return QApplication::activePopupWidget() != nullptr; }, 3000));
    ASSERT_TRUE(xdotool({"key", "Escape"}));
    ASSERT_TRUE(waitFor([] { return QApplication::activePopupWidget() == nullptr; }, 3000));
    EXPECT_TRUE(controller->isPanelVisible());

    // The panel has the keys again: Right moves the selection, a letter goes
    // to the search field, not to the window behind.
    ASSERT_TRUE(xdotool({"key", "Right"}));
    EXPECT_TRUE(waitFor([&] { return model->selectedIndex() == 1; }, 3000));
    EXPECT_EQ(X11KeyboardFocus::grabWindow(), controller->panel()->winId());

    // The same after the header's menu and the temporary tab's menu, each
    // opened by the pointer and closed with Escape.
    auto* menuButton = controller->panel()->findChild<HeaderMenuButton*>();
    ASSERT_NE(menuButton, nullptr);
    GroupTab* temporaryTab = nullptr;
    for (GroupTab* tab : controller->panel()->findChildren<GroupTab*>()) {
        if (tab->isTemporaryTab() && tab->isVisible()) temporaryTab = tab;
    }
    ASSERT_NE(temporaryTab, nullptr);
    struct PopUp {
        const char* name;
        QWidget* widget;
        int button;
    };
    qint64 selected = 1;
    for (const PopUp& popUp :
         {PopUp{"header menu", menuButton, 1}, PopUp{"tab menu", temporaryTab, 3}}) {
        SCOPED_TRACE(popUp.name);
        const QPoint centre = popUp.widget->mapToGlobal(popUp.widget->rect().center());
        ASSERT_TRUE(xdotoolClick(centre, popUp.button));
        ASSERT_TRUE(waitFor([] { return QApplication::activePopupWidget() != nullptr; }, 3000));
        // Without a compositor the pop-over is cut to its rounded card: its
        // shadow margin and the card's corners show what lies beneath.
        auto* popover = qobject_cast<TabPopover*>(QApplication::activePopupWidget());
        ASSERT_NE(popover, nullptr);
        const QRegion outline = popover->mask();
        EXPECT_FALSE(outline.isEmpty());
        EXPECT_TRUE(outline.contains(popover->rect().center()));
        EXPECT_FALSE(outline.contains(QPoint(2, 2)));
        EXPECT_FALSE(outline.contains(QPoint(11, 11)));
        ASSERT_TRUE(xdotool({"key", "Escape"}));
        ASSERT_TRUE(waitFor([] { return QApplication::activePopupWidget() == nullptr; }, 3000));
        ASSERT_TRUE(controller->isPanelVisible());
        ASSERT_TRUE(xdotool({"key", "Right"}));
        EXPECT_TRUE(waitFor([&] { return model->selectedIndex() == selected + 1; }, 3000));
        selected = model->selectedIndex();
        EXPECT_EQ(X11KeyboardFocus::grabWindow(), controller->panel()->winId());
    }

    ASSERT_TRUE(xdotool({"key", "Return"}));
    const int line = peer.waitForLine("key v ", 3000);
    ASSERT_GE(line, 0) << peer.lines().join(" | ").toStdString();
    EXPECT_TRUE(isPlainControlV(peer.lines()[line]));
    EXPECT_EQ(countKeys(peer.lines(), "Right"), 0);
    EXPECT_EQ(countKeys(peer.lines(), "Return"), 0);
    EXPECT_EQ(log->filter("write "), QStringList{"write " + cards[selected].id});
    EXPECT_EQ(x11Front->activeWindow(), peer.windowId());
}

TEST_F(StatusBarX11Test, AClickInTheWindowInFrontClosesThePanel) {
    makeX11Controller();
    FakeX11Peer peer;
    ASSERT_TRUE(peer.start(FakeX11Peer::Role::keyRecorder, "CorvantileFront"));
    ASSERT_TRUE(becomesActive(peer.windowId()));
    showWorkspace();

    // A click on the panel itself keeps it. The click's own events come
    // after the raw press that the panel's watcher judges.
    {
        EventsSeen seen;
        ASSERT_TRUE(xdotoolClick(controller->panel()->geometry().center(), 1));
        ASSERT_TRUE(waitFor([&] { return seen.pointerReleased; }, 3000));
        drainEvents();
    }
    ASSERT_TRUE(controller->isPanelVisible());

    // The window in front stays the active one: only the click tells.
    ASSERT_TRUE(xdotool(
        {"mousemove", "--window", QString::number(peer.windowId()), "5", "5", "click", "1"}));
    EXPECT_TRUE(panelGone());
    EXPECT_EQ(X11KeyboardFocus::grabWindow(), 0u);
    ASSERT_TRUE(xdotool({"key", "z"}));
    EXPECT_GE(peer.waitForLine("key z ", 3000), 0);
    EXPECT_EQ(searchField()->text(), "");
    EXPECT_EQ(x11Front->activeWindow(), peer.windowId());
}

TEST_F(StatusBarX11Test, EveryPressOfTheHotKeyTogglesThePanel) {
    makeX11Controller();
    FakeX11Peer peer;
    ASSERT_TRUE(peer.start(FakeX11Peer::Role::keyRecorder, "CorvantileFront"));
    ASSERT_TRUE(becomesActive(peer.windowId()));
    X11HotKeyGrabber grabber;
    ASSERT_TRUE(grabber.install());
    ASSERT_EQ(grabber.grab(XK_v, Qt::ControlModifier | Qt::ShiftModifier),
              X11HotKeyGrabber::GrabResult::grabbed);
    // What the program's hot-key trigger does with each press.
    QObject::connect(&grabber, &X11HotKeyGrabber::activated, controller.get(), [this] {
        if (controller->isPanelVisible()) {
            controller->closePanel();
        } else {
            controller->showPanel();
        }
    });
    // Pressed as a person presses: the panel reacts while the key is down,
    // so the release of a press that closes it goes to the window in front.
    const auto press = [] {
        return xdotool({"keydown", "ctrl", "shift", "v"}) &&
               xdotool({"keyup", "v", "shift", "ctrl"});
    };
    const auto pressHeld = [&](auto reached) {
        if (!xdotool({"keydown", "ctrl", "shift", "v"})) return false;
        const bool ok = waitFor(reached, 3000);
        return xdotool({"keyup", "v", "shift", "ctrl"}) && ok;
    };
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(pressHeld([&] { return controller->isPanelVisible(); }));
        ASSERT_TRUE(slideEnded());
        ASSERT_TRUE(pressHeld([&] { return X11KeyboardFocus::grabWindow() == 0; }));
        // The next press follows at once: the release of the press that
        // closed the panel went to the window in front, and must not make
        // the next press look like the key held down.
        ASSERT_TRUE(panelGone());
    }
    ASSERT_TRUE(press());
    EXPECT_TRUE(waitFor([&] { return controller->isPanelVisible(); }, 3000));
}

// --- Keys from the server ---------------------------------------------------------------

TEST_F(StatusBarX11Test, KeysAreReadByTheirPlaceOnTheKeyboard) {
    makeX11Controller(12);
    FakeX11Peer peer;
    ASSERT_TRUE(peer.start(FakeX11Peer::Role::keyRecorder, "CorvantileFront"));
    // The window manager names the new window active some time after it has
    // the focus; named after the panel opened, it would count as another
    // window activated and close the panel.
    ASSERT_TRUE(becomesActive(peer.windowId()));
    showWorkspace();
    ASSERT_EQ(X11KeyboardFocus::grabWindow(), controller->panel()->winId());

    ASSERT_TRUE(xdotool({"key", "Right", "Right"}));
    EXPECT_TRUE(waitFor([&] { return model->selectedIndex() == 2; }));
    // The digit is read from the key, not from the text it types.
    ASSERT_TRUE(xdotool({"key", "ctrl+5"}));
    EXPECT_TRUE(waitFor([&] { return !log->filter("write ").isEmpty(); }));
    EXPECT_EQ(model->selectedIndex(), 4);
    EXPECT_EQ(log->filter("write "), QStringList{"write " + cards[4].id});
    EXPECT_GE(peer.waitForLine("key v ", 3000), 0);
}

TEST_F(StatusBarX11Test, ModifierHoldsFollowTheServersState) {
    // The holds' delay runs on the manual clock: each key is waited for as
    // the server delivers it, then the delay passes.
    makeX11Controller(5, clock);
    showWorkspace();
    EventsSeen seen;
    const auto arrived = [&](const QStringList& xdotoolArguments, Qt::Key key) {
        seen.keyPresses.clear();
        return xdotool(xdotoolArguments) &&
               waitFor([&] { return seen.keyPresses.contains(key); }, 3000);
    };
    ASSERT_TRUE(arrived({"keydown", "ctrl"}, Qt::Key_Control));
    clock.advance(PanelKeyMonitor::holdDelayMs);
    EXPECT_TRUE(model->isCommandHeld());
    ASSERT_TRUE(arrived({"keydown", "shift"}, Qt::Key_Shift));
    EXPECT_FALSE(model->isCommandHeld());
    // Ctrl+Shift are the hot key's modifiers.
    clock.advance(PanelKeyMonitor::holdDelayMs);
    EXPECT_TRUE(model->isPreviewModifierHeld());
    ASSERT_TRUE(xdotool({"keyup", "shift", "ctrl"}));
    EXPECT_TRUE(waitFor([&] { return !model->isPreviewModifierHeld(); }, 2000));

    // Caps Lock locked: Ctrl alone is no longer exactly Ctrl.
    ASSERT_TRUE(arrived({"key", "Caps_Lock"}, Qt::Key_CapsLock));
    ASSERT_TRUE(arrived({"keydown", "ctrl"}, Qt::Key_Control));
    clock.advance(10 * PanelKeyMonitor::holdDelayMs);
    EXPECT_FALSE(model->isCommandHeld());
    ASSERT_TRUE(xdotool({"keyup", "ctrl"}));
    ASSERT_TRUE(xdotool({"key", "Caps_Lock"}));
}

TEST_F(StatusBarX11Test, TheHotKeyStillWorksWhileThePanelHoldsTheKeyboard) {
    makeX11Controller();
    X11HotKeyGrabber grabber;
    ASSERT_TRUE(grabber.install());
    ASSERT_EQ(grabber.grab(XK_v, Qt::ControlModifier | Qt::ShiftModifier),
              X11HotKeyGrabber::GrabResult::grabbed);
    QSignalSpy activated(&grabber, &X11HotKeyGrabber::activated);
    showWorkspace();

    ASSERT_TRUE(xdotool({"key", "ctrl+shift+v"}));
    EXPECT_TRUE(waitFor([&] { return activated.count() == 1; }, 3000));
    // A key typed next reaches the field after anything the chord set off.
    ASSERT_TRUE(xdotool({"key", "z"}));
    ASSERT_TRUE(waitFor([&] { return !searchField()->text().isEmpty(); }, 3000));
    EXPECT_EQ(activated.count(), 1);
    EXPECT_EQ(searchField()->text(), "z");
    EXPECT_TRUE(log->filter("write ").isEmpty());
}

}  // namespace
}  // namespace corvantile::test
