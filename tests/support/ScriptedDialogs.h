#pragma once

#include "AppModel/AlertPresenting.h"
#include "AppModel/FolderChoosing.h"

#include <QString>
#include <QStringList>

#include <deque>
#include <functional>
#include <optional>
#include <vector>

namespace corvantile::test {

// The folder dialog: answers with the folders queued, in order, then as if
// cancelled; records each message it was opened with.
class ScriptedFolderChooser final : public FolderChoosing {
public:
    std::optional<QString> chooseFolder(const QString& message) override {
        messages.append(message);
        if (answers.empty()) return std::nullopt;
        std::optional<QString> answer = answers.front();
        answers.pop_front();
        return answer;
    }
    std::deque<std::optional<QString>> answers;
    QStringList messages;
};

// Records each alert, and what `probe` (when set) says at that moment.
class RecordingAlerts final : public AlertPresenting {
public:
    void presentAlert(const ModalAlert& alert) override {
        alerts.push_back(alert);
        if (probe) probed.append(probe());
    }
    std::vector<ModalAlert> alerts;
    std::function<QString()> probe;
    QStringList probed;
};

}  // namespace corvantile::test
