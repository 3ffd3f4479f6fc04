#pragma once

#include <memory>

class QWidget;

namespace corvantile {

class CorvantileAppModel;
class OverlayStack;

// The rows of the panel's overlay stack, bottom to top. Each row is on
// screen exactly while its property of the app model holds.
enum class PanelOverlayRow {
    toast = 1,                   // toastMessage is set
    deleteConfirm = 2,           // pendingDeleteId is set
    clearTemporaryConfirm = 3,   // pendingClearTemporary
    clearTemporaryPassword = 4,  // pendingClearTemporaryNeedsPassword
    clearTemporaryProgress = 5,  // isClearingTemporary
    addGroupSheet = 6,           // showAddGroupSheet
    tempRevealPassword = 7,      // pendingTempRevealItem is set
    pastePassword = 8,           // pendingPasswordPasteItem is set
    deletePassword = 9,          // pendingPasswordDeleteItem is set
    editPassword = 10,           // pendingPasswordEditItem is set
    visibilityPassword = 11,     // pendingPasswordVisibilityItem is set
};

constexpr int panelOverlayRowCount = 11;

// The panel's stack over `area` (the history menu view): the toast fades
// over 0.2 s and lets every click through, the other rows fade over 0.18 s.
// Each row follows the one notice of the value its condition reads; the
// stack starts from the model's current state.
std::unique_ptr<OverlayStack> makePanelOverlayStack(CorvantileAppModel& model, QWidget& area);

}  // namespace corvantile
