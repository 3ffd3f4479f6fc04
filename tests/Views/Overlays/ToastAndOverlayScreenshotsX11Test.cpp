// The toast and the overlays of both windows on a real X server with the
// desktop's CJK fonts: a short and a long message, the toast beneath a modal
// overlay and the window once the message is cleared, saved for a reviewer.
#include "Views/Panel/HistoryMenuView.h"
#include "Views/Panel/PanelContentView.h"
#include "Views/Panel/PanelViewTestSupport.h"
#include "Views/Settings/GeneralSettingsCard.h"
#include "Views/Settings/SettingsViewTestSupport.h"
#include "Views/Style/FusionAppearance.h"

using namespace corvantile;
using namespace corvantile::test;

namespace {

// The short message fits the toast; the long one does not fit the 420 px wide windows below.
const QString kShortMessage = QStringLiteral("已复制到剪贴板");
const QString kLongMessage = QStringLiteral(
    "同步失败: 网络不可用，请检查连接后重试。这条提示很长，"
    "窄窗口里的胶囊放不下它，只能截断末尾的文字");

// Saves the widget once every pending event has run.
template <typename Fixture>
class Shooting : public Fixture {
protected:
    // Running pending events first lets the model's changes reach the widgets. The shot's name is
    // reported if saveScreenshot returns an empty result.
    void shoot(QWidget& widget, const QString& name) {
        Fixture::drainEvents();
        EXPECT_FALSE(saveScreenshot(widget, name).isEmpty()) << name.toStdString();
    }
};

class PanelToastScreenshotsX11Test : public Shooting<PanelViewFixture> {};

// The panel at 1200×360 with six items. The long message is shot wide and at 420 px, then under
// the delete confirmation of the first visible item, and again after 2 s on the clock.
TEST_F(PanelToastScreenshotsX11Test, ShortLongBeneathTheDeleteConfirmationAndCleared) {
    modelWithItems(6);
    PanelContentView& panel = show(
        std::make_unique<PanelContentView>(*model, nullptr, nullptr, nullptr, viewEnvironment()),
        QSize(1200, 360));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    drainEvents();

    model->showToast(kShortMessage, 2);
    shoot(panel, QStringLiteral("toast-panel-short"));
    model->showToast(kLongMessage, 2);
    shoot(panel, QStringLiteral("toast-panel-long-wide"));
    panel.resize(420, 360);
    shoot(panel, QStringLiteral("toast-panel-long-narrow"));
    panel.resize(1200, 360);
    model->setPendingDeleteId(model->store().visibleItems().front().id);
    shoot(panel, QStringLiteral("toast-panel-beneath-delete-confirmation"));
    model->setPendingDeleteId(std::nullopt);
    clock.advance(2000);
    shoot(panel, QStringLiteral("toast-panel-cleared"));
}

class SettingsToastScreenshotsX11Test : public Shooting<SettingsViewFixture> {
protected:
    // The test sets the application-wide palette, so the light one is put back for the tests that
    // follow.
    void TearDown() override {
        QApplication::setPalette(FusionAppearance::lightPalette());
        Shooting<SettingsViewFixture>::TearDown();
    }
};

TEST_F(SettingsToastScreenshotsX11Test, ShortLongBeneathTheExportWarningAndCleared) {
    // Each pass builds a new model and view under one palette and adds its suffix to each shot's
    // name. view.reset() at the end lets the next pass show a new view.
    for (const bool dark : {false, true}) {
        const QString suffix = dark ? QStringLiteral("-dark") : QStringLiteral("-light");
        QApplication::setPalette(dark ? FusionAppearance::darkPalette()
                                      : FusionAppearance::lightPalette());
        CorvantileAppModel& m = makeModel();
        SettingsView& v = showView(m, true, {480, 700});
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&v));
        // Waits for the general settings card to exist before the first shot.
        ASSERT_TRUE(waitForCount(card<GeneralSettingsCard>("generalCard")));

        m.showToast(kShortMessage, 2);
        shoot(v, QStringLiteral("toast-settings-short") + suffix);
        m.showToast(kLongMessage, 2);
        shoot(v, QStringLiteral("toast-settings-long-wide") + suffix);
        v.resize(420, 700);
        shoot(v, QStringLiteral("toast-settings-long-narrow") + suffix);
        v.resize(480, 700);
        // The plain-text export warning is the modal overlay the toast is shot beneath.
        m.setExportPhase(ExportPhase::plaintextConfirm);
        shoot(v, QStringLiteral("toast-settings-beneath-export-warning") + suffix);
        m.setExportPhase(ExportPhase::idle);
        clock.advance(2000);
        shoot(v, QStringLiteral("toast-settings-cleared") + suffix);
        view.reset();
    }
}

}  // namespace
