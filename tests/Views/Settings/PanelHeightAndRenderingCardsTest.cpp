// The panel-height card (slider, preview, reset) and the rendering card
// (the user default and the restart question).
#include "Views/Settings/PanelHeightCard.h"
#include "Views/Settings/RenderingCard.h"
#include "Views/Settings/SettingsControlDriving.h"
#include "Views/Settings/SettingsResetButton.h"
#include "Views/Settings/SettingsSwitch.h"
#include "Views/Settings/SettingsViewTestSupport.h"

#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>

using namespace corvantile;
using namespace corvantile::test;

namespace {

// The fixture reaches the panel-height card (object name appearanceCard) and the rendering card in
// the shown view.
class PanelHeightAndRenderingCardsTest : public SettingsViewFixture {
protected:
    PanelHeightCard& heightCard() { return card<PanelHeightCard>("appearanceCard"); }
    RenderingCard& renderingCard() { return card<RenderingCard>("renderingCard"); }
};

// From 360, each arrow key moves one step of 10 and writes panel_height. End and Home reach 560
// and 300, and an arrow past either end changes nothing.
TEST_F(PanelHeightAndRenderingCardsTest, TheSliderStepsByTenBetweenItsEnds) {
    CorvantileAppModel& m = makeModel();
    showView(m);
    QSlider& slider = *heightCard().slider();
    EXPECT_EQ(heightCard().heightText()->text(), QStringLiteral("360 pt"));
    slider.setFocus();

    QTest::keyClick(&slider, Qt::Key_Right);
    EXPECT_EQ(m.panelHeight(), 370);
    EXPECT_EQ(row("panel_height"), QStringLiteral("370"));
    EXPECT_EQ(heightCard().heightText()->text(), QStringLiteral("370 pt"));
    QTest::keyClick(&slider, Qt::Key_Left);
    QTest::keyClick(&slider, Qt::Key_Left);
    EXPECT_EQ(m.panelHeight(), 350);

    QTest::keyClick(&slider, Qt::Key_End);
    QTest::keyClick(&slider, Qt::Key_Right);
    EXPECT_EQ(m.panelHeight(), 560);
    QTest::keyClick(&slider, Qt::Key_Home);
    QTest::keyClick(&slider, Qt::Key_Left);
    EXPECT_EQ(m.panelHeight(), 300);
    EXPECT_EQ(heightCard().heightText()->text(), QStringLiteral("300 pt"));

    EXPECT_EQ(heightCard().resetButton()->text(), QStringLiteral("恢复默认（360 pt）"));
    click(heightCard().resetButton());
    EXPECT_EQ(m.panelHeight(), 360);
    EXPECT_EQ(row("panel_height"), QStringLiteral("360"));
    // The slider holds the height divided by step, so the value times step gives back 360.
    EXPECT_EQ(slider.value() * PanelHeightCard::step, 360);
}

TEST_F(PanelHeightAndRenderingCardsTest, ADragShowsThePreviewAndLettingGoHidesIt) {
    CorvantileAppModel& m = makeModel();
    QStringList calls;
    // The callbacks record their order, so the test sees show, each height change and hide.
    m.requestShowPanelPreview = [&] { calls << QStringLiteral("show"); };
    m.requestHidePanelPreview = [&] { calls << QStringLiteral("hide"); };
    m.onPanelHeightChanged = [&](double height) { calls << QString::number(height); };
    showView(m);
    QSlider& slider = *heightCard().slider();

    // The drag runs past the slider's end, so the height stops at 560. It is bracketed by show
    // first and hide last.
    dragSliderPastItsEnd(slider);
    ASSERT_GE(calls.size(), 3);
    EXPECT_EQ(calls.first(), QStringLiteral("show"));
    EXPECT_EQ(calls.last(), QStringLiteral("hide"));
    EXPECT_TRUE(calls.contains(QStringLiteral("560")));
    EXPECT_EQ(m.panelHeight(), 560);

    // The reset resizes without a preview.
    calls.clear();
    // The reset reports one height change to 360 with no show or hide.
    click(heightCard().resetButton());
    EXPECT_EQ(calls, QStringList{"360"});
}

// Each toggle writes the GPU default and opens a window-modal restart question on the view's
// window. Only answering "立即重启" restarts, and the box is gone after any answer.
TEST_F(PanelHeightAndRenderingCardsTest, EachRenderingChangeIsWrittenAndAsksForARestart) {
    CorvantileAppModel& m = makeModel();
    showView(m);
    SettingsToggleRow& toggle = *renderingCard().toggleRow();
    // With no stored default, the toggle reads as on.
    EXPECT_TRUE(toggle.isOn()) << "on while the default is absent";

    struct Step {
        bool expectOn;
        QString answer;
        int restarts;
    };
    for (const Step& step :
         {Step{false, QStringLiteral("稍后重启"), 0}, Step{true, QStringLiteral("稍后重启"), 0},
          Step{false, QStringLiteral("立即重启"), 1}}) {
        SCOPED_TRACE(qPrintable(step.answer));
        click(toggle.toggle());
        EXPECT_EQ(toggle.isOn(), step.expectOn);
        EXPECT_EQ(CorvantileAppModel::gpuRenderingEnabled(*defaults), step.expectOn);
        QMessageBox* box = renderingCard().restartQuestion();
        ASSERT_NE(box, nullptr);
        EXPECT_TRUE(box->isVisible());
        EXPECT_EQ(box->windowModality(), Qt::WindowModal);
        EXPECT_EQ(box->parentWidget(), view->window());
        EXPECT_EQ(box->text(), QStringLiteral("需要重启应用"));
        EXPECT_EQ(box->informativeText(),
                  QStringLiteral("GPU 渲染设置已更改，需要重启应用才能生效。"));
        QAbstractButton* answer = nullptr;
        // The button is chosen by its text, so each step answers later or now.
        for (QAbstractButton* button : box->buttons())
            if (button->text() == step.answer) answer = button;
        ASSERT_NE(answer, nullptr);
        answer->click();
        drainEvents();
        // The fixture's restart count rises only in the last step, the one that answers to restart
        // now.
        EXPECT_EQ(restarts, step.restarts);
        EXPECT_EQ(renderingCard().restartQuestion(), nullptr);
    }
}

}  // namespace
