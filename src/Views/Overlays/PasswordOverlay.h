#pragma once

#include "Platform/Clock.h"
#include "Views/Overlays/OverlayCard.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;

namespace corvantile {

class CorvantileAppModel;
struct PasswordPromptSpec;

// The privacy-password prompt: a 280-pixel card over a dimming layer that
// swallows clicks, with the prompt's symbol, title and purpose, the hint
// "回车确认 · Esc 取消", a masked field, "密码错误" after a wrong password,
// and "取消" / "确认".
//
// The prompt checks the password itself (unlocking on a match) and hands it
// to onConfirm, which checks it again and clears its pending state. The
// check is a long key derivation: it runs on a worker while the prompt is
// busy (field read-only, confirm button disabled, cancel and Escape still
// work), and an answer that arrives after the prompt went away changes
// nothing. A wrong password empties the field, shows the error for 2 seconds
// and shakes the field (10, −8, 6, 0 pixels at 0, 80, 160, 240 ms); every
// attempt times its own steps and nothing is cancelled. The password is
// passed on and dropped: it is never logged or kept, and every way out of
// the prompt (a confirmation, cancel, Escape, the panel hiding, another
// prompt taking its place) overwrites what the field held.
//
// The overlay stack shows it; appear() and disappear() tell it when (the
// field counts as an active input and takes the focus 0.1 s later). Escape
// is the key monitor's. Main thread.
class PasswordOverlay final : public OverlayCard {
    Q_OBJECT
    Q_PROPERTY(qreal shakeOffset READ shakeOffset WRITE setShakeOffset)

public:
    PasswordOverlay(const QString& icon, const QColor& iconColor, const QString& title,
                    const QString& subtitle, CorvantileAppModel& model,
                    std::function<void(const QString&)> onConfirm, std::function<void()> onCancel,
                    Clock& clock, QWidget* parent = nullptr);
    // The prompt of one pending state.
    static PasswordOverlay* fromSpec(const PasswordPromptSpec& spec, CorvantileAppModel& model,
                                     Clock& clock, QWidget* parent = nullptr);

    // The field's submit action and the confirm button: nothing for an empty
    // field or while a check runs; else the check, then onConfirm or the
    // error and the shake.
    void attemptConfirm();
    bool isChecking() const { return m_isChecking; }
    // The cancel button: empties the field, hides the error, onCancel.
    void cancel();

    // The prompt came on screen / left it.
    void appear();
    void disappear();

    bool showError() const { return m_showError; }
    qreal shakeOffset() const { return m_shakeOffset; }
    void setShakeOffset(qreal offset);
    QColor iconColor() const { return m_iconColor; }

    QLineEdit& passwordField() const { return *m_field; }
    QLabel& errorLabel() const { return *m_error; }
    FilledButton& cancelButton() const { return *m_cancel; }
    FilledButton& confirmButton() const { return *m_confirm; }

    static constexpr int cardWidth = 280;
    static constexpr qint64 errorMs = 2000;
    static constexpr qint64 focusDelayMs = 100;

protected:
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QCoro::Task<> check(QString password);
    void setChecking(bool checking);
    void showWrongPassword();
    void setShowError(bool shown, bool animated);
    void shakeTo(qreal offset);
    void placeField();
    void forgetInput();

    CorvantileAppModel& m_model;
    Clock& m_clock;
    QColor m_iconColor;
    std::function<void(const QString&)> m_onConfirm;
    std::function<void()> m_onCancel;

    QWidget* m_fieldHolder = nullptr;
    QLineEdit* m_field = nullptr;
    QLabel* m_error = nullptr;
    FilledButton* m_cancel = nullptr;
    FilledButton* m_confirm = nullptr;

    bool m_showError = false;
    qreal m_shakeOffset = 0;
    bool m_onScreen = false;
    bool m_isChecking = false;
    // Raised each time the prompt leaves the screen: a check started before
    // belongs to a prompt that is gone.
    quint64 m_departures = 0;
    std::optional<Clock::TimerId> m_focusTimer;
};

}  // namespace corvantile
