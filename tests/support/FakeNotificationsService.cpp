/*
 * Exports the fake on a D-Bus connection under the notification service's name and path. Each
 * Notify call is stored as a Notice with a rising id, and click() emits the signals a desktop
 * sends when a notice is clicked.
 */
#include "support/FakeNotificationsService.h"

namespace corvantile::test {

namespace {
const QString kName = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
}  // namespace

FakeNotificationsService::FakeNotificationsService(QDBusConnection bus, QObject* parent)
    : QObject(parent), m_bus(std::move(bus)) {
    // The && means the name is requested only once the object has been exported; m_registered is
    // true only when both succeeded.
    m_registered =
        m_bus.registerObject(kPath, this,
                             QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals) &&
        m_bus.registerService(kName);
}

FakeNotificationsService::~FakeNotificationsService() {
    // Only a fully registered fake releases its name and object.
    if (!m_registered) return;
    m_bus.unregisterService(kName);
    m_bus.unregisterObject(kPath);
}

uint FakeNotificationsService::Notify(const QString& appName, uint, const QString&,
                                      const QString& summary, const QString& body,
                                      const QStringList& actions, const QVariantMap& hints, int) {
    // Ids start at 1 and each call takes the next one; replacesId is ignored, so every call adds a
    // new notice.
    const uint id = m_nextId++;
    m_notices.append(Notice{appName, summary, body, actions, hints, id});
    return id;
}

QStringList FakeNotificationsService::GetCapabilities() {
    ++m_capabilityRequests;
    return {QStringLiteral("body"), QStringLiteral("actions"), QStringLiteral("sound")};
}

void FakeNotificationsService::click(uint id, const QString& actionKey) {
    emit ActionInvoked(id, actionKey);
    // The action comes first and the close follows with reason code 2, in the order the client
    // receives them.
    emit NotificationClosed(id, 2);
}

}  // namespace corvantile::test
