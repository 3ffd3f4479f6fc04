#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QMarginsF>
#include <QString>

#include <functional>

namespace corvantile {

// A plain button that is only a symbol. It never takes the keyboard focus, so
// clicking it leaves the focus in the text field beside it. Two shapes:
// - inset (the sign-in form's chevron, show and hide, remove and close
//   buttons): the symbol inside small insets, its colour read at each
//   painting so it follows the light and dark palettes, the whole rectangle
//   clickable;
// - round (the search field's clear button, the rename field's confirm and
//   cancel buttons): the symbol centred in a square of `side`, clickable only
//   inside the circle of that square.
class SymbolButton final : public QAbstractButton {
    Q_OBJECT

public:
    using ColorRole = std::function<QColor()>;

    SymbolButton(QString symbol, qreal symbolSize, ColorRole color, QMarginsF insets,
                 QWidget* parent = nullptr);
    SymbolButton(QString symbol, qreal symbolSize, QColor color, int side,
                 QWidget* parent = nullptr);

    void setSymbol(const QString& symbol);
    QColor color() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& position) const override;

private:
    QString m_symbol;
    qreal m_symbolSize;
    ColorRole m_color;
    QMarginsF m_insets;
    // Above zero for the round shape.
    int m_side = 0;
};

}  // namespace corvantile
