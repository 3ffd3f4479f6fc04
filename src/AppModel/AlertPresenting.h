#pragma once

#include "AppModel/ModalAlert.h"

namespace corvantile {

// Shows a modal alert. The widgets layer implements it with a message box
// (MessageBoxAlertPresenter). Main thread.
class AlertPresenting {
public:
    virtual ~AlertPresenting() = default;

    // Returns once the user has pressed "确认" (or closed the alert).
    virtual void presentAlert(const ModalAlert& alert) = 0;
};

}  // namespace corvantile
