#include "Views/Overlays/OverlayCard.h"

#include "Views/Style/Color.h"
#include "Views/Style/RoundedShape.h"
#include "Views/Style/SoftShadow.h"
#include "Views/Style/SymbolIcon.h"
#include "Views/Style/ViewFont.h"

#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>

namespace corvantile {

OverlayCard::OverlayCard(Style style, QWidget* parent)
    : QWidget(parent), m_style(std::move(style)) {
    setFocusPolicy(Qt::NoFocus);
}

void OverlayCard::setContent(QWidget* content) {
    if (m_content == content) return;
    delete m_content.data();
    m_content = content;
    if (content) {
        content->setParent(this);
        content->show();
    }
    placeContent();
    update();
}

QRect OverlayCard::cardRect() const {
    return m_content ? m_content->geometry() : QRect();
}

void OverlayCard::placeContent() {
    if (!m_content) return;
    const QSize size =
        m_content->sizeHint().boundedTo(this->size()).expandedTo(m_content->minimumSize());
    m_content->setGeometry(
        QRect(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size));
}

void OverlayCard::resizeEvent(QResizeEvent*) {
    placeContent();
}

bool OverlayCard::event(QEvent* event) {
    // A content that changes size is centred again.
    if (event->type() == QEvent::LayoutRequest) placeContent();
    return QWidget::event(event);
}

// The backdrop shields what lies beneath and does nothing itself.
void OverlayCard::mousePressEvent(QMouseEvent* event) {
    event->accept();
}

void OverlayCard::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
}

void OverlayCard::mouseDoubleClickEvent(QMouseEvent* event) {
    event->accept();
}

void OverlayCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(rect(), QColor::fromRgbF(0, 0, 0, float(m_style.backdropOpacity)));
    if (!m_content) return;
    const QRectF card(cardRect());
    SoftShadow::paint(painter, card, CornerRadii::all(cornerRadius),
                      QColor::fromRgbF(0, 0, 0, 0.4f), 24, QPointF(0, 8));
    const QColor fill =
        m_style.fill.isValid() ? m_style.fill : Color::withOpacity(Color::windowBackground(), 0.97);
    painter.fillPath(RoundedShape::path(card, cornerRadius), fill);
    painter.setPen(QPen(m_style.border, 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(RoundedShape::path(card.adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius - 0.5));
}

QLabel* OverlayCard::symbolLabel(const QString& name, const QColor& color, qreal size) {
    auto* label = new QLabel;
    QPixmap pixmap = SymbolIcon::pixmap(name, size, color, 2.0);
    label->setPixmap(pixmap);
    label->setAlignment(Qt::AlignCenter);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

QLabel* OverlayCard::textLabel(const QString& text, const QFont& font, const QColor& color) {
    auto* label = new QLabel(text);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    label->setAlignment(Qt::AlignCenter);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

FilledButton* OverlayCard::button(const QString& text, const QColor& textColor,
                                  const QColor& fill) {
    FilledButton::Style style;
    style.font = ViewFont::system(12, QFont::DemiBold);
    style.textColor = textColor;
    style.fillColor = fill;
    style.cornerRadius = 8;
    style.padding = QMarginsF(0, 8, 0, 8);
    return new FilledButton(text, style);
}

}  // namespace corvantile
