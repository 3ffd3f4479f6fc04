/*
 * Builds and paints the settings cards: the constructor sets up a column that rows are appended
 * to, paintEvent asks the kept drawing for a picture of the box and copies it onto the widget, and
 * paintBox draws that picture. settingsCard wraps an existing widget into a new card and strips
 * that widget's own margins, so the card's inset alone pads it.
 */
#include "Views/Settings/SettingsCard.h"

#include "Views/Style/Color.h"
#include "Views/Style/RoundedShape.h"

#include <QPainter>
#include <QVBoxLayout>

namespace corvantile {

SettingsCard::SettingsCard(Tint tint, QWidget* parent)
    : QWidget(parent), m_tint(tint), m_layout(new QVBoxLayout(this)) {
    m_layout->setSpacing(contentSpacing);
    m_layout->setContentsMargins(contentInset, contentInset, contentInset, contentInset);
    m_layout->setAlignment(Qt::AlignTop);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
}

void SettingsCard::addRow(QWidget* row) {
    m_layout->addWidget(row);
}

void SettingsCard::paintEvent(QPaintEvent*) {
    // The three colours paintBox draws with, handed to the kept drawing together with the size and
    // pixel ratio as what makes up the look.
    const QList<QRgb> colours{Color::controlBackground().rgba(), Color::systemRed().rgba(),
                              Color::label().rgba()};
    const QImage& picture = m_drawing.picture(size(), devicePixelRatioF(), colours,
                                              [this](QPainter& painter) { paintBox(painter); });
    QPainter painter(this);
    painter.drawImage(QPointF(0, 0), picture);
}

void SettingsCard::paintBox(QPainter& painter) const {
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds = QRectF(rect());
    const QPainterPath shape = RoundedShape::path(bounds, cornerRadius);
    painter.fillPath(shape, Color::withOpacity(Color::controlBackground(), 0.5));
    // The red wash goes over the half-opaque background rather than in place of it.
    if (m_tint == Tint::alert) painter.fillPath(shape, Color::withOpacity(Color::systemRed(), 0.1));
    // A 1-pixel line centred half a pixel inside the edge lies wholly inside.
    const QRectF inner = bounds.adjusted(0.5, 0.5, -0.5, -0.5);
    const QPainterPath outline = RoundedShape::path(inner, cornerRadius - 0.5);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(Color::withOpacity(Color::label(), 0.06 / Color::label().alphaF()), 1));
    painter.drawPath(outline);
    // The red outline is stroked over the plain one along the same path.
    if (m_tint == Tint::alert) {
        painter.setPen(QPen(Color::withOpacity(Color::systemRed(), 0.3), 1));
        painter.drawPath(outline);
    }
}

SettingsCard* settingsCard(QWidget* content, SettingsCard::Tint tint) {
    auto* card = new SettingsCard(tint);
    // A null content gives an empty card.
    if (content) {
        content->setContentsMargins(0, 0, 0, 0);
        if (QLayout* own = content->layout()) own->setContentsMargins(0, 0, 0, 0);
        card->addRow(content);
    }
    return card;
}

}  // namespace corvantile
