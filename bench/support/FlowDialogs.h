#pragma once

#include "AppModel/AlertPresenting.h"
#include "AppModel/FolderChoosing.h"

#include <QEventLoop>
#include <QString>

#include <optional>

namespace corvantile::bench {

// The settings window's folder dialog, answering with one folder.
class FixedFolderChooser final : public FolderChoosing {
public:
    std::optional<QString> chooseFolder(const QString&) override { return folder; }
    QString folder;
};

// The alert that ends an import or export: it ends the measured loop.
class LoopEndingAlerts final : public AlertPresenting {
public:
    void presentAlert(const ModalAlert& alert) override {
        last = alert;
        if (loop) loop->quit();
    }
    ModalAlert last;
    QEventLoop* loop = nullptr;
};

}  // namespace corvantile::bench
