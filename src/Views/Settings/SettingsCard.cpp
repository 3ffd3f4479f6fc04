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
    PictureKey key;
    key.size = size();
    key.dpr = devicePixelRatioF();
    key.fill = Color::withOpacity(Color::controlBackground(), 0.5).rgba();
    key.red = Color::systemRed().rgba();
    key.label = Color::label().rgba();
    if (key != m_pictureKey || m_picture.isNull()) drawPicture(key);
    QPainter painter(this);
    painter.drawImage(QPointF(0, 0), m_picture);
}

void SettingsCard::drawPicture(const PictureKey& key) {
    m_pictureKey = key;
    const QSize pixels = (QSizeF(key.size) * key.dpr).toSize();
    if (m_picture.size() != pixels) m_picture = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
    m_picture.setDevicePixelRatio(key.dpr);
    m_picture.fill(Qt::transparent);
    if (m_picture.isNull()) return;
    QPainter painter(&m_picture);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor red = QColor::fromRgba(key.red);
    const QColor label = QColor::fromRgba(key.label);
    const QRectF bounds = QRectF(QPointF(0, 0), QSizeF(key.size));
    const QPainterPath shape = RoundedShape::path(bounds, cornerRadius);
    painter.fillPath(shape, QColor::fromRgba(key.fill));
    if (m_tint == Tint::alert) painter.fillPath(shape, Color::withOpacity(red, 0.1));
    // A 1-pixel line centred half a pixel inside the edge lies wholly inside.
    const QRectF inner = bounds.adjusted(0.5, 0.5, -0.5, -0.5);
    const QPainterPath outline = RoundedShape::path(inner, cornerRadius - 0.5);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(Color::withOpacity(label, 0.06 / label.alphaF()), 1));
    painter.drawPath(outline);
    if (m_tint == Tint::alert) {
        painter.setPen(QPen(Color::withOpacity(red, 0.3), 1));
        painter.drawPath(outline);
    }
}

SettingsCard* settingsCard(QWidget* content, SettingsCard::Tint tint) {
    auto* card = new SettingsCard(tint);
    if (content) {
        content->setContentsMargins(0, 0, 0, 0);
        if (QLayout* own = content->layout()) own->setContentsMargins(0, 0, 0, 0);
        card->addRow(content);
    }
    return card;
}

}  // namespace corvantile
