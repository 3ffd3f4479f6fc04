#pragma once

#include <QObject>

namespace corvantile {

// Tells when the computer woke from suspend: logind's PrepareForSleep(false)
// on the system bus. Without a system bus or logind it stays silent, and
// whatever relies on it must also work without it.
class SystemWakeWatcher final : public QObject {
    Q_OBJECT

public:
    explicit SystemWakeWatcher(QObject* parent = nullptr);

    // Whether the subscription to logind was accepted.
    bool isWatching() const { return m_isWatching; }

signals:
    // On this object's thread, once per wake.
    void didWake();

private slots:
    void onPrepareForSleep(bool goingToSleep);

private:
    bool m_isWatching = false;
};

}  // namespace corvantile
