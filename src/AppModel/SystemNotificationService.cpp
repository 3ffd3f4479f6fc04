/*
 * Sends the server's notices to the desktop notification service over D-Bus and runs a periodic
 * required-version check. start() must come first: without a connected bus it only logs, and
 * m_active stays false, so enable(), refreshPermission() and deliver() do nothing afterwards.
 * Realtime notices and the version check both end in deliver(), which posts Notify asynchronously
 * and stores each linked notice's id in m_links. The bus's click and close signals look up that id
 * and drop it. The check loop is a coroutine tied to a stop source, so enable() starts at most one
 * and cancelForceUpdateTask() ends it.
 */
#include "AppModel/SystemNotificationService.h"

#include "Account/Auth/DeviceInfoStore.h"
#include "Account/Network/APIClient.h"
#include "Account/Network/AppAPI.h"
#include "Account/Network/ClockDelay.h"
#include "AppModel/CorvantileAppModel.h"
#include "AppModel/LocalSettings.h"
#include "AppModel/PreferenceTable.h"
#include "Platform/NotificationCenter.h"
#include "Platform/NotificationNames.h"
#include "Platform/SystemLog.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>

#include <algorithm>
#include <exception>
#include <limits>

namespace corvantile {

namespace {

// The platform name the server knows this program's builds by.
const QString kPlatform = QStringLiteral("linux");
// The action key the notification protocol reports when the notice itself is clicked;
// onActionInvoked acts on no other key.
const QString kDefaultAction = QStringLiteral("default");
const QString kOpenActionLabel = QStringLiteral("打开");
const QString kSoundName = QStringLiteral("message-new-instant");

// A piece of a version: an optional sign and decimal digits, nothing else;
// anything else (also a number too large) counts as 0.
qint64 versionNumber(QStringView piece) {
    qsizetype index = 0;
    bool negative = false;
    if (!piece.isEmpty() && (piece[0] == u'+' || piece[0] == u'-')) {
        negative = piece[0] == u'-';
        index = 1;
    }
    // A piece that is only a sign, such as "-", reads as 0.
    if (index >= piece.size()) return 0;
    qint64 value = 0;
    for (; index < piece.size(); ++index) {
        const QChar c = piece[index];
        if (c < u'0' || c > u'9') return 0;
        const int digit = c.unicode() - u'0';
        // Checked before multiplying, so the value never passes qint64's maximum:
        // "9223372036854775808" returns 0 instead of wrapping.
        if (value > (std::numeric_limits<qint64>::max() - digit) / 10) return 0;
        value = value * 10 + digit;
    }
    return negative ? -value : value;
}

QList<qint64> versionNumbers(const QString& version) {
    qsizetype begin = 0;
    qsizetype end = version.size();
    // Leading and trailing runs of v, V and spaces are stripped in any mix, so " v1.2 " reads as
    // 1.2.
    const auto trimmed = [](QChar c) { return c == u'v' || c == u'V' || c == u' '; };
    while (begin < end && trimmed(version[begin])) ++begin;
    while (end > begin && trimmed(version[end - 1])) --end;
    QList<qint64> numbers;
    // Empty pieces are skipped, so "1..2" gives [1, 2] and an empty string gives an empty list.
    for (const QStringView piece :
         QStringView(version).mid(begin, end - begin).split(u'.', Qt::SkipEmptyParts))
        numbers.append(versionNumber(piece));
    return numbers;
}

}  // namespace

// By default the service uses the session bus and the system's continuous clock.
SystemNotificationService::Environment::Environment()
    : bus(QDBusConnection::sessionBus()), continuousClock(ContinuousClock::system()) {}

SystemNotificationService::SystemNotificationService(CorvantileAppModel& model,
                                                     Environment environment, QObject* parent)
    : QObject(parent), m_model(&model), m_environment(std::move(environment)) {}

SystemNotificationService::~SystemNotificationService() {
    // Asks a running check loop to stop; the loop also checks its QPointer after each wait, so it
    // never acts on the destroyed service.
    if (m_forceUpdateStop) m_forceUpdateStop->request_stop();
    if (m_observer) NotificationCenter::defaultCenter().removeObserver(m_observer);
}

void SystemNotificationService::start() {
    if (!m_environment.bus.isConnected()) {
        SystemLog::log(noBusLogLine);
        return;
    }
    m_active = true;
    // Clicks on notices open the link stored in m_links, and closes drop that link.
    m_environment.bus.connect(serviceName, servicePath, serviceName,
                              QStringLiteral("ActionInvoked"), this,
                              SLOT(onActionInvoked(uint, QString)));
    m_environment.bus.connect(serviceName, servicePath, serviceName,
                              QStringLiteral("NotificationClosed"), this,
                              SLOT(onNotificationClosed(uint, uint)));

    auto& center = NotificationCenter::defaultCenter();
    // Dropping an earlier observer keeps a repeated start() from handling each realtime notice
    // twice.
    if (m_observer) center.removeObserver(m_observer);
    m_observer = center.observe<RealtimeUserNotification>(
        [this](const RealtimeUserNotification& notice) { handleRealtimeNotice(notice); }, this);

    // When the setting is already on at launch, the permission query and the check loop start now.
    if (m_model && m_model->systemNotificationsEnabled()) enable();
}

void SystemNotificationService::handleRealtimeNotice(const RealtimeUserNotification& notice) {
    // Recorded whether or not notices are shown, so that the periodic check
    // does not announce this version again.
    if (notice.type == QStringLiteral("app_update") && !notice.version.isEmpty() && m_model)
        recordAnnouncedVersion(notice.version);
    // deliver() makes its own checks, so with the setting off only the version record above takes
    // effect.
    deliver(notice.title, notice.body, notice.link);
}

void SystemNotificationService::recordAnnouncedVersion(const QString& version) {
    if (!m_model) return;
    m_model->setLastForceUpdateNotifiedVersion(version);
    // A failing write is ignored: the value in memory still holds this run.
    LocalSettings::writeText(*m_model->persistence(),
                             PreferenceTable::lastForceUpdateNotifiedVersion().key, version);
}

void SystemNotificationService::deliver(const QString& title, const QString& body,
                                        const QString& link) {
    if (!m_active) return;
    // m_model is a QPointer, so this also returns once the model is gone.
    if (!m_model || !m_model->systemNotificationsEnabled() || title.isEmpty()) return;

    // The Notify arguments follow the protocol: application name, the id to replace (0 means a new
    // notice), icon, summary, body, actions, hints and expiry (-1 lets the server decide).
    QDBusMessage call = QDBusMessage::createMethodCall(serviceName, servicePath, serviceName,
                                                       QStringLiteral("Notify"));
    QStringList actions;
    // Actions come as key and label pairs; a notice without a link gets none.
    if (!link.isEmpty()) actions << kDefaultAction << kOpenActionLabel;
    QVariantMap hints{{QStringLiteral("sound-name"), kSoundName}};
    // Notification servers may read the body as markup (tags, entities), and
    // the texts are the server's: escaped, the body shows as written. The
    // summary is plain text by the protocol.
    call << applicationName << uint(0) << QString() << title << body.toHtmlEscaped() << actions
         << hints << int(-1);

    // The watcher is a child of this service and is deleted after its answer; with this as the
    // connection context, the lambda never runs after the service is gone.
    auto* watcher = new QDBusPendingCallWatcher(m_environment.bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, link](QDBusPendingCallWatcher* finished) {
                finished->deleteLater();
                const QDBusPendingReply<uint> reply = *finished;
                if (reply.isError()) {
                    SystemLog::log(QStringLiteral("SystemNotificationService: deliver failed — ") +
                                   reply.error().name());
                    emit deliveryFailed();
                    return;
                }
                const uint id = reply.value();
                // Only linked notices are remembered, keyed by the id the server assigned.
                if (!link.isEmpty()) m_links.insert(id, link);
                emit delivered(id);
            });
}

void SystemNotificationService::enable() {
    if (!m_active) return;
    askPermission();
    // A present stop source marks a running loop, so a second enable() only asks for permission
    // again.
    if (m_forceUpdateStop) return;
    m_forceUpdateStop.emplace();
    m_forceUpdateLoop.emplace(runForceUpdateLoop(this, m_forceUpdateStop->get_token()));
}

void SystemNotificationService::cancelForceUpdateTask() {
    if (!m_forceUpdateStop) return;
    // Resetting after the request lets the next enable() create a fresh stop source and loop.
    m_forceUpdateStop->request_stop();
    m_forceUpdateStop.reset();
}

void SystemNotificationService::refreshPermission() {
    if (!m_active) return;
    askPermission();
}

void SystemNotificationService::askPermission() {
    // The desktop allows notifications when its notification service answers.
    QDBusMessage call = QDBusMessage::createMethodCall(serviceName, servicePath, serviceName,
                                                       QStringLiteral("GetCapabilities"));
    auto* watcher = new QDBusPendingCallWatcher(m_environment.bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this](QDBusPendingCallWatcher* finished) {
                finished->deleteLater();
                // Any error answer, including a missing service, counts as denied; a reply with
                // any capability list counts as allowed.
                const bool denied = finished->isError();
                if (m_model) m_model->setSystemNotifPermissionDenied(denied);
                emit permissionChecked(denied);
            });
}

QCoro::Task<> SystemNotificationService::runForceUpdateLoop(
    QPointer<SystemNotificationService> self, std::stop_token stop) {
    // Each turn checks first and waits afterwards, so the first check runs as soon as the loop
    // starts.
    while (!stop.stop_requested()) {
        if (!self) co_return;
        co_await self->checkForceUpdate();
        // A stop or a destroyed service during the check skips the wait.
        if (!self || stop.stop_requested()) co_return;
        Clock& clock = self->m_environment.continuousClock.get();
        // An ended wait only ends the loop when it was cancelled.
        co_await ClockDelay::wait(clock, forceUpdateIntervalMs, stop);
    }
}

QCoro::Task<LatestVersionDTO> SystemNotificationService::fetchLatestVersion() {
    // An injected source replaces the server request.
    if (m_environment.latestVersion) {
        QCoro::Task<LatestVersionDTO> request = m_environment.latestVersion();
        co_return co_await std::move(request);
    }
    co_return co_await AppAPI::latestVersion(kPlatform, APIClient::shared());
}

QCoro::Task<> SystemNotificationService::checkForceUpdate() {
    // With the setting off, this turn neither asks the server nor emits forceUpdateChecked.
    if (!m_model || !m_model->systemNotificationsEnabled()) co_return;
    QPointer<SystemNotificationService> self(this);
    std::optional<LatestVersionDTO> answer;
    try {
        answer = co_await fetchLatestVersion();
    } catch (const std::exception&) {
        // Silent: the next turn asks again.
    }
    // The service may have been destroyed while the request ran.
    if (!self) co_return;
    const QString current = m_environment.clientAppVersion ? m_environment.clientAppVersion()
                                                           : DeviceInfoStore::clientAppVersion();
    // Example: a server answer of 2.1 with forceUpdate 1, a current version of 2.0.5 and a last
    // announced version of 2.0.9 passes and is shown. The same answer on the next turn stops at
    // the last test, which compares the strings exactly.
    if (answer && answer->forceUpdate == 1 && !answer->version.isEmpty() &&
        isNewer(answer->version, current) && m_model &&
        m_model->lastForceUpdateNotifiedVersion() != answer->version) {
        // Recorded before delivery, so a failed delivery is not tried again for this version.
        recordAnnouncedVersion(answer->version);
        deliver(QStringLiteral("Corvantile 有需要更新的新版本 v") + answer->version,
                QStringLiteral("当前版本 v") + current +
                    QStringLiteral(" 需要升级后才能继续使用全部功能，点击前往下载。"),
                downloadPageLink);
    }
    emit forceUpdateChecked();
}

bool SystemNotificationService::isNewer(const QString& version, const QString& than) {
    const QList<qint64> first = versionNumbers(version);
    const QList<qint64> second = versionNumbers(than);
    // Missing pieces count as 0, and the first unequal piece decides: 1.2.1 against 1.2 compares 1
    // with 0 and is newer.
    for (qsizetype i = 0; i < std::max(first.size(), second.size()); ++i) {
        const qint64 a = i < first.size() ? first[i] : 0;
        const qint64 b = i < second.size() ? second[i] : 0;
        if (a != b) return a > b;
    }
    return false;
}

void SystemNotificationService::openLink(const QString& link) const {
    if (link.isEmpty()) return;
    std::optional<QUrl> address;
    // StrictMode rejects a malformed http(s) link instead of repairing it, and then nothing opens.
    if (link.startsWith(QStringLiteral("http://")) || link.startsWith(QStringLiteral("https://"))) {
        const QUrl parsed(link, QUrl::StrictMode);
        if (parsed.isValid()) address = parsed;
    } else {
        // Any other link, such as downloadPageLink, is treated as a path on the server's site.
        address = m_environment.sitePageURL ? m_environment.sitePageURL(link)
                                            : APIClient::sitePageURL(link);
    }
    if (!address) return;
    if (m_environment.openURL) {
        m_environment.openURL(*address);
    } else {
        QDesktopServices::openUrl(*address);
    }
}

void SystemNotificationService::onActionInvoked(uint notificationId, const QString& actionKey) {
    if (actionKey != kDefaultAction) return;
    // Another program's notice has no link of ours.
    const auto link = m_links.constFind(notificationId);
    // A notice without a link, or one already closed, has no entry either.
    if (link == m_links.constEnd()) return;
    openLink(*link);
}

void SystemNotificationService::onNotificationClosed(uint notificationId, uint) {
    // The reason is ignored: any close drops the link, so a later click on that id opens nothing.
    m_links.remove(notificationId);
}

}  // namespace corvantile
