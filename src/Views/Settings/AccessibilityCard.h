#pragma once

#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <functional>

class QPushButton;

namespace corvantile {

class CorvantileAppModel;

// "辅助功能权限", shown while the program may not post keystrokes (on X11:
// while no X server with XTEST is in reach). "请求授权" asks and checks
// again, "刷新" checks again; a check that finds the permission newly given
// confirms it with the alert "已获得辅助功能授权" and, once that is closed,
// the card has done its work (becameTrusted). The button to the desktop's
// settings is left out: there is no such pane here. GUI thread.
class AccessibilityCard final : public QWidget {
    Q_OBJECT

public:
    struct Trust {
        // None: AccessibilityTrust::isProcessTrusted().
        std::function<bool()> isTrusted;
        // None: AccessibilityTrust::requestTrust().
        std::function<void()> request;
    };

    // `trusted`: the state the window read when it was created.
    AccessibilityCard(CorvantileAppModel& model, bool trusted, Trust trust = {},
                      QWidget* parent = nullptr);

    bool accessibilityTrusted() const { return m_trusted; }
    void refreshAccessibilityTrusted();
    void requestTrust();

    QPushButton* requestButton() const { return m_request; }
    QPushButton* refreshButton() const { return m_refresh; }
    // The confirmation while it shows.
    QMessageBox* confirmation() const { return m_confirmation; }

signals:
    // After every check: the window drops the card once trusted.
    void trustChanged(bool trusted);
    // The confirmation was closed.
    void becameTrusted();

private:
    bool readTrust() const;

    CorvantileAppModel& m_model;
    bool m_trusted;
    Trust m_trust;
    QPushButton* m_request = nullptr;
    QPushButton* m_refresh = nullptr;
    QPointer<QMessageBox> m_confirmation;
};

}  // namespace corvantile
