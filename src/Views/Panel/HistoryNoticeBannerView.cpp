/*
 * Paints the notice strip: a rounded orange-tinted background with an outline, a warning symbol
 * centred on the title's line, the title elided to one line, and the hint wrapped into two lines
 * under it. setTexts stores both texts, copies the hint into the tool tip, and asks for a new
 * layout and a repaint. sizeHint and paintEvent use the same constants and hintRect, so the height
 * reserved matches what is drawn.
 */
#include "Views/Panel/HistoryNoticeBannerView.h"

#include "Views/Style/Color.h"
#include "Views/Style/RoundedShape.h"
#include "Views/Style/SymbolIcon.h"
#include "Views/Style/ViewFont.h"

#include <QFontMetrics>
#include <QPainter>

namespace corvantile {

namespace {

constexpr int kHorizontalInset = 14;
constexpr int kVerticalInset = 8;
constexpr int kSpacing = 10;
constexpr int kLineSpacing = 2;
constexpr int kIconSize = 16;
// Sets both the height sizeHint reserves for the hint and the height of the hint's rectangle.
constexpr int kHintLines = 2;
constexpr qreal kCornerRadius = 12;

const QString kSymbol = QStringLiteral("exclamationmark.triangle.fill");

QFont titleFont() {
    return ViewFont::system(13, QFont::DemiBold);
}

QFont hintFont() {
    return ViewFont::system(11);
}

}  // namespace

HistoryNoticeBannerView::HistoryNoticeBannerView(QWidget* parent) : QWidget(parent) {
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void HistoryNoticeBannerView::setTexts(const QString& title, const QString& hint) {
    // Unchanged texts return early, which skips a needless relayout and repaint.
    if (title == m_title && hint == m_hint) return;
    m_title = title;
    m_hint = hint;
    setToolTip(hint);
    // The preferred width depends on the title, so the layout must ask for the size again.
    updateGeometry();
    update();
}

QSize HistoryNoticeBannerView::sizeHint() const {
    // Room for the title and two lines of the hint, whatever the width: the
    // strip keeps its height while the panel is resized.
    const int text = QFontMetrics(titleFont()).height() + kLineSpacing +
                     kHintLines * QFontMetrics(hintFont()).height();
    // With an empty title the width is 2*14 + 16 + 10 = 54; the height is the larger of the text
    // block and the icon, plus both vertical insets.
    return QSize(2 * kHorizontalInset + kIconSize + kSpacing +
                     QFontMetrics(titleFont()).horizontalAdvance(m_title),
                 std::max(text, kIconSize) + 2 * kVerticalInset);
}

QSize HistoryNoticeBannerView::minimumSizeHint() const {
    // A minimum width of 0 lets the panel narrow the strip freely while its height stays fixed.
    return QSize(0, sizeHint().height());
}

QRect HistoryNoticeBannerView::hintRect(int top) const {
    // The text column starts at 14 + 16 + 10 = 40; a widget narrower than 54 gets a width of 0
    // here, not a negative one.
    const int left = kHorizontalInset + kIconSize + kSpacing;
    return QRect(left, top, std::max(0, width() - kHorizontalInset - left),
                 kHintLines * QFontMetrics(hintFont()).height());
}

void HistoryNoticeBannerView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor orange = Color::systemOrange();
    const QRectF bounds(rect());
    painter.fillPath(RoundedShape::path(bounds, kCornerRadius), Color::withOpacity(orange, 0.12));
    painter.setPen(QPen(Color::withOpacity(orange, 0.4), 1));
    painter.setBrush(Qt::NoBrush);
    // Inset by half a pixel, the one-pixel stroke lies fully inside the widget instead of being
    // half clipped.
    painter.drawPath(
        RoundedShape::path(bounds.adjusted(0.5, 0.5, -0.5, -0.5), kCornerRadius - 0.5));

    const QFontMetrics titleMetrics(titleFont());
    const int top = kVerticalInset;
    SymbolIcon::paint(painter,
                      QRectF(kHorizontalInset, top + (titleMetrics.height() - kIconSize) / 2.0,
                             kIconSize, kIconSize),
                      kSymbol, orange);
    // The title is drawn with the hint rectangle's left edge and width, so both lines of text
    // start in the same column.
    const QRect hint = hintRect(top + titleMetrics.height() + kLineSpacing);
    painter.setFont(titleFont());
    painter.setPen(Color::label());
    painter.drawText(QRect(hint.left(), top, hint.width(), titleMetrics.height()),
                     Qt::AlignLeft | Qt::AlignVCenter,
                     titleMetrics.elidedText(m_title, Qt::ElideRight, hint.width()));
    // The hint wraps anywhere (a path has no spaces); what does not fit in
    // two lines is in the tool tip.
    painter.setFont(hintFont());
    painter.setPen(Color::secondaryLabel());
    painter.drawText(hint, Qt::AlignLeft | Qt::AlignTop | Qt::TextWrapAnywhere, m_hint);
}

}  // namespace corvantile
