#include "Views/Panel/FileDialogFolderChooser.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QStringList>

namespace corvantile {

std::optional<QString> FileDialogFolderChooser::chooseFolder(const QString& message) {
    // What QFileDialog::getExistingDirectory() sets up, built by hand because
    // only an instance lets the confirming button be named.
    QFileDialog dialog(QApplication::activeWindow(), message, QDir::homePath());
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    dialog.setLabelText(QFileDialog::Accept, chooseButtonTitle);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty() || chosen.front().isEmpty()) return std::nullopt;
    return QDir::cleanPath(chosen.front());
}

}  // namespace corvantile
