#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QMargins>

namespace corvantile {

// A text button drawn as a filled rounded rectangle ("去授权", the overlays'
// confirm and cancel buttons): its text in `textColor` on `fillColor`, the
// rounded shape as its hit area. It never takes the keyboard focus; panel
// keys belong to the key monitor.
class FilledButton final : public QAbstractButton {
    Q_OBJECT

public:
    struct Style {
        QFont font;
        QColor textColor = Qt::white;
        QColor fillColor;
        qreal cornerRadius = 8;
        QMarginsF padding{14, 6, 14, 6};
    };

    // The buttons of the panel's sheets and cards, by size: a sheet's
    // (the new-group sheet), a small confirmation's (a group tab's delete) and
    // an overlay card's (semibold, as wide as its row makes it).
    enum class Size { sheet, small, overlay };
    static Style styleFor(Size size, QColor fill, QColor text);

    FilledButton(const QString& text, Style style, QWidget* parent = nullptr);

    void setStyle(const Style& style);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& position) const override;

private:
    Style m_style;
};

}  // namespace corvantile
