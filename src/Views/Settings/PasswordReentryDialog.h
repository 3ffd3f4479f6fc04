#pragma once

#include <QDialog>

class QLineEdit;
class QPushButton;

namespace corvantile {

class CardText;

// "验证隐私密码": asks for the privacy password again before something it
// guards (the recovery code, changing or removing the password). A sheet of
// the settings window: window-modal, 360 wide; Return is "继续", also with
// the field empty; Escape and "取消" cancel. The dialog only collects the
// text: its owner checks it (off the GUI thread), meanwhile the dialog is
// busy, and then either closes it or shows "密码不正确".
//
// The typed text is wiped whenever the dialog closes, by any path, and when
// it is destroyed.
class PasswordReentryDialog final : public QDialog {
    Q_OBJECT

public:
    static inline const QString wrongPasswordText = QStringLiteral("密码不正确");

    explicit PasswordReentryDialog(QWidget* parent = nullptr);
    ~PasswordReentryDialog() override;

    // While busy, the field is read-only and both buttons are disabled.
    void setBusy(bool busy);
    bool isBusy() const { return m_busy; }
    // The check failed: the error line under the field; the text stays.
    void showWrongPassword();
    // Closes as accepted (the check succeeded).
    void finish();

    // For tests and screenshots.
    QLineEdit* field() const { return m_field; }
    CardText* errorText() const { return m_error; }
    QPushButton* continueButton() const { return m_continue; }
    QPushButton* cancelButton() const { return m_cancel; }

signals:
    // "继续" or Return: the owner checks `password`.
    void submitted(const QString& password);

public slots:
    void done(int result) override;

private:
    void submit();
    void updateButtons();
    void wipe();

    QLineEdit* m_field = nullptr;
    CardText* m_error = nullptr;
    QPushButton* m_cancel = nullptr;
    QPushButton* m_continue = nullptr;
    bool m_busy = false;
    quint64 m_logoutObserver = 0;
};

}  // namespace corvantile
