#pragma once

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QString>

namespace corvantile::test {

// True when a Secret Service (the real keyring) answers on the session bus;
// scripts/test starts a throwaway one. Tests of the real keyring skip without.
inline bool secretServiceAnswers() {
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) return false;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface()) return false;
    const QString name = QStringLiteral("org.freedesktop.secrets");
    return bus.interface()->isServiceRegistered(name).value() ||
           bus.interface()->activatableServiceNames().value().contains(name);
}

}  // namespace corvantile::test
