#pragma once

#include <QAbstractButton>

#include <functional>

namespace corvantile {

// One row of a group tab's menu: a symbol (16 wide, 13 high text size) and a
// label, padded 10 left and right and 5 above and below, inside 4 pixels of
// margin. While the pointer is over it the row turns to a rounded accent
// fill with white symbol and text. Destructive rows look the same; only
// their symbol and text differ.
class ContextMenuRow final : public QAbstractButton {
    Q_OBJECT

public:
    ContextMenuRow(QString icon, QString label, bool isDestructive, std::function<void()> action,
                   QWidget* parent = nullptr);

    const QString& icon() const { return m_icon; }
    const QString& label() const { return m_label; }
    bool isDestructive() const { return m_isDestructive; }
    bool isHovering() const { return m_isHovering; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QString m_icon;
    QString m_label;
    bool m_isDestructive;
    std::function<void()> m_action;
    bool m_isHovering = false;
};

}  // namespace corvantile
