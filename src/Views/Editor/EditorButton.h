#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QFont>

#include <functional>

namespace corvantile {

// A button of the editor's bottom bar: 70 × 30, a rounded fill (radius 8)
// with its centred text, the whole rectangle clickable, the pointing hand
// over it. The soft shadow beneath it is drawn by its parent (see
// paintShadow()), since it reaches outside the button.
class EditorButton final : public QAbstractButton {
    Q_OBJECT

public:
    struct Look {
        QColor fill;
        QColor text;
        QFont font;
        QColor shadow;
        qreal shadowRadius = 0;
        qreal shadowOffsetY = 0;
    };

    static constexpr int buttonWidth = 70;
    static constexpr int buttonHeight = 30;
    static constexpr qreal cornerRadius = 8;

    EditorButton(const QString& text, std::function<Look()> look, QWidget* parent = nullptr);

    Look look() const { return m_look(); }
    // Paints this button's shadow with `painter` of the parent.
    void paintShadow(QPainter& painter) const;

    QSize sizeHint() const override { return {buttonWidth, buttonHeight}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::function<Look()> m_look;
};

}  // namespace corvantile
