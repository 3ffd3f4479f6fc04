// The text editor panel over a whole app model and a real store: its three
// modes, the bindings to the model's inputs, the empty-content warning and
// its 2-second reset, the live count, the open-field count and the title's
// delayed focus with its log line.
#include "Models/ClipboardGroup.h"
#include "Models/ContentType.h"
#include "Platform/SystemLog.h"
#include "Views/Card/CardFaceRules.h"
#include "Views/Editor/TextEditorPanelView.h"
#include "Views/Panel/PanelViewTestSupport.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>

#include <gtest/gtest.h>

using namespace corvantile;
using namespace corvantile::test;

namespace {

class TextEditorPanelViewTest : public PanelViewFixture {
protected:
    CorvantileAppModel& editorModel() {
        auto& m = modelWithItems(3);
        m.requestCloseEditor = [this] {
            ++closeRequests;
            showNewTextPanelAtClose = model->showNewTextPanel();
        };
        return m;
    }

    TextEditorPanelView& showEditor(QSize size = {420, 400}) {
        return show(std::make_unique<TextEditorPanelView>(*model, clock), size);
    }

    ClipboardItem imageItem() {
        ClipboardItem item = textItem(QStringLiteral("ignored"));
        item.contentType = ContentType::image;
        item.textContent.reset();
        item.sourceFileName = QStringLiteral("截图");
        return item;
    }

    int closeRequests = 0;
    std::optional<bool> showNewTextPanelAtClose;
};

TEST_F(TextEditorPanelViewTest, EachModeShowsItsTitleChipContentAndCount) {
    CorvantileAppModel& m = editorModel();
    const ClipboardGroup work = seedGroup(QStringLiteral("工作"), 1);
    m.store().loadGroups();
    const ClipboardItem text = m.store().visibleItems()[0];
    const struct {
        const char* name;
        std::function<void()> open;
        QString title;
        bool image;
    } cases[] = {
        {"new text", [&] { m.startNewText(); }, QStringLiteral("新增文本"), false},
        {"text edit", [&] { m.openEditOverlay(text); }, QStringLiteral("编辑文本"), false},
        {"image title", [&] { m.openEditOverlay(imageItem()); }, QStringLiteral("修改标题"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.open();
        TextEditorPanelView& view = showEditor();
        EXPECT_EQ(view.headerTitle().text(), c.title);
        EXPECT_EQ(view.isImageEdit(), c.image);
        EXPECT_EQ(view.groupChip().isVisible(), !c.image);
        EXPECT_EQ(view.contentSection().isVisible(), !c.image);
        EXPECT_EQ(view.countLabel().isVisible(), !c.image);
        EXPECT_TRUE(view.titleField().isVisible());
        EXPECT_EQ(view.confirmButton().cursor().shape(), Qt::PointingHandCursor);
        EXPECT_EQ(view.cancelButton().cursor().shape(), Qt::PointingHandCursor);
        view.cancelAction();
        views.clear();
    }
    EXPECT_FALSE(m.pendingEditItem());
    EXPECT_FALSE(m.showNewTextPanel());

    // The chip names the current group; an unknown one reads "临时".
    m.startNewText();
    TextEditorPanelView& view = showEditor();
    EXPECT_EQ(view.currentGroupName(), QStringLiteral("临时"));
    m.store().switchGroup(work.id);
    drainEvents();
    EXPECT_EQ(view.currentGroupName(), QStringLiteral("工作"));
    m.store().switchGroup(QStringLiteral("no-such-group"));
    drainEvents();
    EXPECT_EQ(view.currentGroupName(), QStringLiteral("临时"));
}

TEST_F(TextEditorPanelViewTest, FieldsFollowTheModeInputsBothWays) {
    CorvantileAppModel& m = editorModel();
    const ClipboardItem text = m.store().visibleItems()[0];
    m.openEditOverlay(text);
    TextEditorPanelView& view = showEditor();
    EXPECT_EQ(view.contentField().toPlainText(), *text.textContent);
    EXPECT_EQ(view.titleField().text(), QString());

    // Typing goes to the edit inputs, the new-text ones stay untouched.
    view.titleField().setFocus();
    QTest::keyClicks(&view.titleField(), QStringLiteral("abc"));
    view.contentField().moveCursor(QTextCursor::End);
    QTest::keyClicks(&view.contentField(), QStringLiteral("!"));
    EXPECT_EQ(m.editTitleInput(), QStringLiteral("abc"));
    EXPECT_EQ(m.editContentInput(), *text.textContent + "!");
    EXPECT_EQ(m.newTextContentInput(), QString());
    // The echo of a field's own change leaves its cursor where it was.
    EXPECT_EQ(view.contentField().textCursor().position(), text.textContent->size() + 1);

    // A change made in the model reaches the fields.
    m.setEditContentInput(QStringLiteral("从模型来"));
    m.setEditTitleInput(QStringLiteral("标题"));
    EXPECT_EQ(view.contentField().toPlainText(), QStringLiteral("从模型来"));
    EXPECT_EQ(view.titleField().text(), QStringLiteral("标题"));
    EXPECT_EQ(view.countLabel().text(), QStringLiteral("4 字"));

    // Return in the title saves nothing and closes nothing.
    QTest::keyClick(&view.titleField(), Qt::Key_Return);
    EXPECT_TRUE(m.pendingEditItem());
    EXPECT_EQ(closeRequests, 0);
}

TEST_F(TextEditorPanelViewTest, CountsUserPerceivedCharactersLive) {
    editorModel().startNewText();
    TextEditorPanelView& view = showEditor();
    EXPECT_EQ(view.countLabel().text(), QStringLiteral("0 字"));
    const struct {
        QString content;
        QString count;
    } cases[] = {
        {QStringLiteral("a\nb"), QStringLiteral("3 字")},
        {QStringLiteral("👨‍👩‍👧"), QStringLiteral("1 字")},
        {QStringLiteral("中文e\u0301"), QStringLiteral("3 字")},
        {QStringLiteral("你好，“世界”！…"), QStringLiteral("9 字")},
        {QStringLiteral("，a\u0301"), QStringLiteral("2 字")},
        {QString(), QStringLiteral("0 字")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content.toStdString());
        view.contentField().setPlainText(c.content);
        EXPECT_EQ(model->newTextContentInput(), c.content);
        EXPECT_EQ(view.countLabel().text(), c.count);
    }
    view.contentField().setFocus();
    QTest::keyClicks(&view.contentField(), QStringLiteral("xy"));
    EXPECT_EQ(view.countLabel().text(), QStringLiteral("2 字"));
}

TEST_F(TextEditorPanelViewTest, BlankContentWarnsForTwoSecondsFromTheFirstConfirm) {
    CorvantileAppModel& m = editorModel();
    const size_t before = m.store().visibleItems().size();
    m.startNewText();
    m.setNewTextContentInput(QStringLiteral("  \n\t \n"));
    TextEditorPanelView& view = showEditor();

    view.confirmButton().click();
    EXPECT_TRUE(view.showContentRequired());
    EXPECT_TRUE(view.contentRequiredLabel().isVisible());
    EXPECT_EQ(view.contentRequiredLabel().text(), QStringLiteral("内容不能为空"));
    EXPECT_TRUE(view.contentBorderIsAlert());
    EXPECT_TRUE(m.showNewTextPanel()) << "nothing confirmed";
    EXPECT_EQ(closeRequests, 0);

    clock.advance(1000);
    view.confirmAction();  // a second empty confirm does not extend the first
    clock.advance(999);
    EXPECT_TRUE(view.showContentRequired());
    clock.advance(1);
    EXPECT_FALSE(view.showContentRequired());
    EXPECT_FALSE(view.contentRequiredLabel().isVisible());
    EXPECT_FALSE(view.contentBorderIsAlert());
    clock.advance(1000);
    EXPECT_FALSE(view.showContentRequired());
    drainEvents();
    EXPECT_EQ(m.store().visibleItems().size(), before);
    EXPECT_TRUE(m.showNewTextPanel());
}

TEST_F(TextEditorPanelViewTest, ConfirmAndCancelEndTheModeThenAskToClose) {
    CorvantileAppModel& m = editorModel();
    const size_t before = m.store().visibleItems().size();

    // A valid new text is confirmed once, before the window is asked to close.
    m.startNewText();
    TextEditorPanelView& view = showEditor();
    view.contentField().setPlainText(QStringLiteral("新的卡片"));
    view.confirmButton().click();
    EXPECT_EQ(closeRequests, 1);
    EXPECT_EQ(showNewTextPanelAtClose, false);
    // Nobody is signed in here: the model's confirm refuses with its toast
    // (the saving itself is the status bar's end-to-end test).
    EXPECT_EQ(model->toastMessage(), QStringLiteral("请先登录后再新建卡片"));
    EXPECT_FALSE(m.showNewTextPanel());
    EXPECT_EQ(m.newTextContentInput(), QString());
    drainEvents();
    EXPECT_EQ(m.store().visibleItems().size(), before);
    views.clear();

    // An image's empty title is accepted: the title is cleared.
    ClipboardItem image = imageItem();
    persistence->real().insertItem(image);
    m.openEditOverlay(image);
    TextEditorPanelView& imageView = showEditor({420, 200});
    imageView.titleField().clear();
    m.setEditTitleInput(QString());
    imageView.confirmAction();
    EXPECT_EQ(closeRequests, 2);
    EXPECT_FALSE(m.pendingEditItem());
    // The title is written on the store's item writer; the list follows it.
    ASSERT_TRUE(waitFor([&] { return !m.store().isWritingItemChanges(); }));
    drainEvents();
    views.clear();

    // Cancel ends the edit without saving.
    const ClipboardItem text = m.store().visibleItems()[1];
    m.openEditOverlay(text);
    TextEditorPanelView& cancelled = showEditor();
    cancelled.contentField().setPlainText(QStringLiteral("不保存"));
    cancelled.cancelButton().click();
    EXPECT_EQ(closeRequests, 3);
    EXPECT_FALSE(m.pendingEditItem());
    EXPECT_EQ(m.editContentInput(), QString());
    EXPECT_EQ(m.store().visibleItems()[1].textContent, text.textContent);
}

// The title field holds only a title of the card's own. One that merely
// repeats the start of the text (as a capture takes it) stays out of it, so
// that replacing the text and saving takes the title from the new words: the
// old first line of a hidden private card must not turn into a title of its
// own, which its banner would show. An untouched text keeps its stored title.
TEST_F(TextEditorPanelViewTest, ASavedTextTakesItsTitleFromTheNewWordsUnlessItHasItsOwn) {
    const QString oldText = QStringLiteral("old secret first line\nand more of it");
    const QString newText = QStringLiteral("brand new words\nsecond line");
    const struct {
        const char* name;
        std::optional<QString> title;
        bool replaceText;
        QString field;
        std::optional<QString> saved;
    } cases[] = {
        {"captured first line, text replaced", ClipboardItem::extractTitle(oldText), true,
         QString(), QStringLiteral("brand new words\nsecond line")},
        {"title made by an earlier edit, text replaced", oldText.left(30), true, QString(),
         QStringLiteral("brand new words\nsecond line")},
        {"no title, text replaced", std::nullopt, true, QString(),
         QStringLiteral("brand new words\nsecond line")},
        {"own title, text replaced", QStringLiteral("My own title"), true,
         QStringLiteral("My own title"), QStringLiteral("My own title")},
        {"captured first line, text kept", ClipboardItem::extractTitle(oldText), false, QString(),
         ClipboardItem::extractTitle(oldText)},
    };
    std::vector<ClipboardItem> cards;
    for (const auto& c : cases) {
        ClipboardItem card = textItem(oldText);
        card.visibilityType = VisibilityType::private_;
        card.sourceFileName = c.title;
        cards.push_back(card);
    }
    persistence->real().insertItems(cards);
    CorvantileAppModel& m = editorModel();

    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.name);
        m.openEditOverlay(cards[i]);
        TextEditorPanelView& view = showEditor();
        EXPECT_EQ(view.titleField().text(), c.field);
        if (c.replaceText) {
            view.contentField().setFocus();
            QTest::keyClick(&view.contentField(), Qt::Key_A, Qt::ControlModifier);
            QTest::keyClicks(&view.contentField(), QStringLiteral("brand new words"));
            QTest::keyClick(&view.contentField(), Qt::Key_Return);
            QTest::keyClicks(&view.contentField(), QStringLiteral("second line"));
        }
        QTest::mouseClick(&view.confirmButton(), Qt::LeftButton);
        ASSERT_TRUE(waitForItemChanges(m.store()));

        const std::optional<ClipboardItem> saved =
            persistence->real().fetchItem(cards[i].id, userA);
        ASSERT_TRUE(saved);
        EXPECT_EQ(saved->textContent, c.replaceText ? newText : oldText);
        EXPECT_EQ(saved->sourceFileName, c.saved);
        // What the hidden card's banner shows.
        EXPECT_EQ(CardFaceRules::bannerTitle(*saved, true),
                  c.title && c.title == c.field ? *c.title : CardFaceRules::hiddenTitle);
        views.clear();
    }
}

TEST_F(TextEditorPanelViewTest, CountsAsOneOpenFieldAndFocusesTheTitleAfterATenthOfASecond) {
    CorvantileAppModel& m = editorModel();
    const ClipboardItem text = m.store().visibleItems()[0];
    const std::function<void()> modes[] = {
        [&] { m.startNewText(); },
        [&] { m.openEditOverlay(text); },
        [&] { m.openEditOverlay(imageItem()); },
    };
    for (const auto& open : modes) {
        open();
        m.setActiveInputCount(2);
        auto owned = std::make_unique<TextEditorPanelView>(m, clock);
        TextEditorPanelView& view = *owned;
        view.resize(420, 400);
        view.show();
        QApplication::setActiveWindow(&view);
        EXPECT_EQ(m.activeInputCount(), 3);
        // Something else holds the focus until the title takes it.
        view.cancelButton().setFocusPolicy(Qt::StrongFocus);
        view.cancelButton().setFocus();
        // The move is announced in the log once it happened, never before.
        const SystemLog::Capture log;
        clock.advance(99);
        EXPECT_NE(view.focusWidget(), &view.titleField());
        EXPECT_EQ(log.count(TextEditorPanelView::titleFocusedLogLine), 0);
        clock.advance(1);
        EXPECT_EQ(view.focusWidget(), &view.titleField());
        EXPECT_EQ(log.count(TextEditorPanelView::titleFocusedLogLine), 1);
        view.hide();
        EXPECT_EQ(m.activeInputCount(), 2);
        view.show();
        EXPECT_EQ(m.activeInputCount(), 3);
        // Never below 0, and a destroyed view leaves the count once.
        m.setActiveInputCount(0);
        owned.reset();
        EXPECT_EQ(m.activeInputCount(), 0);
        m.cancelEditItem();
        m.cancelNewText();
    }
}

}  // namespace
