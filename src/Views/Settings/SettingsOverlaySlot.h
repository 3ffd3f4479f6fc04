#pragma once

namespace corvantile {

// The modal overlays of the settings window, bottom to top. Each slot
// covers the whole window, above the column and the toast; a later slot
// lies above an earlier one, so the retention confirmation lies above an
// export overlay, which lies above an import overlay.
enum class SettingsOverlaySlot {
    importInstruction = 1,       // importPhase instruction
    importReady = 2,             // importPhase folderReady
    importProgress = 3,          // importPhase importing
    exportInstruction = 4,       // exportPhase instruction
    exportPlaintextConfirm = 5,  // exportPhase plaintextConfirm
    exportProgress = 6,          // exportPhase exporting
    retentionShorten = 7,        // pendingRetentionShorten holds a request
};

}  // namespace corvantile
