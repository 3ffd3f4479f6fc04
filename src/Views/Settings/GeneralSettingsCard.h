#pragma once

#include "Platform/NotificationCenter.h"

#include <QWidget>

#include <QCoro/QCoroTask>

class QLabel;
class QThreadPool;

namespace corvantile {

class Clock;
class CorvantileAppModel;
class RetentionLevelControl;
class SegmentedPicker;
class SettingsStepper;
class SettingsToggleRow;

// The content of the general card ("通用"): the temporary group's limit, its
// retention, how full the custom groups are, the appearance and four
// switches with the note that names the hot key in force. Every control
// writes the app model, which stores and applies the value; the card keeps
// none of them.
//
// The custom groups' count is read from the store on a worker when the card
// comes on screen and after each local change of the history, never on the
// GUI thread; a failed read is logged and shows 0.
class GeneralSettingsCard final : public QWidget {
    Q_OBJECT

public:
    static constexpr int customGroupCapacity = 1000;

    GeneralSettingsCard(CorvantileAppModel& model, Clock& clock, QThreadPool* workerPool,
                        QWidget* parent = nullptr);
    ~GeneralSettingsCard() override;

    SettingsStepper* limitStepper() const { return m_limitStepper; }
    QLabel* limitText() const { return m_limitText; }
    RetentionLevelControl* retentionControl() const { return m_retention; }
    QLabel* customGroupText() const { return m_customGroupText; }
    SegmentedPicker* appearancePicker() const { return m_appearance; }
    SettingsToggleRow* ignoreDuplicatesRow() const { return m_ignoreDuplicates; }
    SettingsToggleRow* confirmDeleteRow() const { return m_confirmDelete; }
    SettingsToggleRow* launchAtLoginRow() const { return m_launchAtLogin; }
    SettingsToggleRow* hideMenuBarIconRow() const { return m_hideMenuBarIcon; }
    QLabel* hotKeyNote() const { return m_hotKeyNote; }
    // Reads the custom groups' count again (on a worker).
    void refreshCustomGroupCount();
    // A read is under way.
    bool isCountingCustomGroups() const { return m_counting; }

    static QString hotKeyNoteText(const QString& hotKey);

signals:
    // A read of the custom groups' count has been shown.
    void customGroupCountShown(qint64 count);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void bindModel();
    void showLimit();
    void showAppearance();
    void showHotKey();
    void showCustomGroupCount(qint64 count);
    QCoro::Task<> readCustomGroupCount();

    CorvantileAppModel& m_model;
    QThreadPool* m_workerPool;
    SettingsStepper* m_limitStepper = nullptr;
    QLabel* m_limitText = nullptr;
    RetentionLevelControl* m_retention = nullptr;
    QLabel* m_customGroupText = nullptr;
    SegmentedPicker* m_appearance = nullptr;
    SettingsToggleRow* m_ignoreDuplicates = nullptr;
    SettingsToggleRow* m_confirmDelete = nullptr;
    SettingsToggleRow* m_launchAtLogin = nullptr;
    SettingsToggleRow* m_hideMenuBarIcon = nullptr;
    QLabel* m_hotKeyNote = nullptr;
    bool m_counting = false;
    bool m_recountAfterRead = false;
    NotificationCenter::ObserverToken m_changeObserver = 0;
};

}  // namespace corvantile
