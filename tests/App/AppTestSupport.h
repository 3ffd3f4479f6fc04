/*
 * Three fakes implement the gate's collaborator interfaces. Each fake appends a fixed string to
 * the log it shares with the others and flips a public flag. Tests set those flags directly to
 * stage a screen (a running monitor, an open panel or settings window) and read them back
 * afterwards, so the flags and the log together show what the gate did.
 */
#pragma once

// Stand-ins for what the sign-in gate drives: the clipboard monitor, the
// status bar and the sign-in window. Each records its calls into a shared log
// ("monitor.start", "statusBar.closePanel", "login.present", …).

#include "AppModel/StatusBarControlling.h"
#include "Services/ClipboardMonitoring.h"
#include "Views/Auth/LoginGatePanelProtocol.h"

#include <QStringList>

#include <functional>
#include <memory>

namespace corvantile::test {

class RecordingMonitor final : public ClipboardMonitoring {
public:
    explicit RecordingMonitor(std::shared_ptr<QStringList> log) : m_log(std::move(log)) {}

    // The handler is only stored and returned, never invoked here.
    NewItemHandler onNewItem() const override { return m_handler; }
    void setOnNewItem(NewItemHandler handler) override { m_handler = std::move(handler); }
    void start() override {
        m_log->append(QStringLiteral("monitor.start"));
        running = true;
    }
    void stop() override {
        m_log->append(QStringLiteral("monitor.stop"));
        running = false;
    }

    // Tests set this directly to stage a running monitor before bootstrap.
    bool running = false;

private:
    std::shared_ptr<QStringList> m_log;
    NewItemHandler m_handler;
};

class FakeStatusBar final : public StatusBarControlling {
public:
    explicit FakeStatusBar(std::shared_ptr<QStringList> log) : m_log(std::move(log)) {}

    // Reports the flag that tests set to stage a panel already on screen.
    bool isPanelVisible() const override { return panelVisible; }
    void closePanel() override {
        m_log->append(QStringLiteral("statusBar.closePanel"));
        panelVisible = false;
    }
    void closeSettingsFromGate() override {
        m_log->append(QStringLiteral("statusBar.closeSettings"));
        settingsOpen = false;
    }
    void showPanel() override {
        m_log->append(QStringLiteral("statusBar.showPanel"));
        panelVisible = true;
    }

    bool panelVisible = false;
    // No method here sets this to true, so tests set it by hand.
    bool settingsOpen = false;

private:
    std::shared_ptr<QStringList> m_log;
};

class RecordingLoginGate final : public LoginGatePanelProtocol {
public:
    explicit RecordingLoginGate(std::shared_ptr<QStringList> log) : m_log(std::move(log)) {}

    // The focus field is ignored. The presentations count keeps growing across dismissals, while
    // visible follows only the latest present or dismiss.
    void present(LoginFocusField) override {
        m_log->append(QStringLiteral("login.present"));
        visible = true;
        ++presentations;
    }
    void dismiss() override {
        m_log->append(QStringLiteral("login.dismiss"));
        visible = false;
    }

    bool visible = false;
    int presentations = 0;
    // What the delegate installed to run after a sign-in in the window.
    std::function<void()> onLoginSucceeded;

private:
    std::shared_ptr<QStringList> m_log;
};

}  // namespace corvantile::test
