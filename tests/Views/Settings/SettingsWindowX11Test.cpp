// The settings window on a real X server: the hot-key card with the real
// grabber (presses made with xdotool, a combination held by another client),
// and screenshots of each card and of the retention confirmation in the
// light and dark palettes.
#include "Platform/X11HotKeyGrabber.h"
#include "Services/GlobalHotKeyRegistrar.h"
#include "Views/Settings/CardMenuShortcutCard.h"
#include "Views/Settings/GeneralSettingsCard.h"
#include "Views/Settings/GlobalHotKeyCard.h"
#include "Views/Settings/GroupSwitchShortcutCard.h"
#include "Views/Settings/KeyPopupButton.h"
#include "Views/Settings/PanelHeightCard.h"
#include "Views/Settings/RenderingCard.h"
#include "Views/Settings/RetentionLevelControl.h"
#include "Views/Settings/RetentionShortenConfirmOverlay.h"
#include "Views/Settings/SettingsSwitch.h"
#include "Views/Settings/SettingsViewTestSupport.h"
#include "Views/Style/Color.h"
#include "Views/Style/FusionAppearance.h"

#include <QMenu>
#include <QProcess>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QTest>

// Last: Xlib's macros would clash with the headers above.
#include "Views/Settings/SettingsControlDriving.h"
#include "support/OtherX11Client.h"

#include <X11/keysym.h>

using namespace corvantile;
using namespace corvantile::test;
using Shortcut = GlobalHotKeyManager::Shortcut;

namespace {

constexpr Shortcut kCtrlShiftM{46, 0x300};  // the sentinel

class SettingsWindowX11Test : public SettingsViewFixture {
protected:
    void SetUp() override {
        SettingsViewFixture::SetUp();
        if (!X11HotKeyGrabber::isX11()) GTEST_SKIP() << "needs an X server";
    }

    void TearDown() override {
        QApplication::setPalette(FusionAppearance::lightPalette());
        SettingsViewFixture::TearDown();
    }

    // Presses `chord`, then the sentinel, and waits for the sentinel: every
    // press before it has been delivered.
    void pressThenFlush(const QString& chord) {
        const int before = sentinelPresses;
        ASSERT_EQ(QProcess::execute("xdotool", {"key", chord, "ctrl+shift+m"}), 0);
        ASSERT_TRUE(QTest::qWaitFor([&] { return sentinelPresses == before + 1; }, 5000));
    }

    static void pick(KeyPopupButton& button, const QString& label) { pickMenuEntry(button, label); }

    GlobalHotKeyRegistrar sentinel;
    GlobalHotKeyRegistrar registrar;
    int presses = 0;
    int sentinelPresses = 0;
};

TEST_F(SettingsWindowX11Test, TheHotKeyCardRegistersTheChosenKeyAndReportsATakenOne) {
    sentinel.onHotKeyPressed = [this] { ++sentinelPresses; };
    sentinel.registerAtLaunch(kCtrlShiftM);
    registrar.onHotKeyPressed = [this] { ++presses; };
    CorvantileAppModel& m = makeModel();
    registrar.registerAtLaunch(m.globalShortcut());
    m.onGlobalShortcutChangeRequested = registrar.changeHandler();
    showView(m);
    GlobalHotKeyCard& c = card<GlobalHotKeyCard>("shortcutCard");

    pick(*c.keyButton(), QStringLiteral("a"));
    EXPECT_EQ(row("hotkey_global"), QStringLiteral(R"({"keyCode":0,"modifiers":768})"));
    pressThenFlush("ctrl+shift+a");
    EXPECT_EQ(presses, 1);

    OtherX11Client other;
    ASSERT_TRUE(other.grab(XK_b));
    pick(*c.keyButton(), QStringLiteral("b"));
    EXPECT_TRUE(c.errorRow()->isVisibleTo(&c));
    EXPECT_EQ(c.errorText()->text(), QStringLiteral("Could not use Ctrl+Shift+B."));
    EXPECT_EQ(c.keyButton()->text(), QStringLiteral("a"));
    EXPECT_FALSE(saveScreenshot(*c.parentWidget(), QStringLiteral("settings-hotkey-refused-light"))
                     .isEmpty());
    pressThenFlush("ctrl+shift+a");
    EXPECT_EQ(presses, 2) << "the old key still works";

    pick(*c.keyButton(), QStringLiteral("n"));
    EXPECT_FALSE(c.errorRow()->isVisibleTo(&c));
    pressThenFlush("ctrl+shift+n");
    EXPECT_EQ(presses, 3);

    // Neither a bare key nor Shift alone: turning off Ctrl would leave
    // Shift, so it is refused, and "n" and a capital "N" stay free for every
    // other program.
    click(c.modifierRows()[0]->toggle());
    EXPECT_EQ(m.globalShortcut(), (Shortcut{45, 0x300}));
    pressThenFlush("shift+n");
    pressThenFlush("n");
    EXPECT_EQ(presses, 3);
}

// Each card and the retention confirmation, light and dark, as a reviewer
// sees them; the window's own background behind them.
TEST_F(SettingsWindowX11Test, ScreenshotsOfEachCardAndTheRetentionConfirmation) {
    seedItems(4, temp(), userA, QStringLiteral("old"));
    clock.advance(5LL * 24 * 60 * 60 * 1000);
    for (const bool dark : {false, true}) {
        const QString suffix = dark ? QStringLiteral("-dark") : QStringLiteral("-light");
        QApplication::setPalette(dark ? FusionAppearance::darkPalette()
                                      : FusionAppearance::lightPalette());
        CorvantileAppModel& m = makeModel();
        m.applyGlobalShortcut({0, 0x300});
        SettingsView& v = showView(m, true, {480, 1000});
        ASSERT_TRUE(waitForCount(card<GeneralSettingsCard>("generalCard")));
        const QList<std::pair<SettingsEntry, QString>> cards{
            {SettingsEntry::generalCard, "settings-general"},
            {SettingsEntry::appearanceCard, "settings-panel-height"},
            {SettingsEntry::renderingCard, "settings-rendering"},
            {SettingsEntry::shortcutCard, "settings-hotkey"},
            {SettingsEntry::cardMenuShortcutCard, "settings-card-menu"},
            {SettingsEntry::groupSwitchShortcutCard, "settings-group-switch"}};
        for (const auto& [entry, name] : cards) {
            QWidget* cardWidget = v.entry(entry);
            v.scrollArea()->ensureWidgetVisible(cardWidget, 0, 12);
            drainEvents();
            const QRect frame(cardWidget->mapTo(&v, QPoint()), cardWidget->size());
            const QImage whole = grabImage(v);
            const qreal ratio = whole.devicePixelRatio();
            const QImage part = whole.copy(
                QRect(frame.topLeft() * ratio, frame.size() * ratio).adjusted(-8, -8, 8, 8));
            EXPECT_FALSE(saveScreenshot(part, name + suffix).isEmpty());
        }
        v.scrollArea()->ensureWidgetVisible(v.entry(SettingsEntry::generalCard), 0, 24);
        drainEvents();
        EXPECT_FALSE(saveScreenshot(v, QStringLiteral("settings-window") + suffix).isEmpty());

        // The accent of the live text beside the slider.
        QLabel* live = v.findChild<QLabel*>(QStringLiteral("retentionLiveText"));
        ASSERT_NE(live, nullptr);
        const QImage liveImage = grabImage(*live);
        int accent = 0;
        for (int x = 0; x < live->width(); ++x)
            for (int y = 0; y < live->height(); ++y) {
                const QColor c = pixelAt(liveImage, QPoint(x, y));
                if (c.blue() > c.red() + 80) ++accent;
            }
        EXPECT_GT(accent, 5);

        // The confirmation over a smaller window.
        v.resize(480, 700);
        RetentionLevelControl& retention =
            *card<GeneralSettingsCard>("generalCard").retentionControl();
        retention.slider()->setValue(2);
        clock.advance(RetentionLevelControl::commitDelayMs);
        drainEvents();
        ASSERT_TRUE(m.pendingRetentionShorten());
        EXPECT_FALSE(
            saveScreenshot(v, QStringLiteral("settings-retention-confirm") + suffix).isEmpty());
        // The dim layer: black at 45 % over the window.
        const QImage shot = grabImage(v);
        const QColor dim = pixelAt(shot, QPoint(3, 3));
        EXPECT_LT(dim.lightness(), Color::windowBackground().lightness() * 0.6 + 4);
        view->cancelRetentionShorten();
        view.reset();
    }
}

// A real wheel from the X server over the sliders: the column scrolls and
// no setting changes, also once a click gave the slider the keyboard focus.
TEST_F(SettingsWindowX11Test, AWheelOverASliderScrollsTheColumnWhetherFocusedOrNot) {
    CorvantileAppModel& m = makeModel();
    SettingsView& v = showView(m, true, {480, 600});
    v.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&v));
    QSlider& retention = *card<GeneralSettingsCard>("generalCard").retentionControl()->slider();
    QSlider& height = *card<PanelHeightCard>("appearanceCard").slider();
    QScrollBar& column = *v.scrollArea()->verticalScrollBar();
    const auto pointAt = [&](QSlider& slider, QPoint local) {
        v.scrollArea()->ensureWidgetVisible(&slider, 0, 200);
        drainEvents();
        const QPoint at = slider.mapToGlobal(local);
        ASSERT_EQ(QProcess::execute(
                      "xdotool", {"mousemove", QString::number(at.x()), QString::number(at.y())}),
                  0);
    };
    // Three notches down with the pointer over the slider's middle, after
    // `click` (a real click on the handle) when set.
    const auto turnOver = [&](QSlider& slider, bool click) {
        if (click) {
            pointAt(slider, sliderHandle(slider).center());
            ASSERT_EQ(QProcess::execute("xdotool", {"click", "1"}), 0);
            ASSERT_TRUE(QTest::qWaitFor([&] { return slider.hasFocus(); }, 5000))
                << "the click gave the slider the focus";
        }
        pointAt(slider, slider.rect().center());
        const int before = column.value();
        ASSERT_LT(before, column.maximum());
        // Each notch scrolls the column by its wheel step: once all three
        // did, none went to a slider.
        const int notch = QApplication::wheelScrollLines() * column.singleStep();
        const int after = std::min(column.maximum(), before + 3 * notch);
        ASSERT_EQ(QProcess::execute("xdotool", {"click", "--repeat", "3", "--delay", "50", "5"}),
                  0);
        EXPECT_TRUE(QTest::qWaitFor([&] { return column.value() == after; }, 5000))
            << "the column scrolled " << column.value() - before << " of " << after - before;
        clock.advance(RetentionLevelControl::commitDelayMs);
        drainEvents();
    };
    for (const bool click : {false, true}) {
        SCOPED_TRACE(click ? "focused by a click" : "unfocused");
        v.scrollArea()->verticalScrollBar()->setValue(0);
        turnOver(retention, click);
        EXPECT_EQ(retention.value(), 9);
        turnOver(height, click);
        EXPECT_EQ(m.panelHeight(), 360);
        EXPECT_EQ(row("temporary_retention_level"), std::nullopt);
        EXPECT_EQ(row("panel_height"), std::nullopt);
        EXPECT_FALSE(m.pendingRetentionShorten());
    }
}

}  // namespace
