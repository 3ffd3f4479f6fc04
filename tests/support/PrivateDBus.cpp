/*
 * Runs a separate session dbus-daemon as a child process for the test's lifetime, reads its bus
 * address from the daemon's first output line, and hands out named connections to that bus. All of
 * them are closed before the daemon is stopped.
 */
#include "support/PrivateDBus.h"

#include <QDBusConnectionInterface>
#include <QTest>

namespace corvantile::test {

PrivateDBus::PrivateDBus() {
    m_daemon.setProgram(QStringLiteral("dbus-daemon"));
    m_daemon.setArguments({QStringLiteral("--session"), QStringLiteral("--nofork"),
                           QStringLiteral("--nopidfile"), QStringLiteral("--print-address=1")});
    m_daemon.start();
    if (!m_daemon.waitForStarted(5000)) return;
    // --print-address=1 writes the address to stdout, so this waits for a whole line; if the
    // daemon exits or stays silent, m_address may end up empty.
    while (m_daemon.state() == QProcess::Running && !m_daemon.canReadLine()) {
        if (!m_daemon.waitForReadyRead(5000)) break;
    }
    m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
}

PrivateDBus::~PrivateDBus() {
    for (const QString& name : m_connections) QDBusConnection::disconnectFromBus(name);
    m_daemon.terminate();
    // Asks the daemon to stop, and kills it only if it is still running after three seconds.
    if (!m_daemon.waitForFinished(3000)) m_daemon.kill();
    m_daemon.waitForFinished(1000);
}

QDBusConnection PrivateDBus::connect(const QString& connectionName) {
    m_connections.append(connectionName);
    return QDBusConnection::connectToBus(m_address, connectionName);
}

bool PrivateDBus::waitForName(const QString& name, int timeoutMs) {
    QDBusConnection bus =
        connect(QStringLiteral("PrivateDBus.waitForName-%1").arg(quintptr(this), 0, 16));
    if (!bus.isConnected() || !bus.interface()) return false;
    // qWaitFor processes events between tries until the name is registered or the time runs out.
    return QTest::qWaitFor([&] { return bus.interface()->isServiceRegistered(name).value(); },
                           timeoutMs);
}

}  // namespace corvantile::test
