// The alerts of the import and export as message boxes.
#include "Views/Panel/MessageBoxAlertPresenter.h"
#include "support/ModalDialogDriver.h"
#include "support/PaintedText.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QMessageBox>
#include <QPushButton>

using namespace corvantile;
using namespace corvantile::test;

namespace {

TEST(MessageBoxAlertPresenterTest, EachAlertShowsItsTextsIconAndOneConfirmButton) {
    struct Case {
        ModalAlert alert;
        QMessageBox::Icon icon;
        const char* screenshot;
    };
    const std::vector<Case> cases{
        {{"导入完成", "导入完成，共导入 3 条数据，2 个文件因格式不支持已跳过",
          ModalAlert::Style::informational},
         QMessageBox::Information,
         "alert-informational"},
        {{"导出失败", "请选择一个空文件夹", ModalAlert::Style::warning},
         QMessageBox::Warning,
         "alert-warning"},
    };
    for (const Case& c : cases) {
        bool seen = false;
        whenModalDialogShows([&](QWidget* widget) {
            auto* box = qobject_cast<QMessageBox*>(widget);
            ASSERT_NE(box, nullptr);
            seen = true;
            EXPECT_EQ(box->text(), c.alert.messageText);
            EXPECT_EQ(box->informativeText(), c.alert.informativeText);
            EXPECT_EQ(box->icon(), c.icon);
            ASSERT_EQ(box->buttons().size(), 1);
            EXPECT_EQ(box->buttons().front()->text(), QString("确认"));
            EXPECT_GE(box->width(), MessageBoxAlertPresenter::minimumWidth);
            saveScreenshot(*box, c.screenshot);
            box->buttons().front()->click();
        });
        MessageBoxAlertPresenter().presentAlert(c.alert);
        EXPECT_TRUE(seen);
    }
}

TEST(MessageBoxAlertPresenterTest, EscapeClosesTheAlertLikeItsButton) {
    QMessageBox box;
    MessageBoxAlertPresenter::configure(box, {"导出完成", "共导出 5 个文件", {}});
    EXPECT_EQ(box.escapeButton(), box.buttons().front());
    EXPECT_EQ(static_cast<QAbstractButton*>(box.defaultButton()), box.buttons().front());
}

// An alert's texts may hold a folder's name or an error text from outside:
// both show as written, never read as HTML.
TEST(MessageBoxAlertPresenterTest, TextsThatLookLikeHtmlShowAsWritten) {
    const ModalAlert alert{"<b>导出失败</b>", "无法写入 <i>/home/a/<img src=\"/etc/a.png\">b</i>",
                           ModalAlert::Style::warning};
    QMessageBox box;
    MessageBoxAlertPresenter::configure(box, alert);
    box.resize(box.sizeHint());
    const QString painted = paintedText(box);
    EXPECT_TRUE(painted.contains(alert.messageText)) << painted.toStdString();
    EXPECT_TRUE(painted.contains(alert.informativeText)) << painted.toStdString();
    EXPECT_EQ(box.text(), alert.messageText);
    EXPECT_EQ(box.informativeText(), alert.informativeText);
}

}  // namespace
