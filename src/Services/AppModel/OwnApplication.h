#pragma once

#include <QString>

namespace corvantile {

// How this program names itself where other programs' items name their
// source application: the class part of WM_CLASS that Qt gives our windows,
// which is the application name.
class OwnApplication {
public:
    OwnApplication() = delete;

    static QString windowClass() { return QStringLiteral("Corvantile"); }
};

}  // namespace corvantile
