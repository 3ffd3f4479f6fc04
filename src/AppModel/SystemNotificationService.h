#pragma once

#include "Account/Network/LatestVersionDTO.h"
#include "AppModel/SystemNotificationControlling.h"
#include "Platform/ContinuousClock.h"

#include <QDBusConnection>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>
#include <stop_token>

namespace corvantile {

class CorvantileAppModel;
struct RealtimeUserNotification;

// Shows the server's notices for the user as desktop notifications
// (org.freedesktop.Notifications on the session bus) and checks every six
// hours whether the server requires a newer version, announcing each required
// version once, also across restarts ("force_update_notified_version"). A
// click on a notice opens its link in the browser. Notices are shown and the
// version is checked only while the user has switched system notifications on.
//
// Without a session bus the service stays inert for the whole run. The
// desktop counts as allowing notifications when its notification service
// answers. Holds the model weakly. Main thread.
class SystemNotificationService final : public QObject, public SystemNotificationControlling {
    Q_OBJECT

public:
    static constexpr qint64 forceUpdateIntervalMs = 21'600'000;  // six hours
    static inline const QString serviceName = QStringLiteral("org.freedesktop.Notifications");
    static inline const QString servicePath = QStringLiteral("/org/freedesktop/Notifications");
    static inline const QString applicationName = QStringLiteral("Corvantile");
    static inline const QString downloadPageLink = QStringLiteral("/download.html");
    static inline const QString noBusLogLine = QStringLiteral(
        "SystemNotificationService: no app bundle context — system notifications disabled");

    struct Environment {
        Environment();

        // The session bus (tests: the test bus).
        QDBusConnection bus;
        // The six-hour wait keeps counting while the machine sleeps.
        std::reference_wrapper<Clock> continuousClock;
        // The newest published version. None: AppAPI with "linux" through
        // the process's API client.
        std::function<QCoro::Task<LatestVersionDTO>()> latestVersion;
        // The version of this program. None: DeviceInfoStore::clientAppVersion().
        std::function<QString()> clientAppVersion;
        // Opens an address in the browser. None: QDesktopServices::openUrl.
        std::function<void(const QUrl&)> openURL;
        // A site page as an address. None: APIClient::sitePageURL.
        std::function<std::optional<QUrl>(const QString& pagePath)> sitePageURL;
    };

    SystemNotificationService(CorvantileAppModel& model, Environment environment = Environment(),
                              QObject* parent = nullptr);
    ~SystemNotificationService() override;

    // Once, right after creation: observes the realtime notices and, with the
    // setting on, enables.
    void start();
    // Asks whether notifications are allowed and starts the required-version
    // loop unless it runs.
    void enable() override;
    void cancelForceUpdateTask() override;
    void refreshPermission() override;

    // Shows one notice; nothing without a title, with the setting off or
    // without a bus.
    void deliver(const QString& title, const QString& body, const QString& link);

    // "v1.2" equals "1.2.0"; "1.10" is newer than "1.9".
    static bool isNewer(const QString& version, const QString& than);
    // An http(s) link opens unchanged, anything else as a page of the
    // server's site; a link that gives no address opens nothing.
    void openLink(const QString& link) const;

    bool isActive() const { return m_active; }
    bool isForceUpdateLoopRunning() const { return m_forceUpdateStop.has_value(); }

signals:
    // A notice was handed to the desktop (its notification id), or could not be.
    void delivered(uint notificationId);
    void deliveryFailed();
    // A required-version check ended.
    void forceUpdateChecked();
    // A permission answer arrived (enable() or refreshPermission()).
    void permissionChecked(bool denied);

private slots:
    void onActionInvoked(uint notificationId, const QString& actionKey);
    void onNotificationClosed(uint notificationId, uint reason);

private:
    void handleRealtimeNotice(const RealtimeUserNotification& notice);
    void recordAnnouncedVersion(const QString& version);
    void askPermission();
    static QCoro::Task<> runForceUpdateLoop(QPointer<SystemNotificationService> self,
                                            std::stop_token stop);
    QCoro::Task<> checkForceUpdate();
    QCoro::Task<LatestVersionDTO> fetchLatestVersion();

    QPointer<CorvantileAppModel> m_model;
    Environment m_environment;
    bool m_active = false;
    quint64 m_observer = 0;
    std::optional<std::stop_source> m_forceUpdateStop;
    std::optional<QCoro::Task<>> m_forceUpdateLoop;
    // The link of each notice on screen, by its notification id.
    QHash<uint, QString> m_links;
};

}  // namespace corvantile
