#pragma once

#include <QWidget>

#include <functional>

namespace corvantile {

class FilledButton;

// The question a group tab asks before its group is deleted, shown in the
// tab's popover: a red bin, "确定删除「<name>」？" and the buttons "取消" and
// "删除". Each button only calls its action; the tab closes the popover.
class GroupDeleteConfirmation final : public QWidget {
    Q_OBJECT

public:
    GroupDeleteConfirmation(const QString& groupName, std::function<void()> onCancel,
                            std::function<void()> onDelete, QWidget* parent = nullptr);

    QString message() const { return m_message; }
    FilledButton& cancelButton() const { return *m_cancel; }
    FilledButton& deleteButton() const { return *m_delete; }

    static QString messageFor(const QString& groupName);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_message;
    FilledButton* m_cancel = nullptr;
    FilledButton* m_delete = nullptr;
};

}  // namespace corvantile
