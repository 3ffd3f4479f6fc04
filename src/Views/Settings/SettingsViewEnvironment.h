#pragma once

#include "Account/Network/LatestVersionDTO.h"
#include "Platform/Clock.h"

#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

class QThreadPool;
class QWidget;

namespace corvantile {

// What the settings window's views take from outside besides the app model.
// The defaults are the program's own; tests inject theirs.
struct SettingsViewEnvironment {
    SettingsViewEnvironment() : clock(Clock::system()) {}

    // Delays (the retention commit's rest); must outlive the view.
    std::reference_wrapper<Clock> clock;
    // Whether keystrokes may be posted into other applications, read when
    // the view is made and by the Accessibility card's refresh;
    // AccessibilityTrust when none.
    std::function<bool()> isProcessTrusted;
    // Shows the alert that asks for the Accessibility permission, over
    // `window`; a modal message box when none.
    std::function<void(QWidget* window)> presentAccessibilityAlert;
    // Starts the program anew (the rendering switch's restart);
    // CorvantileAppModel::restartApp when none.
    std::function<void()> restartApp;
    // Where the views read the store off the GUI thread (the custom groups'
    // count); the global pool when none.
    QThreadPool* workerPool = nullptr;

    // --- Added by the account, security and data cards (below this line) ---
    // The newest published version; AppAPI through the process's client when none.
    std::function<QCoro::Task<LatestVersionDTO>()> latestVersion;
    // The running version; DeviceInfoStore::clientAppVersion when none.
    std::function<QString()> clientAppVersion;
    // A page of the server's site; APIClient::sitePageURL when none.
    std::function<std::optional<QUrl>(const QString& pagePath)> sitePageURL;
    // Opens an address (a site page, a folder); QDesktopServices when none.
    std::function<void(const QUrl&)> openURL;
    // Asks for the Accessibility permission; AccessibilityTrust when none.
    std::function<void()> requestAccessibilityTrust;
};

}  // namespace corvantile
