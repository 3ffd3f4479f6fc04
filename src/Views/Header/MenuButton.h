#pragma once

#include <QAbstractButton>

#include <functional>

namespace corvantile {

// One row of the header's more-actions menu: a symbol and a label, left
// aligned, 14-pixel text, padded 14 left and right and 8 above and below,
// the whole padded rectangle clickable. While the pointer is over it the row
// turns to the accent colour with white symbol and text, at once (no
// animation). A click runs `action`.
class MenuButton final : public QAbstractButton {
    Q_OBJECT

public:
    MenuButton(QString label, QString icon, std::function<void()> action,
               QWidget* parent = nullptr);

    const QString& label() const { return m_label; }
    const QString& icon() const { return m_icon; }
    bool isHovering() const { return m_isHovering; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QString m_label;
    QString m_icon;
    std::function<void()> m_action;
    bool m_isHovering = false;
};

}  // namespace corvantile
