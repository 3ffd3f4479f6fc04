#pragma once

#include <QAbstractButton>

#include <functional>

namespace corvantile {

// The round "plus" at the end of the tab row, which starts a new group: the
// symbol at 14 pixels in a 24 × 24 square, and behind it a circle in the
// label colour at 0.08 while the pointer is over the button, fading in and
// out over 0.15 s. Only the circle takes clicks and the pointer.
class AddGroupButton final : public QAbstractButton {
    Q_OBJECT
    Q_PROPERTY(qreal hoverOpacity READ hoverOpacity WRITE setHoverOpacity)

public:
    explicit AddGroupButton(std::function<void()> action, QWidget* parent = nullptr);

    bool isHovering() const { return m_isHovering; }
    // The hover circle's opacity now (0 to 0.08).
    qreal hoverOpacity() const { return m_hoverOpacity; }
    void setHoverOpacity(qreal opacity);

    QSize sizeHint() const override { return {24, 24}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& position) const override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void setIsHovering(bool hovering);

    std::function<void()> m_action;
    bool m_isHovering = false;
    qreal m_hoverOpacity = 0;
};

}  // namespace corvantile
