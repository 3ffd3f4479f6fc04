/*
 * Draws a fixed-height warning strip with one filled button pinned to its right edge; the symbol
 * and the two text lines are painted, not laid out as child widgets. sizeHint adds the insets,
 * icon, the wider text line and the button's own hint. Its height is the tallest of the text
 * block, the button and the icon. resizeEvent places the button, and paintEvent reads that
 * geometry to decide how far the text may run. Show and hide events that the program causes become
 * appeared() and disappeared(). A click calls the constructor's callback if one was given.
 */
#include "Views/Panel/AccessibilityBannerView.h"

#include "Views/Controls/FilledButton.h"
#include "Views/Style/Color.h"
#include "Views/Style/RoundedShape.h"
#include "Views/Style/SymbolIcon.h"
#include "Views/Style/ViewFont.h"

#include <QFontMetrics>
#include <QHideEvent>
#include <QPainter>
#include <QShowEvent>

namespace corvantile {

namespace {

// Gap between the strip's edge and both the icon on the left and the button on the right.
constexpr int kHorizontalInset = 14;
constexpr int kVerticalInset = 10;
constexpr int kSpacing = 10;
// Gap between the title line and the subtitle line, used both for the height and when painting.
constexpr int kLineSpacing = 2;
constexpr int kIconSize = 16;
// Radius of the fill; the border uses half a pixel less so it follows the fill's corner.
constexpr qreal kCornerRadius = 12;

const QString kTitle = QStringLiteral("需要辅助功能权限");
const QString kSubtitle = QStringLiteral("授权后才能使用快捷键和自动粘贴功能");
const QString kSymbol = QStringLiteral("exclamationmark.triangle.fill");

QFont titleFont() {
    return ViewFont::system(13, QFont::DemiBold);
}

QFont subtitleFont() {
    return ViewFont::system(11);
}

}  // namespace

AccessibilityBannerView::AccessibilityBannerView(std::function<void()> onOpenSettings,
                                                 QWidget* parent)
    : QWidget(parent), m_onOpenSettings(std::move(onOpenSettings)) {
    setFocusPolicy(Qt::NoFocus);
    // Takes any width the column offers but keeps the height from sizeHint.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    FilledButton::Style style;
    style.font = ViewFont::system(12, QFont::DemiBold);
    style.textColor = Qt::white;
    style.fillColor = Color::systemRed();
    style.cornerRadius = 8;
    style.padding = QMarginsF(14, 6, 14, 6);
    // Parented to the banner, which owns it; its position is set only in resizeEvent.
    m_action = new FilledButton(QStringLiteral("去授权"), style, this);
    // The callback is tested on each click, so an empty std::function makes the button do nothing.
    connect(m_action, &QAbstractButton::clicked, this, [this] {
        if (m_onOpenSettings) m_onOpenSettings();
    });
}

// Built from line heights rather than text bounds, so the block's height does not depend on the
// strings.
int AccessibilityBannerView::textBlockHeight() const {
    return QFontMetrics(titleFont()).height() + kLineSpacing +
           QFontMetrics(subtitleFont()).height();
}

QSize AccessibilityBannerView::sizeHint() const {
    // For example, a 16 px title line, the 2 px gap and a 14 px subtitle line give 32, which beats
    // a 28 px button and the 16 px icon, so the hint is 52 px tall.
    const int content = std::max({textBlockHeight(), m_action->sizeHint().height(), kIconSize});
    const int textWidth = std::max(QFontMetrics(titleFont()).horizontalAdvance(kTitle),
                                   QFontMetrics(subtitleFont()).horizontalAdvance(kSubtitle));
    // The width that shows both lines without eliding: insets, icon, two gaps, text and button.
    const int width = 2 * kHorizontalInset + kIconSize + kSpacing + textWidth + kSpacing +
                      m_action->sizeHint().width();
    return QSize(width, content + 2 * kVerticalInset);
}

QSize AccessibilityBannerView::minimumSizeHint() const {
    // A zero minimum width lets the layout squeeze the banner, and paintEvent then elides the
    // text; the height never drops below the hint.
    return QSize(0, sizeHint().height());
}

void AccessibilityBannerView::resizeEvent(QResizeEvent*) {
    const QSize button = m_action->sizeHint();
    // The button keeps its hint size and is centred vertically; integer division rounds an odd
    // leftover down.
    m_action->setGeometry(width() - kHorizontalInset - button.width(),
                          (height() - button.height()) / 2, button.width(), button.height());
}

void AccessibilityBannerView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Spontaneous show and hide events come from the window system, such as a window being
    // minimised or restored; only the widget's own visibility changes are reported.
    if (!event->spontaneous()) emit appeared();
}

void AccessibilityBannerView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (!event->spontaneous()) emit disappeared();
}

void AccessibilityBannerView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor red = Color::systemRed();
    const QRectF bounds(rect());
    // Fill at 10% of the red, border at 30%.
    painter.fillPath(RoundedShape::path(bounds, kCornerRadius), Color::withOpacity(red, 0.1));
    painter.setPen(QPen(Color::withOpacity(red, 0.3), 1));
    painter.setBrush(Qt::NoBrush);
    // Inset by half a pixel so the 1 px pen, centred on the path, lies wholly inside the widget.
    painter.drawPath(
        RoundedShape::path(bounds.adjusted(0.5, 0.5, -0.5, -0.5), kCornerRadius - 0.5));

    const qreal middle = bounds.center().y();
    SymbolIcon::paint(painter,
                      QRectF(kHorizontalInset, middle - kIconSize / 2.0, kIconSize, kIconSize),
                      kSymbol, red);

    const int textLeft = kHorizontalInset + kIconSize + kSpacing;
    // The text stops one gap short of the button. Clamping at zero keeps elidedText from getting a
    // negative width when the banner is narrower than the icon plus the button.
    const int textRight = m_action->geometry().left() - kSpacing;
    const int textWidth = std::max(0, textRight - textLeft);
    const QFontMetrics titleMetrics(titleFont());
    const QFontMetrics subtitleMetrics(subtitleFont());
    // Centres the two-line block on the strip's middle, truncating toward zero.
    const int top = int(middle - textBlockHeight() / 2.0);
    painter.setFont(titleFont());
    painter.setPen(Color::label());
    painter.drawText(QRect(textLeft, top, textWidth, titleMetrics.height()),
                     Qt::AlignLeft | Qt::AlignVCenter,
                     titleMetrics.elidedText(kTitle, Qt::ElideRight, textWidth));
    painter.setFont(subtitleFont());
    painter.setPen(Color::secondaryLabel());
    painter.drawText(QRect(textLeft, top + titleMetrics.height() + kLineSpacing, textWidth,
                           subtitleMetrics.height()),
                     Qt::AlignLeft | Qt::AlignVCenter,
                     subtitleMetrics.elidedText(kSubtitle, Qt::ElideRight, textWidth));
}

}  // namespace corvantile
