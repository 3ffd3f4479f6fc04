#pragma once

#include "Platform/Clock.h"

#include <QWidget>

class QLineEdit;

namespace corvantile {

class CorvantileAppModel;
class FilledButton;

// The form that names and creates a custom group, shown in the new-group
// container while the model's showAddGroupSheet is true: the title
// "新建分组", a name field bound to the model's newGroupName (so the name
// survives any closing but "取消" and a successful create), and the buttons
// "取消" and "创建". Return in the field creates, like "创建"; an empty name
// (after trimming) creates nothing. While the sheet shows it counts as an
// open text input of the panel, and its field takes the focus 0.1 s after
// it appears. The sheet lives as long as the panel, which the host makes
// once; it leaves the count only through showAddGroupSheet.
class AddGroupSheet final : public QWidget {
    Q_OBJECT

public:
    // `clock` times the field's focus; it must outlive the sheet.
    AddGroupSheet(CorvantileAppModel& model, Clock& clock, QWidget* parent = nullptr);

    // The create action: trims the name and asks the store for the group.
    void addGroup();

    QLineEdit& nameField() const { return *m_field; }
    FilledButton& cancelButton() const { return *m_cancel; }
    FilledButton& createButton() const { return *m_create; }

private:
    void showName();
    void followShown();
    void appear();
    void disappear();
    void cancel();

    CorvantileAppModel& m_model;
    Clock& m_clock;
    bool m_onScreen = false;
    QLineEdit* m_field = nullptr;
    FilledButton* m_cancel = nullptr;
    FilledButton* m_create = nullptr;
};

}  // namespace corvantile
