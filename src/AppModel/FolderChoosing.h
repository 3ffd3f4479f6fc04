#pragma once

#include <QString>

#include <optional>

namespace corvantile {

// Asks the user for a folder: the import's work folder, the export's target.
// The widgets layer implements it with the desktop's folder dialog
// (FileDialogFolderChooser). Main thread.
class FolderChoosing {
public:
    virtual ~FolderChoosing() = default;

    // The confirming button reads this.
    static inline const QString chooseButtonTitle = QStringLiteral("选择文件夹");

    // Modal: returns once the user has chosen or cancelled. `message` tells
    // what the folder is for. Only folders can be chosen, one at a time. The
    // chosen folder's path; nothing when the user cancelled.
    virtual std::optional<QString> chooseFolder(const QString& message) = 0;
};

}  // namespace corvantile
