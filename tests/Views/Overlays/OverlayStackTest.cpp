/*
 * Tests OverlayStack, which lays numbered rows of slot widgets over an area widget. A row's slot
 * is shown only while its row is shown, fills the area, lies above the slots of earlier rows and
 * lets clicks through while it holds no content. The panel's stack from makePanelOverlayStack
 * turns app-model properties into shown rows, so these tests set the model and then read the
 * stack. A stack built by hand checks the shownChanged signal and slot names. Other tests compare
 * row counts, fade times and click-through for the panel's and the settings view's stacks, and
 * check the add-group sheet container's pixels.
 */
#include "Views/Overlays/OverlayStack.h"

#include "AppModel/AppModelTestSupport.h"
#include "Views/Overlays/AddGroupSheetContainer.h"
#include "Views/Overlays/PanelOverlayRow.h"
#include "Views/Settings/SettingsOverlaySlot.h"
#include "Views/Settings/SettingsViewTestSupport.h"
#include "support/Screenshots.h"

#include <QLabel>
#include <QSignalSpy>

using namespace corvantile;
using namespace corvantile::test;

namespace {

// The panel's stack, which follows the app model by itself.
class PanelOverlayStackTest : public AppModelFixture {
protected:
    void SetUp() override {
        AppModelFixture::SetUp();
        makeModel();
        area.resize(600, 300);
        // Children of the area made before the stack lie beneath it.
        beneath = new QLabel(QStringLiteral("cards"), &area);
        beneath->setGeometry(area.rect());
        // Built after the label, so every slot comes later in area.children() than the label.
        stack = makePanelOverlayStack(*model, area);
    }
    void TearDown() override {
        // Reset before the base teardown, so the stack is destroyed while the model it follows
        // still exists.
        stack.reset();
        AppModelFixture::TearDown();
    }

    // Qt paints a later sibling above an earlier one, so a larger index means higher in the stack.
    // indexOf gives -1 for a widget that is not a child of the area.
    int stackingIndex(QWidget* widget) const { return int(area.children().indexOf(widget)); }

    ClipboardItem someItem() { return textItem(QStringLiteral("secret")); }

    InstantAnimations instant;
    QWidget area;
    QLabel* beneath = nullptr;
    std::unique_ptr<OverlayStack> stack;
};

// Each row has a setter that turns its model property on or off. Every row must start hidden, show
// alone while its property is on with its slot filling the area, and hide its slot again once the
// property is off.
TEST_F(PanelOverlayStackTest, EachRowShowsExactlyWhileItsPropertyHolds) {
    struct Row {
        PanelOverlayRow row;
        std::function<void(bool)> set;
    };
    const ClipboardItem item = someItem();
    CorvantileAppModel& m = *model;
    const Row rows[] = {
        {PanelOverlayRow::toast,
         [&](bool on) {
             // The toast has no off setter, so it is turned off by time: a showToast with 2 ends
             // once the fixture clock moves on 2000 ms.
             on ? m.showToast(QStringLiteral("已复制到剪贴板"), 2) : clock.advance(2000);
         }},
        {PanelOverlayRow::deleteConfirm,
         [&](bool on) {
             // Any engaged optional shows the delete confirmation, here one holding an empty
             // QString; nullopt hides it.
             m.setPendingDeleteId(on ? std::optional<QString>(QString()) : std::nullopt);
         }},
        {PanelOverlayRow::clearTemporaryConfirm, [&](bool on) { m.setPendingClearTemporary(on); }},
        {PanelOverlayRow::clearTemporaryPassword,
         [&](bool on) { m.setPendingClearTemporaryNeedsPassword(on); }},
        {PanelOverlayRow::clearTemporaryProgress, [&](bool on) { m.setIsClearingTemporary(on); }},
        {PanelOverlayRow::addGroupSheet, [&](bool on) { m.setShowAddGroupSheet(on); }},
        {PanelOverlayRow::tempRevealPassword,
         [&](bool on) { m.setPendingTempRevealItem(on ? std::optional(item) : std::nullopt); }},
        {PanelOverlayRow::pastePassword,
         [&](bool on) { m.setPendingPasswordPasteItem(on ? std::optional(item) : std::nullopt); }},
        {PanelOverlayRow::deletePassword,
         [&](bool on) { m.setPendingPasswordDeleteItem(on ? std::optional(item) : std::nullopt); }},
        {PanelOverlayRow::editPassword,
         [&](bool on) { m.setPendingPasswordEditItem(on ? std::optional(item) : std::nullopt); }},
        {PanelOverlayRow::visibilityPassword,
         [&](bool on) {
             m.setPendingPasswordVisibilityItem(on ? std::optional(item) : std::nullopt);
         }},
    };
    // Rows are checked in turn, so each off setter must fully hide its row or the next row's first
    // check fails.
    for (const Row& r : rows) {
        SCOPED_TRACE(int(r.row));
        EXPECT_FALSE(stack->isShown(r.row));
        r.set(true);
        EXPECT_TRUE(stack->isShown(r.row));
        EXPECT_FALSE(stack->slot(r.row)->isHidden());
        EXPECT_EQ(stack->slot(r.row)->geometry(), area.rect());
        for (const Row& other : rows) {
            if (other.row != r.row) {
                EXPECT_FALSE(stack->isShown(other.row));
            }
        }
        r.set(false);
        EXPECT_FALSE(stack->isShown(r.row));
        EXPECT_TRUE(stack->slot(r.row)->isHidden());
    }
    // The toast fades in 200 ms and the other panel rows in 180 ms, matching the table in the
    // windows test below.
    EXPECT_EQ(stack->fadeDurationMs(PanelOverlayRow::toast), 200);
    EXPECT_EQ(stack->fadeDurationMs(PanelOverlayRow::deletePassword), 180);
}

// Three rows are shown at once. Their slots stack in row order above the label, and the topmost
// slot that has content gets the click.
TEST_F(PanelOverlayStackTest, LaterRowsLieAboveEarlierOnesAndAboveTheArea) {
    model->showToast(QStringLiteral("已复制到剪贴板"), 2);
    model->setPendingDeleteId(QStringLiteral("item"));
    model->setPendingPasswordDeleteItem(someItem());
    QWidget* toast = stack->slot(PanelOverlayRow::toast);
    QWidget* confirm = stack->slot(PanelOverlayRow::deleteConfirm);
    QWidget* prompt = stack->slot(PanelOverlayRow::deletePassword);
    EXPECT_LT(stackingIndex(beneath), stackingIndex(toast));
    EXPECT_LT(stackingIndex(toast), stackingIndex(confirm));
    EXPECT_LT(stackingIndex(confirm), stackingIndex(prompt));

    // With contents in place the prompt is what a click in the middle hits.
    stack->setContent(PanelOverlayRow::deleteConfirm, new QLabel(QStringLiteral("confirm")));
    auto* promptContent = new QLabel(QStringLiteral("prompt"));
    stack->setContent(PanelOverlayRow::deletePassword, promptContent);
    area.show();
    // childAt returns the topmost visible child at the centre. The delete-password slot lies above
    // the confirm slot, so its label is hit rather than the confirm label underneath.
    EXPECT_EQ(area.childAt(300, 150), promptContent);
}

// A slot lets mouse events through while it is empty. The toast's slot still lets them through
// after it gets content, so the toast never blocks the cards underneath.
TEST_F(PanelOverlayStackTest, EmptySlotsAndTheToastLetClicksThrough) {
    using R = PanelOverlayRow;
    EXPECT_TRUE(stack->slot(R::deleteConfirm)->testAttribute(Qt::WA_TransparentForMouseEvents));
    stack->setContent(R::deleteConfirm, new QLabel);
    EXPECT_FALSE(stack->slot(R::deleteConfirm)->testAttribute(Qt::WA_TransparentForMouseEvents));
    stack->setContent(R::toast, new QLabel);
    EXPECT_TRUE(stack->slot(R::toast)->testAttribute(Qt::WA_TransparentForMouseEvents));
    // Replacing a content deletes the old one.
    QPointer<QWidget> old = stack->content(R::deleteConfirm);
    // Setting nullptr clears the row. The old content is deleted, so the QPointer becomes null,
    // and the empty slot lets clicks through again.
    stack->setContent(R::deleteConfirm, nullptr);
    EXPECT_TRUE(old.isNull());
    EXPECT_TRUE(stack->slot(R::deleteConfirm)->testAttribute(Qt::WA_TransparentForMouseEvents));
}

TEST_F(PanelOverlayStackTest, SlotsFollowTheAreaSize) {
    // The area is shown before the resize, and the shown slot then takes the new 800×400 rect.
    area.show();
    model->setShowAddGroupSheet(true);
    area.resize(800, 400);
    EXPECT_EQ(stack->slot(PanelOverlayRow::addGroupSheet)->geometry(), QRect(0, 0, 800, 400));
}

// Rows are numbered from 1, so the two table entries become rows 1 and 2, each with a fade time
// and a flag.
TEST(OverlayStack, AChangeOfARowIsAnnouncedOnceAndAHiddenRowHidesItsSlot) {
    InstantAnimations instant;
    QWidget area;
    area.resize(400, 200);
    // Each slot's object name is the given prefix followed by its row number, so row 2 becomes
    // "row2".
    OverlayStack stack(area, QStringLiteral("row"), {{180, false}, {200, true}});
    QSignalSpy changes(&stack, &OverlayStack::shownChanged);
    stack.setShown(OverlayRowIndex(2), true);
    // Setting the same state again emits nothing, so the count stays at 1.
    stack.setShown(OverlayRowIndex(2), true);
    ASSERT_EQ(changes.count(), 1);
    EXPECT_EQ(changes.at(0).at(0).toInt(), 2);
    EXPECT_TRUE(changes.at(0).at(1).toBool());
    EXPECT_EQ(stack.slot(OverlayRowIndex(2))->objectName(), QStringLiteral("row2"));
    EXPECT_FALSE(stack.slot(OverlayRowIndex(2))->isHidden());
    EXPECT_TRUE(stack.slot(OverlayRowIndex(1))->isHidden());
    // Hiding the row emits a second time and hides the slot.
    stack.setShown(OverlayRowIndex(2), false);
    EXPECT_EQ(changes.count(), 2);
    EXPECT_TRUE(stack.slot(OverlayRowIndex(2))->isHidden());
}

// Both windows' stacks: how many rows each has, how long each row fades and
// which rows let clicks through even with content in place.
class OverlayStackWindowsTest : public SettingsViewFixture {};

// The panel has 11 rows. Row 1, the toast, fades in 200 ms and lets clicks through even with
// content. Every other panel row, and all 7 settings rows, fade in 180 ms and block clicks once
// filled.
TEST_F(OverlayStackWindowsTest, EachWindowsRowsFadeAndPassClicksAsItsOverlaysNeed) {
    CorvantileAppModel& m = makeModel();
    QWidget panelArea;
    panelArea.resize(600, 300);
    const std::unique_ptr<OverlayStack> panel = makePanelOverlayStack(m, panelArea);
    SettingsView& settings = showView(m);

    struct Case {
        const char* window;
        OverlayStack* stack;
        std::vector<int> fades;
        std::vector<bool> passesClicksWithContent;
    };
    // Index n − 1 holds row n, so panelFades[0] is the toast's row.
    std::vector<int> panelFades(11, 180);
    panelFades[0] = 200;
    std::vector<bool> panelPasses(11, false);
    panelPasses[0] = true;
    const Case cases[] = {
        {"panel", panel.get(), panelFades, panelPasses},
        {"settings", &settings.overlays(), std::vector<int>(7, 180), std::vector<bool>(7, false)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.window);
        ASSERT_EQ(c.stack->rowCount(), int(c.fades.size()));
        for (int n = 1; n <= c.stack->rowCount(); ++n) {
            SCOPED_TRACE(n);
            const OverlayRowIndex row(n);
            EXPECT_EQ(c.stack->fadeDurationMs(row), c.fades[size_t(n - 1)]);
            // Content already in place is kept. An empty row gets a QLabel, so the attribute reads
            // as it does with content.
            if (!c.stack->content(row)) c.stack->setContent(row, new QLabel);
            EXPECT_EQ(c.stack->slot(row)->testAttribute(Qt::WA_TransparentForMouseEvents),
                      c.passesClicksWithContent[size_t(n - 1)]);
        }
    }
    // The settings stack's named slot retentionShorten is row 7, its last row.
    EXPECT_EQ(settings.overlays().slot(SettingsOverlaySlot::retentionShorten),
              settings.overlays().slot(OverlayRowIndex(7)));
}

TEST(AddGroupSheetContainer, DimsTheAreaAndCentresTheSheetOnItsCard) {
    AddGroupSheetContainer container;
    container.resize(600, 300);
    auto* sheet = new QWidget;
    sheet->setFixedSize(300, 160);
    container.setSheet(sheet);
    // The sheet is centred in the container: x = (600 − 300) / 2 = 150 and y = (300 − 160) / 2 =
    // 70.
    EXPECT_EQ(container.cardRect(), QRect(150, 70, 300, 160));
    const QImage image = renderOnTransparency(container);
    saveScreenshot(image, QStringLiteral("add-group-sheet-container"));
    // Backdrop: black at 0.45 far from the card.
    const QColor backdrop = pixelAt(image, {5, 5});
    // Masking off alpha leaves the RGB channels, and 0 means the backdrop is black. Its alpha is
    // checked on the next line.
    EXPECT_EQ(backdrop.rgb() & 0xFFFFFF, 0u);
    EXPECT_NEAR(backdrop.alphaF(), 0.45, 0.01);
    // Below the card its shadow deepens the backdrop.
    EXPECT_GT(pixelAt(image, {300, 236}).alphaF(), 0.5);
    // The card in the window colour.
    const QColor card = pixelAt(image, {300, 150});
    // The card's centre is almost fully opaque, so the backdrop does not show through the card.
    EXPECT_NEAR(card.alphaF(), 1.0, 0.02);
}

}  // namespace
