#pragma once

#include <QString>

namespace corvantile {

// Where the settings window's import overlay stands.
struct ImportPhase {
    enum class Kind {
        idle,         // no overlay
        instruction,  // the import instructions
        folderReady,  // the work folder is prepared (folderPath); the import can start
        importing,    // an import runs
    };

    Kind kind = Kind::idle;
    // The prepared work folder; empty unless folderReady.
    QString folderPath;

    static ImportPhase idle() { return {}; }
    static ImportPhase instruction() { return {Kind::instruction, {}}; }
    static ImportPhase folderReady(QString folderPath) {
        return {Kind::folderReady, std::move(folderPath)};
    }
    static ImportPhase importing() { return {Kind::importing, {}}; }

    friend bool operator==(const ImportPhase&, const ImportPhase&) = default;
};

}  // namespace corvantile
