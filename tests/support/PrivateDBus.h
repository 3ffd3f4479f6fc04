#pragma once

#include <QDBusConnection>
#include <QProcess>
#include <QString>

namespace corvantile::test {

// A D-Bus daemon of the test's own, so that a test may own well-known names
// (a fake desktop service) without meeting the tests running beside it on the
// shared session bus. Each connect() opens one more named connection to it.
class PrivateDBus {
public:
    PrivateDBus();
    ~PrivateDBus();
    PrivateDBus(const PrivateDBus&) = delete;
    PrivateDBus& operator=(const PrivateDBus&) = delete;

    bool isRunning() const { return !m_address.isEmpty(); }
    const QString& address() const { return m_address; }
    QDBusConnection connect(const QString& connectionName);
    // Waits until a process owns `name` on this bus, without starting the
    // service that D-Bus would start for it: a daemon that was told to take
    // the name (an unlocked keyring) does so a moment after its launcher
    // returned, and a call to the name before that would start another.
    bool waitForName(const QString& name, int timeoutMs = 20000);

private:
    QProcess m_daemon;
    QString m_address;
    QStringList m_connections;
};

}  // namespace corvantile::test
