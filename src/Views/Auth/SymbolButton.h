#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QMarginsF>
#include <QString>

#include <functional>

namespace corvantile {

// A plain button that is only a symbol (the sign-in form's chevron, show and
// hide, remove and close buttons): the symbol at its point size in a colour
// read at each painting, so it follows the light and dark palettes, inside
// small insets; the whole rectangle is clickable. It never takes the
// keyboard focus, which stays in the form's text fields.
class SymbolButton final : public QAbstractButton {
    Q_OBJECT

public:
    using ColorRole = std::function<QColor()>;

    SymbolButton(QString symbol, qreal symbolSize, ColorRole color, QMarginsF insets,
                 QWidget* parent = nullptr);

    const QString& symbol() const { return m_symbol; }
    void setSymbol(const QString& symbol);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_symbol;
    qreal m_symbolSize;
    ColorRole m_color;
    QMarginsF m_insets;
};

}  // namespace corvantile
