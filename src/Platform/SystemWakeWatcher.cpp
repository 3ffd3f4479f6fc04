/*
 * Subscribes to logind's PrepareForSleep signal on the given bus and turns its false case into
 * didWake.
 */
#include "Platform/SystemWakeWatcher.h"

namespace corvantile {

SystemWakeWatcher::SystemWakeWatcher(QObject* parent)
    : SystemWakeWatcher(QDBusConnection::systemBus(), loginService, parent) {}

SystemWakeWatcher::SystemWakeWatcher(QDBusConnection bus, const QString& service, QObject* parent)
    : SystemWakeSource(parent) {
    // Without a connected bus there is no subscription, and isWatching() stays false.
    if (!bus.isConnected()) return;
    m_isWatching =
        bus.connect(service, QStringLiteral("/org/freedesktop/login1"),
                    QStringLiteral("org.freedesktop.login1.Manager"),
                    QStringLiteral("PrepareForSleep"), this, SLOT(onPrepareForSleep(bool)));
}

void SystemWakeWatcher::onPrepareForSleep(bool goingToSleep) {
    // true announces a suspend; only false, the resume, is reported.
    if (!goingToSleep) emit didWake();
}

}  // namespace corvantile
