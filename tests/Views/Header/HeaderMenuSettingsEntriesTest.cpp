// The panel header's menu entry "设置", driven as a user drives it: a click
// on the header's menu button and on the entry in the real panel of the
// status bar controller opens the real settings window over the real app
// model and SQLite store, from which the folder import and export run to
// their end.
#include "AppModel/AlertPresenting.h"
#include "AppModel/FolderChoosing.h"
#include "StatusBar/StatusBarTestSupport.h"
#include "Views/Header/HeaderMenuButton.h"
#include "Views/Header/MenuButton.h"
#include "Views/Header/TabPopover.h"
#include "Views/Overlays/OverlayStack.h"
#include "Views/Settings/ImportExportCard.h"
#include "Views/Settings/ImportExportOverlays.h"
#include "Views/Settings/SettingsOverlaySlot.h"
#include "Views/Settings/SettingsView.h"
#include "support/Screenshots.h"
#include "support/ScriptedDialogs.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QPushButton>

#include <deque>

namespace corvantile::test {
// This file's own helpers, apart from those of the files compiled with it.
namespace header_menu_settings_entries_test {

// Builds the app model with scripted folder choices, a recording alert presenter and the keystroke
// poster. The launch is settled before the auth service is attached, and then the status bar
// controller is built over the model with a recording gate.
class HeaderMenuSettingsEntriesTest : public StatusBarFixture {
protected:
    void SetUp() override {
        StatusBarFixture::SetUp();
        useViewFonts();
        CorvantileAppModel::Environment env = environment();
        env.keystrokePoster = poster;
        env.folderChooser = folders;
        env.alertPresenter = alertLog;
        model = CorvantileAppModel::create(persistence, nullptr, recording, *defaults, userA, env);
        ASSERT_NE(model, nullptr);
        settleLaunch();
        model->setAuthService(auth);
        controller = std::make_unique<StatusBarController>(*model, controllerEnvironment());
        controller->setAppGate(gate);
    }

    void TearDown() override {
        // The controller and its windows go first. The store's held asynchronous reads are then
        // let through and awaited, so none is still running when the base fixture tears down.
        controller.reset();
        drainEvents();
        persistence->releaseAsyncReads();
        waitForAsyncReads();
        StatusBarFixture::TearDown();
    }

    // The panel as the workspace, its header's menu opened with a click and
    // the entry `label` clicked.
    void chooseFromHeaderMenu(const QString& label) {
        // Opens the panel, clicks its header menu button at the centre, and clicks the row whose
        // label matches. A missing popup or row fails the test.
        openPanel();
        auto* button = controller->panel()->findChild<HeaderMenuButton*>();
        ASSERT_NE(button, nullptr);
        QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, button->rect().center());
        drainEvents();
        ASSERT_NE(button->popover(), nullptr);
        MenuButton* entry = nullptr;
        for (MenuButton* row : button->rows())
            if (row->label() == label) entry = row;
        ASSERT_NE(entry, nullptr) << qPrintable(label);
        QTest::mouseClick(entry, Qt::LeftButton, Qt::NoModifier, entry->rect().center());
        drainEvents();
    }

    // Null while no settings window exists.
    SettingsView* settingsView() {
        ContentWindow* window = controller->settingsWindow();
        return window ? window->findChild<SettingsView*>() : nullptr;
    }

    static void click(QAbstractButton* button) {
        ASSERT_NE(button, nullptr);
        // A disabled button fails here instead of taking a click that does nothing.
        ASSERT_TRUE(button->isEnabled());
        QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, button->rect().center());
        drainEvents();
    }

    // The instructions of `slot` confirmed once their countdown ran.
    void confirmInstructions(SettingsView& view, SettingsOverlaySlot slot) {
        // The slot is taken to hold a TransferInstructionOverlay. Advancing 5000 ms lets its
        // countdown run out, so the confirm button is enabled when click checks it.
        auto* instructions =
            static_cast<TransferInstructionOverlay*>(view.overlays().content(slot));
        ASSERT_NE(instructions, nullptr);
        ASSERT_TRUE(instructions->isVisible());
        clock.advance(5000);
        click(instructions->confirmButton());
    }

    // Counts regular files in the folder and in all its subfolders.
    static int filesUnder(const QString& folder) {
        int count = 0;
        QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            it.next();
            ++count;
        }
        return count;
    }

    // Each folder choice takes the next queued answer; `messages` records the prompt shown with
    // each choice.
    std::shared_ptr<ScriptedFolderChooser> folders = std::make_shared<ScriptedFolderChooser>();
    std::shared_ptr<RecordingAlerts> alertLog = std::make_shared<RecordingAlerts>();
    std::shared_ptr<RecordingGate> gate = std::make_shared<RecordingGate>();
    InstantAnimations instant;
};

// "设置" opens a visible settings window with its title and settings view, and the panel is gone
// within 5 s. A QPointer keeps the first window, so a closed and rebuilt window would not compare
// equal.
TEST_F(HeaderMenuSettingsEntriesTest, SettingsOpensTheSettingsWindowAndClosesThePanel) {
    chooseFromHeaderMenu(QStringLiteral("设置"));
    ASSERT_NE(controller->settingsWindow(), nullptr);
    EXPECT_TRUE(controller->settingsWindow()->isVisible());
    EXPECT_EQ(controller->settingsWindow()->windowTitle(), QStringLiteral("Corvantile 设置"));
    EXPECT_NE(settingsView(), nullptr) << "the window shows the settings view";
    EXPECT_TRUE(waitFor([&] { return !controller->isPanelVisible(); }, 5000)) << "the panel went";

    // Chosen again while it is open: the same window.
    QPointer<ContentWindow> window = controller->settingsWindow();
    chooseFromHeaderMenu(QStringLiteral("设置"));
    EXPECT_EQ(controller->settingsWindow(), window.data());
}

// With the gate signed out, no settings window opens, and exactly one sign-in is requested.
TEST_F(HeaderMenuSettingsEntriesTest, SettingsWhileSignedOutAsksForTheSignIn) {
    gate->signedIn = false;
    chooseFromHeaderMenu(QStringLiteral("设置"));
    EXPECT_EQ(controller->settingsWindow(), nullptr);
    EXPECT_EQ(gate->loginRequests, 1);
}

// The import first prepares the chosen folder, reaching folderReady with a single group folder
// inside it. The test writes three text files there and starts the import; the alert must report 3
// items, the store must grow by 3, and the phase returns to idle.
TEST_F(HeaderMenuSettingsEntriesTest, StartImportImportsTheFoldersFiles) {
    chooseFromHeaderMenu(QStringLiteral("设置"));
    SettingsView* view = settingsView();
    ASSERT_NE(view, nullptr);
    TempDir work;
    folders->answers.push_back(work.path());
    click(view->findChild<ImportExportCard*>()->importButton());
    confirmInstructions(*view, SettingsOverlaySlot::importInstruction);
    ASSERT_TRUE(
        waitFor([&] { return model->importPhase().kind == ImportPhase::Kind::folderReady; }));
    drainEvents();
    const QStringList groups = QDir(work.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    ASSERT_EQ(groups.size(), 1);
    for (const char* name : {"one.txt", "two.txt", "three.txt"}) {
        QFile file(QDir(work.path()).filePath(groups.first() + QLatin1Char('/') + name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray("text of ") + name);
    }
    const qint64 before = real().countItems(temp(), userA);

    auto* ready = static_cast<ImportReadyOverlay*>(
        view->overlays().content(SettingsOverlaySlot::importReady));
    click(ready->startButton());
    // Waits up to 30 s for the alert; if it never comes, the current toast is printed to help
    // explain the failure.
    ASSERT_TRUE(waitFor([&] { return !alertLog->alerts.empty(); }, 30'000))
        << "toast: " << qPrintable(model->toastMessage().value_or(QString()));
    EXPECT_EQ(alertLog->alerts.front().informativeText,
              QStringLiteral("导入成功，共导入 3 条数据"));
    EXPECT_EQ(real().countItems(temp(), userA), before + 3);
    EXPECT_EQ(model->importPhase(), ImportPhase::idle());
}

// Two stored public items export as two files somewhere under the chosen folder. The chooser is
// asked with the prompt for an empty target folder.
TEST_F(HeaderMenuSettingsEntriesTest, ExportWritesEveryItem) {
    storedItem(QStringLiteral("first"), VisibilityType::public_);
    storedItem(QStringLiteral("second"), VisibilityType::public_);
    chooseFromHeaderMenu(QStringLiteral("设置"));
    SettingsView* view = settingsView();
    ASSERT_NE(view, nullptr);
    TempDir target;
    folders->answers.push_back(target.path());
    click(view->findChild<ImportExportCard*>()->exportButton());
    confirmInstructions(*view, SettingsOverlaySlot::exportInstruction);
    ASSERT_TRUE(waitFor([&] { return !alertLog->alerts.empty(); }, 30'000));
    EXPECT_EQ(alertLog->alerts.front().messageText, QStringLiteral("导出完成"));
    EXPECT_EQ(filesUnder(target.path()), 2);
    EXPECT_EQ(folders->messages, QStringList{QStringLiteral("请选择一个空文件夹作为导出目标")});
}

}  // namespace header_menu_settings_entries_test
}  // namespace corvantile::test
