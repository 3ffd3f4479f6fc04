/*
 * Draws a plain card for an item: a rounded box, outlined thicker in the accent color when
 * selected, with the title wrapped at the top, the metadata line at the bottom, and a numbered
 * circle in the top right when the card has a command badge.
 */
#include "Views/Strip/PlaceholderCardView.h"

#include "Views/Style/Color.h"
#include "Views/Style/HistoryMenuStyle.h"
#include "Views/Style/RoundedShape.h"
#include "Views/Style/ViewFont.h"

#include <QPainter>
#include <QTextLayout>

namespace corvantile {

PlaceholderCardView::PlaceholderCardView(QWidget* parent) : StripCard(parent) {}

// This is the pool's fallback factory when none is given.
CardFactory PlaceholderCardView::factory() {
    return [](QWidget* parent) { return new PlaceholderCardView(parent); };
}

void PlaceholderCardView::paintCard(QPainter& painter) {
    // The half-pixel inset keeps a 1-pixel outline on whole pixels.
    const QRectF bounds = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal radius = HistoryMenuStyle::cardCornerRadius;
    const QPainterPath shape = RoundedShape::path(bounds, radius);
    painter.fillPath(shape, Color::controlBackground());
    painter.setPen(QPen(presentation().isSelected ? Color::shelfAccent() : Color::separator(),
                        presentation().isSelected ? 2.0 : 1.0));
    painter.drawPath(shape);

    const QRectF content = bounds.adjusted(14, 14, -14, -14);
    painter.setPen(Color::label());
    painter.setFont(ViewFont::system(13, QFont::Medium));
    // The title leaves 22 pixels at the bottom for the metadata line.
    painter.drawText(content.adjusted(0, 0, 0, -22),
                     Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, item().title());
    painter.setPen(Color::secondaryLabel());
    painter.setFont(ViewFont::system(11));
    painter.drawText(content, Qt::AlignLeft | Qt::AlignBottom, item().metadataLabel());

    if (const auto badge = presentation().commandBadge) {
        // A 22-pixel circle sitting 8 pixels in from the top and right edges.
        const QRectF chip(bounds.right() - 30, bounds.top() + 8, 22, 22);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Color::shelfAccent());
        painter.drawEllipse(chip);
        painter.setPen(Qt::white);
        painter.setFont(ViewFont::system(12, QFont::Bold));
        painter.drawText(chip, Qt::AlignCenter, QString::number(*badge));
    }
}

}  // namespace corvantile
