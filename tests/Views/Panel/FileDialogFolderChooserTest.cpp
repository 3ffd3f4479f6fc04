// The folder dialog of the import and export: what it shows and what it
// answers when the user chooses or cancels.
#include "AppModel/ImportExportFlow.h"
#include "Views/Panel/FileDialogFolderChooser.h"
#include "support/ModalDialogDriver.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileDialog>

using namespace corvantile;
using namespace corvantile::test;

namespace {

TEST(FileDialogFolderChooserTest, ItOffersFoldersOnlyAndAnswersWithTheChosenOne) {
    TempDir dir;
    const QString chosen = QDir(dir.path()).filePath("导出目标");
    ASSERT_TRUE(QDir().mkpath(chosen));
    bool seen = false;
    whenModalDialogShows([&](QWidget* widget) {
        auto* dialog = qobject_cast<QFileDialog*>(widget);
        ASSERT_NE(dialog, nullptr);
        seen = true;
        EXPECT_EQ(dialog->windowTitle(), ImportExportFlow::exportFolderMessage);
        EXPECT_EQ(dialog->labelText(QFileDialog::Accept), QString("选择文件夹"));
        EXPECT_EQ(dialog->fileMode(), QFileDialog::Directory);
        EXPECT_TRUE(dialog->testOption(QFileDialog::ShowDirsOnly));
        dialog->resize(720, 420);
        saveScreenshot(*dialog, "folder-chooser");
        dialog->setDirectory(chosen);
        static_cast<QDialog*>(dialog)->accept();
    });
    FileDialogFolderChooser chooser;
    EXPECT_EQ(chooser.chooseFolder(ImportExportFlow::exportFolderMessage), chosen);
    EXPECT_TRUE(seen);
}

TEST(FileDialogFolderChooserTest, ACancelledDialogAnswersNothing) {
    whenModalDialogShows([](QWidget* widget) {
        ASSERT_NE(widget, nullptr);
        EXPECT_EQ(widget->windowTitle(), ImportExportFlow::importFolderMessage);
        widget->close();
    });
    FileDialogFolderChooser chooser;
    EXPECT_EQ(chooser.chooseFolder(ImportExportFlow::importFolderMessage), std::nullopt);
}

}  // namespace
