#pragma once

#include "Views/Overlays/PanelOverlayRow.h"

#include <QColor>
#include <QString>

#include <functional>
#include <vector>

namespace corvantile {

class CorvantileAppModel;

// The six privacy-password prompts of the panel, one per pending state of
// the app model: what each shows and what confirming and cancelling do.
// The prompt has checked the password before onConfirm runs; each confirm
// checks it once more (itself or through the model's action) and clears its
// pending state before it acts, so a state cleared meanwhile does nothing.
struct PasswordPromptSpec {
    PanelOverlayRow row;
    QString icon;
    // Red for the destructive prompts (delete, clear), else the accent.
    bool destructive = false;
    QString title;
    QString subtitle;
    std::function<void(CorvantileAppModel& model, const QString& password)> onConfirm;
    std::function<void(CorvantileAppModel& model)> onCancel;

    // The symbol's tint and the confirm button's fill.
    QColor iconColor() const;

    // In the order of the overlay rows.
    static const std::vector<PasswordPromptSpec>& all();
    // The prompt of a row; null for a row that is not a password prompt.
    static const PasswordPromptSpec* forRow(PanelOverlayRow row);
};

}  // namespace corvantile
