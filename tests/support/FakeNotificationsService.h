#pragma once

#include <QDBusConnection>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

namespace corvantile::test {

// The desktop's notification service (org.freedesktop.Notifications) as a
// test runs it on its own bus: records every notice it is sent, answers
// GetCapabilities, and lets the test "click" a notice.
class FakeNotificationsService final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    struct Notice {
        QString appName;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
        uint id = 0;
    };

    // Registers the name and the object on `bus`; isRegistered() says
    // whether that worked.
    explicit FakeNotificationsService(QDBusConnection bus, QObject* parent = nullptr);
    ~FakeNotificationsService() override;

    bool isRegistered() const { return m_registered; }
    const QList<Notice>& notices() const { return m_notices; }
    int capabilityRequests() const { return m_capabilityRequests; }

    // The user clicked the notice `id` (its "default" action), and the
    // desktop closed it afterwards, as desktops do.
    void click(uint id, const QString& actionKey = QStringLiteral("default"));

public slots:
    uint Notify(const QString& appName, uint replacesId, const QString& appIcon,
                const QString& summary, const QString& body, const QStringList& actions,
                const QVariantMap& hints, int expireTimeout);
    QStringList GetCapabilities();

signals:
    void ActionInvoked(uint id, const QString& actionKey);
    void NotificationClosed(uint id, uint reason);

private:
    QDBusConnection m_bus;
    bool m_registered = false;
    QList<Notice> m_notices;
    int m_capabilityRequests = 0;
    uint m_nextId = 1;
};

}  // namespace corvantile::test
