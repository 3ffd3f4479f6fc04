#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>

namespace corvantile {

// Reports when the window manager names another active window
// (_NET_ACTIVE_WINDOW of the root window), read from the toolkit's own
// connection, which already follows the root window's properties. The panel
// closes when the user activates a window elsewhere. Main thread.
class X11ActiveWindowWatcher final : public QObject, public QAbstractNativeEventFilter {
    Q_OBJECT

public:
    explicit X11ActiveWindowWatcher(QObject* parent = nullptr);
    ~X11ActiveWindowWatcher() override;

    // False without X11.
    bool start();
    void stop();
    bool isWatching() const { return m_watching; }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

signals:
    // On a later turn of the event loop; the value itself is read by the
    // receiver (FrontApplication::activeWindow()).
    void activeWindowChanged();

private:
    bool m_watching = false;
    quint32 m_root = 0;
    quint32 m_activeAtom = 0;
};

}  // namespace corvantile
