#pragma once

#include "Platform/FrontApplication.h"

#include <QByteArray>

#include <memory>
#include <mutex>

namespace corvantile {

class X11ClientConnection;

// The front application on X11: the window named by the root window's
// _NET_ACTIVE_WINDOW (the window manager's record; the input focus when there
// is no such window manager) and the class name of its WM_CLASS, looked up on
// that window or the nearest ancestor that has one; none for a window of this
// process (its _NET_WM_PID), which is never another application's. Uses a
// connection of its own, one caller at a time.
class FrontApplicationX11 final : public FrontApplication {
public:
    // Nothing when no X server answers.
    static std::shared_ptr<FrontApplicationX11> create(const QByteArray& displayName = {});
    ~FrontApplicationX11() override;

    std::optional<QString> bundleIdentifier() override;
    WindowId activeWindow() override;
    bool activateWindow(WindowId window) override;

private:
    explicit FrontApplicationX11(std::unique_ptr<X11ClientConnection> connection);
    WindowId activeWindowLocked();
    std::optional<QString> classNameLocked(WindowId window);
    // The window says (_NET_WM_PID) that this process made it.
    bool isOwnWindowLocked(WindowId window);

    std::mutex m_mutex;
    std::unique_ptr<X11ClientConnection> m_connection;
    qint64 m_ownPid = 0;
};

}  // namespace corvantile
