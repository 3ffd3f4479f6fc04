#pragma once

#include <QString>

namespace corvantile {

// How this program names itself where other programs are named by the class
// of their window (WM_CLASS), the source application of an item: Qt gives our
// windows the application name as their class, so an item this program makes
// (an import) carries the same name a copy from one of its windows would.
class OwnApplication {
public:
    OwnApplication() = delete;

    // The application name set at start-up, and the class of our windows.
    static QString applicationName() { return QStringLiteral("Corvantile"); }
    // The source application stamped on items this program makes itself.
    static QString sourceAppBundleId() { return applicationName(); }
};

}  // namespace corvantile
