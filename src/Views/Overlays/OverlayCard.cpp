/*
 * Paints a dimmed backdrop over the whole widget and a rounded, shadowed card behind a single
 * content child, which it keeps centred at its preferred size. setContent replaces and reparents
 * the content. placeContent recomputes the content's geometry on each resize and on each layout
 * request, and paintEvent reads that geometry through cardRect. The static helpers build the
 * labels, the buttons and the whole confirmation card that the overlays hand to setContent.
 */
#include "Views/Overlays/OverlayCard.h"

#include "Views/Style/Color.h"
#include "Views/Style/RoundedShape.h"
#include "Views/Style/SoftShadow.h"
#include "Views/Style/SymbolIcon.h"
#include "Views/Style/ViewFont.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>

namespace corvantile {

OverlayCard::OverlayCard(Style style, QWidget* parent)
    : QWidget(parent), m_style(std::move(style)) {
    // The backdrop itself never takes keyboard focus.
    setFocusPolicy(Qt::NoFocus);
}

void OverlayCard::setContent(QWidget* content) {
    // Passing the current content again neither deletes it nor re-places it.
    if (m_content == content) return;
    // QPointer reads null if the old content has already been destroyed, and deleting null does
    // nothing.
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
    // A panel of a fixed width keeps it even when its wrapping text would
    // rather be wider, so that it is centred on that width, and takes the
    // height its text needs at that width.
    QSize size = m_content->sizeHint()
                     .boundedTo(m_content->maximumSize())
                     .boundedTo(this->size())
                     .expandedTo(m_content->minimumSize());
    // The hinted height may not suit the width that was actually granted, so a content with
    // height-for-width is asked again at the final width, capped at the overlay's height.
    if (m_content->hasHeightForWidth())
        size.setHeight(std::min(m_content->heightForWidth(size.width()), height()));
    // Example: an overlay of 600 × 500 and a content with hint 320 × 120 whose heightForWidth(320)
    // is 150 give a card of 320 × 150 at ((600 - 320) / 2, (500 - 150) / 2) = (140, 175).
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
    // Accepting keeps the press from reaching widgets under the overlay; children set transparent
    // for mouse events pass their clicks here as well.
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
    // The backdrop is painted before the content check, so an overlay without content still dims
    // the area.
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
    // The path is inset by half a pixel so that the one-pixel pen lies on whole pixels just inside
    // the card's edge, and the radius shrinks by the same amount to stay concentric.
    painter.drawPath(RoundedShape::path(card.adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius - 0.5));
}

QLabel* OverlayCard::symbolLabel(const QString& name, const QColor& color, qreal size) {
    auto* label = new QLabel;
    QPixmap pixmap = SymbolIcon::pixmap(name, size, color, 2.0);
    label->setPixmap(pixmap);
    label->setAlignment(Qt::AlignCenter);
    // Labels never take clicks, so clicks fall through to the card's backdrop handling.
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

QLabel* OverlayCard::textLabel(const QString& text, const QFont& font, const QColor& color) {
    auto* label = new QLabel(text);
    label->setFont(font);
    // The text colour goes through the palette's WindowText role, which QLabel uses to draw its
    // text.
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    label->setAlignment(Qt::AlignCenter);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

FilledButton* OverlayCard::button(const QString& text, const QColor& textColor,
                                  const QColor& fill) {
    return new FilledButton(text,
                            FilledButton::styleFor(FilledButton::Size::overlay, fill, textColor));
}

OverlayCard::Confirmation OverlayCard::confirmation(const QString& question,
                                                    const QList<Note>& notes,
                                                    const QString& confirmText) {
    Confirmation parts;
    // The card and its children are unparented until a caller passes the card to setContent, which
    // takes ownership of it.
    parts.card = new QWidget;
    auto* column = new QVBoxLayout(parts.card);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(14);
    column->addWidget(symbolLabel(QStringLiteral("trash.fill"), Color::systemRed(), 28));
    column->addWidget(textLabel(question, ViewFont::system(14, QFont::DemiBold), Color::label()));
    for (const Note& note : notes) column->addWidget(textLabel(note.text, note.font, note.color));

    parts.buttonRow = new QWidget;
    auto* row = new QHBoxLayout(parts.buttonRow);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    parts.cancel = button(QStringLiteral("取消"), Color::label(), QColor::fromRgbF(1, 1, 1, 0.1f));
    parts.confirm = button(confirmText, Qt::white, Color::withOpacity(Color::systemRed(), 0.85));
    // Both buttons get the same minimum width of 64, so short captions still give buttons of
    // matching size.
    for (FilledButton* b : {parts.cancel, parts.confirm}) {
        b->setMinimumWidth(64);
        row->addWidget(b);
    }
    // Centred rather than stretched, the row keeps its natural width in the middle of the column.
    column->addWidget(parts.buttonRow, 0, Qt::AlignHCenter);
    return parts;
}

}  // namespace corvantile
