#pragma once

#include "Platform/ApplicationActivationSource.h"

#include <QString>

#include <memory>
#include <optional>

namespace corvantile {

class FrontApplication;
class X11ActiveWindowWatcher;

// Application activations on X11. The window manager names the active window
// in the root window's _NET_ACTIVE_WINDOW; an application became active when
// that window belongs to another application than the one active before, told
// apart by the window's class name (WM_CLASS). Moving between two windows of
// one application, or the property being written again with the same window,
// is no activation; nor is "no window active" (the focus on the desktop),
// which leaves the previous application as the one to compare with. Main
// thread.
class X11ApplicationActivationWatcher final : public ApplicationActivationSource {
    Q_OBJECT

public:
    // `frontApplication` reads the active window and its class; null: the
    // process-wide one.
    explicit X11ApplicationActivationWatcher(
        std::shared_ptr<FrontApplication> frontApplication = nullptr, QObject* parent = nullptr);
    ~X11ApplicationActivationWatcher() override;

    // False without an X11 display.
    bool start() override;

private:
    void onActiveWindowChanged();
    // The identity of the application of the active window; none when no
    // window is active.
    std::optional<QString> activeApplication() const;

    std::shared_ptr<FrontApplication> m_frontApplication;
    X11ActiveWindowWatcher* m_windowWatcher = nullptr;
    std::optional<QString> m_lastApplication;
};

}  // namespace corvantile
