#pragma once

#include "AppModel/FolderChoosing.h"

namespace corvantile {

// The folder dialog of the import and export: the desktop's directory
// chooser, modal over the window in front (the settings window), showing
// folders only, with the dialog's title telling what the folder is for and
// the confirming button reading "选择文件夹".
class FileDialogFolderChooser final : public FolderChoosing {
public:
    std::optional<QString> chooseFolder(const QString& message) override;
};

}  // namespace corvantile
