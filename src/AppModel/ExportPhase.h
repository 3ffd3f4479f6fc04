#pragma once

namespace corvantile {

// Where the settings window's export overlay stands.
enum class ExportPhase {
    idle,              // no overlay
    instruction,       // the export instructions
    plaintextConfirm,  // the warning that protected items are written in the clear
    exporting,         // an export runs
};

}  // namespace corvantile
