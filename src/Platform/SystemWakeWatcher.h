#pragma once

#include "Platform/SystemWakeSource.h"

#include <QDBusConnection>
#include <QString>

namespace corvantile {

// Tells when the computer woke from suspend: logind's PrepareForSleep(false)
// on the system bus. Without a system bus or logind it stays silent, and
// whatever relies on it must also work without it.
class SystemWakeWatcher final : public SystemWakeSource {
    Q_OBJECT

public:
    static inline const QString loginService = QStringLiteral("org.freedesktop.login1");

    // On the system bus.
    explicit SystemWakeWatcher(QObject* parent = nullptr);
    // On `bus`, listening to the manager that `service` names there (tests
    // run a logind of their own on a private bus).
    SystemWakeWatcher(QDBusConnection bus, const QString& service, QObject* parent = nullptr);

    // Whether the subscription to logind was accepted.
    bool isWatching() const override { return m_isWatching; }

private slots:
    void onPrepareForSleep(bool goingToSleep);

private:
    bool m_isWatching = false;
};

}  // namespace corvantile
