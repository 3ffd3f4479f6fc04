/*
 * Holds a front application's bundle identifier and active window, which a test sets with
 * setFront, and records each window the code under test asks to activate. A mutex guards every
 * member, so these calls may come from any thread.
 */
#pragma once

#include "Platform/FrontApplication.h"

#include <QList>

#include <mutex>

namespace corvantile::test {

// A front application whose identity and window the test sets.
class FakeFrontApplication final : public FrontApplication {
public:
    std::optional<QString> bundleIdentifier() override {
        std::lock_guard lock(m_mutex);
        return m_bundleIdentifier;
    }
    WindowId activeWindow() override {
        std::lock_guard lock(m_mutex);
        return m_window;
    }
    bool activateWindow(WindowId window) override {
        std::lock_guard lock(m_mutex);
        m_activated.append(window);
        // Window 0 stands for no window: it is still recorded, but it leaves the active window
        // unchanged and reports failure.
        if (window != 0) m_window = window;
        return window != 0;
    }

    void setFront(std::optional<QString> bundleIdentifier, WindowId window = 0) {
        std::lock_guard lock(m_mutex);
        m_bundleIdentifier = std::move(bundleIdentifier);
        // Omitting the window resets the active window to 0.
        m_window = window;
    }
    QList<WindowId> activated() const {
        std::lock_guard lock(m_mutex);
        return m_activated;
    }

private:
    mutable std::mutex m_mutex;
    std::optional<QString> m_bundleIdentifier;
    WindowId m_window = 0;
    QList<WindowId> m_activated;
};

}  // namespace corvantile::test
