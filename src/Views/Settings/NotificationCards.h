#pragma once

#include <QAbstractButton>
#include <QWidget>

class QPushButton;

namespace corvantile {

class CardText;
class SettingsToggleRow;
class CorvantileAppModel;

// The contents of the settings window's two banners and its notifications
// card. They keep no state: they show and set the app model's hot key and
// notification properties, and follow their change signals. GUI thread.

// "当前调用快捷键" with the workspace hot key in a chip; always shown.
class ShortcutHintBanner final : public QWidget {
    Q_OBJECT

public:
    explicit ShortcutHintBanner(CorvantileAppModel& model, QWidget* parent = nullptr);

    CardText* chip() const { return m_chip; }

private:
    void refresh();

    CorvantileAppModel& m_model;
    CardText* m_chip = nullptr;
};

// "建议开启系统通知" with "开启" and a dismiss button ("不再提示"). It hides
// itself while notifications are on or once dismissed.
class NotificationSuggestBanner final : public QWidget {
    Q_OBJECT

public:
    explicit NotificationSuggestBanner(CorvantileAppModel& model, QWidget* parent = nullptr);

    // Whether the banner belongs on screen now.
    static bool shouldShow(const CorvantileAppModel& model);

    QPushButton* enableButton() const { return m_enable; }
    QPushButton* dismissButton() const { return m_dismiss; }

signals:
    // shouldShow() changed.
    void wantedChanged(bool wanted);

private:
    void refresh();

    CorvantileAppModel& m_model;
    QPushButton* m_enable = nullptr;
    QPushButton* m_dismiss = nullptr;
};

// "通知": the "系统通知" switch, its explanation, and a warning while
// notifications are on but the desktop refuses them. Each time the card comes
// on screen with notifications on, it asks the service to re-read the
// permission. (The button to the desktop's settings is left out: there is no
// such pane to open here.)
class NotificationsCard final : public QWidget {
    Q_OBJECT

public:
    explicit NotificationsCard(CorvantileAppModel& model, QWidget* parent = nullptr);

    SettingsToggleRow* notificationSwitch() const { return m_switch; }
    QWidget* warningRow() const { return m_warning; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();

    CorvantileAppModel& m_model;
    SettingsToggleRow* m_switch = nullptr;
    QWidget* m_warning = nullptr;
};

}  // namespace corvantile
