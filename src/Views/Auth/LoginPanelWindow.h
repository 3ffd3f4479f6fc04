#pragma once

#include <QWidget>

namespace corvantile {

class LoginView;
class SymbolButton;

// The sign-in window: a frameless, always-on-top tool window of exactly
// 420 × 360 whose only content is the sign-in form, with a close button as
// its one window button. Dragging its background moves it. Closing hides it;
// the window and its form are kept for the next showing.
class LoginPanelWindow final : public QWidget {
    Q_OBJECT

public:
    // Takes `form` as its content.
    explicit LoginPanelWindow(LoginView* form, QWidget* parent = nullptr);

    LoginView& form() const { return *m_form; }
    SymbolButton* closeButton() const { return m_closeButton; }

signals:
    // The user closed the window (its close button, or the window manager).
    void closedByUser();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    LoginView* m_form;
    SymbolButton* m_closeButton;
};

}  // namespace corvantile
