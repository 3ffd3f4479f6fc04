#pragma once

#include "AppModel/AlertPresenting.h"

class QMessageBox;

namespace corvantile {

// The alerts of the import and export as modal message boxes over the window
// in front: the headline as the box's text, the details below it, an
// information or warning icon, and the one button "确认".
class MessageBoxAlertPresenter final : public AlertPresenting {
public:
    // The box is at least this wide, so that the details read on few lines.
    static constexpr int minimumWidth = 420;

    void presentAlert(const ModalAlert& alert) override;

    // The box presentAlert() runs, not yet shown.
    static void configure(QMessageBox& box, const ModalAlert& alert);
};

}  // namespace corvantile
