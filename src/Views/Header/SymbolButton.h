#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QString>

namespace corvantile {

// A button that is only a symbol (the search field's clear button, the
// rename field's confirm and cancel buttons): the symbol drawn at
// `symbolSize` in `color`, centred in a square of `side`, clickable only
// inside the circle of that square. It never takes the keyboard focus, so
// clicking it leaves the focus in the text field beside it.
class SymbolButton final : public QAbstractButton {
    Q_OBJECT

public:
    SymbolButton(QString symbol, qreal symbolSize, QColor color, int side,
                 QWidget* parent = nullptr);

    const QString& symbol() const { return m_symbol; }
    const QColor& color() const { return m_color; }

    QSize sizeHint() const override { return {m_side, m_side}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& position) const override;

private:
    QString m_symbol;
    qreal m_symbolSize;
    QColor m_color;
    int m_side;
};

}  // namespace corvantile
