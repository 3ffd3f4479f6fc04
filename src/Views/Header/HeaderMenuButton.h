#pragma once

#include <QAbstractButton>
#include <QPointer>

#include <functional>

namespace corvantile {

class CorvantileAppModel;
class MenuButton;
class TabPopover;

// The header's more-actions button: a 28 × 28 square with three lines, the
// tooltip "更多操作" and the pointing hand. A click only ever opens the
// menu, a 160-pixel popup below the button with "新增文本", "设置" and
// "关闭软件" (MenuButton rows between dividers). Choosing a row closes the
// popup first and then starts a new text, or calls the model's settings or
// quit hook when it is set. A click outside closes the popup; when that
// click lands on this button, the menu opens again right after, so one menu
// stays open (Qt's own replay of that click to the button is switched off,
// so it cannot count twice). Main thread.
class HeaderMenuButton final : public QAbstractButton {
    Q_OBJECT

public:
    static constexpr int side = 28;
    static constexpr int menuWidth = 160;

    explicit HeaderMenuButton(CorvantileAppModel& model, QWidget* parent = nullptr);
    ~HeaderMenuButton() override;

    bool showMenu() const { return m_showMenu; }
    bool isHovering() const { return m_isHovering; }
    // The open popup; null while the menu is closed.
    TabPopover* popover() const { return m_popover; }
    QList<MenuButton*> rows() const;

    QSize sizeHint() const override { return {side, side}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setShowMenu(bool shown);
    void openMenu();
    QWidget* makeMenu();
    // Closes the popup, then runs `action`.
    void choose(const std::function<void()>& action);

    CorvantileAppModel& m_model;
    bool m_showMenu = false;
    bool m_isHovering = false;
    QPointer<TabPopover> m_popover;
    // The press that closed the popup landed on this button.
    bool m_reopenAfterClose = false;
};

}  // namespace corvantile
