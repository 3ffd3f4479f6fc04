/*
 * Dims the whole area with a translucent black backdrop that swallows mouse presses, and paints a
 * shadowed, bordered rounded card beneath one child sheet centred on it. setSheet deletes any
 * previous sheet, adopts the new one and calls placeSheet. Resizes and layout requests call
 * placeSheet again. paintEvent takes the card frame from the sheet's current geometry, so the
 * painted card follows the child widget.
 */
#include "Views/AddGroupSheetContainer.h"

#include "Views/Color.h"
#include "Views/RoundedShape.h"
#include "Views/SoftShadow.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>

namespace corvantile {

namespace {
constexpr qreal kCornerRadius = 14;
}

AddGroupSheetContainer::AddGroupSheetContainer(QWidget* parent) : QWidget(parent) {
    setFocusPolicy(Qt::NoFocus);
}

void AddGroupSheetContainer::setSheet(QWidget* sheet) {
    // Returning early on the same sheet keeps the delete below from destroying the widget that is
    // being installed.
    if (m_sheet == sheet) return;
    delete m_sheet.data();
    m_sheet = sheet;
    if (sheet) {
        sheet->setParent(this);
        sheet->show();
    }
    placeSheet();
    update();
}

QRect AddGroupSheetContainer::cardRect() const {
    return m_sheet ? m_sheet->geometry() : QRect();
}

void AddGroupSheetContainer::placeSheet() {
    if (!m_sheet) return;
    // Preferred size clipped to the container but never below the sheet's minimum. For example, a
    // 500x300 hint in a 400x600 container with a 420x200 minimum gives 420x300, so the card
    // overflows, with x = (400-420)/2 = -10.
    const QSize size =
        m_sheet->sizeHint().boundedTo(this->size()).expandedTo(m_sheet->minimumSize());
    m_sheet->setGeometry(
        QRect(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size));
}

void AddGroupSheetContainer::resizeEvent(QResizeEvent*) {
    placeSheet();
}

bool AddGroupSheetContainer::event(QEvent* event) {
    // A sheet whose content changes size is centred again.
    if (event->type() == QEvent::LayoutRequest) placeSheet();
    return QWidget::event(event);
}

void AddGroupSheetContainer::mousePressEvent(QMouseEvent* event) {
    // The backdrop shields what lies beneath and does nothing itself.
    event->accept();
}

void AddGroupSheetContainer::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(rect(), QColor::fromRgbF(0, 0, 0, 0.45f));
    if (!m_sheet) return;
    const QRectF card(cardRect());
    SoftShadow::paint(painter, card, CornerRadii::all(kCornerRadius),
                      QColor::fromRgbF(0, 0, 0, 0.4f), 24, QPointF(0, 8));
    painter.fillPath(RoundedShape::path(card, kCornerRadius),
                     Color::withOpacity(Color::windowBackground(), 0.97));
    QPen border(QColor::fromRgbF(1, 1, 1, 0.12f), 1);
    painter.setPen(border);
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(RoundedShape::path(card.adjusted(0.5, 0.5, -0.5, -0.5), kCornerRadius - 0.5));
}

}  // namespace corvantile
