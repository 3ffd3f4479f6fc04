#include "Platform/SystemWakeWatcher.h"

#include <QDBusConnection>

namespace corvantile {

SystemWakeWatcher::SystemWakeWatcher(QObject* parent) : QObject(parent) {
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) return;
    m_isWatching = bus.connect(
        QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"), this,
        SLOT(onPrepareForSleep(bool)));
}

void SystemWakeWatcher::onPrepareForSleep(bool goingToSleep) {
    if (!goingToSleep) emit didWake();
}

}  // namespace corvantile
