/*
 * Paints the sign-in button and turns its spinner. The setters store state and repaint only on a
 * change. updateSpinnerTimer keeps a 100 ms timer running only while the spinner is wanted and the
 * widget is visible. Show and hide events call it again, so a hidden button stops ticking. Each
 * tick moves the leading spoke on by one, and paintEvent draws the gradient, then centres the
 * spinner and text as one group.
 */
#include "Views/Auth/LoginSubmitButton.h"

#include "Views/Style/Color.h"
#include "Views/Style/RoundedShape.h"
#include "Views/Style/ViewFont.h"

#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>
#include <QTimerEvent>

namespace corvantile {

namespace {

constexpr qreal kCornerRadius = 8;
constexpr qreal kSpinnerSize = 12;
constexpr int kSpinnerSpokes = 8;
constexpr int kSpinnerStepMs = 100;

}  // namespace

LoginSubmitButton::LoginSubmitButton(QWidget* parent) : QAbstractButton(parent) {
    // Keeps the keyboard focus in the text fields, where Return also submits.
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    setFont(ViewFont::system(13, QFont::DemiBold));
}

std::pair<QColor, QColor> LoginSubmitButton::submitGradientColors(bool isDimmed) {
    const QColor accent = Color::shelfAccent();
    if (isDimmed) return {Color::withOpacity(accent, 0.56), Color::withOpacity(accent, 0.42)};
    return {Color::withOpacity(accent, 0.96), Color::withOpacity(accent, 0.78)};
}

void LoginSubmitButton::setDimmed(bool dimmed) {
    // Equal values return early, so no repaint is queued.
    if (m_dimmed == dimmed) return;
    m_dimmed = dimmed;
    update();
}

void LoginSubmitButton::setShowsSpinner(bool shows) {
    if (m_showsSpinner == shows) return;
    m_showsSpinner = shows;
    updateSpinnerTimer();
    update();
}

void LoginSubmitButton::updateSpinnerTimer() {
    // Running the timer needs both conditions; showEvent and hideEvent call this again as
    // visibility changes.
    const bool wanted = m_showsSpinner && isVisible();
    // startTimer returns 0 when it fails, which leaves m_spinnerTimer at 0, so a later call tries
    // again.
    if (wanted && !m_spinnerTimer) m_spinnerTimer = startTimer(kSpinnerStepMs);
    if (!wanted && m_spinnerTimer) {
        killTimer(m_spinnerTimer);
        m_spinnerTimer = 0;
    }
}

void LoginSubmitButton::timerEvent(QTimerEvent* event) {
    // Timers other than the spinner's go to the base class.
    if (event->timerId() != m_spinnerTimer) return QAbstractButton::timerEvent(event);
    // The step wraps through 0 to 7, one per spoke.
    m_spinnerStep = (m_spinnerStep + 1) % kSpinnerSpokes;
    update();
}

void LoginSubmitButton::hideEvent(QHideEvent* event) {
    QAbstractButton::hideEvent(event);
    updateSpinnerTimer();
}

void LoginSubmitButton::showEvent(QShowEvent* event) {
    QAbstractButton::showEvent(event);
    updateSpinnerTimer();
}

void LoginSubmitButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds(rect());
    const auto [top, bottom] = submitGradientColors(m_dimmed);
    QLinearGradient gradient(bounds.topLeft(), bounds.bottomLeft());
    gradient.setColorAt(0, top);
    gradient.setColorAt(1, bottom);
    painter.fillPath(RoundedShape::path(bounds, kCornerRadius), gradient);

    const QFontMetricsF metrics(font());
    const qreal textWidth = metrics.horizontalAdvance(text());
    // The spinner takes 12 points plus an 8-point gap, and the pair is centred together with the
    // text.
    const qreal spinnerWidth = m_showsSpinner ? kSpinnerSize + 8 : 0;
    qreal x = bounds.center().x() - (textWidth + spinnerWidth) / 2;
    if (m_showsSpinner) {
        // Spokes fading behind the leading one, as the desktop's small spinner.
        const QPointF centre(x + kSpinnerSize / 2, bounds.center().y());
        painter.save();
        painter.translate(centre);
        for (int i = 0; i < kSpinnerSpokes; ++i) {
            // age counts how many steps ago spoke i led. With step 3, spoke 3 has age 0 at full
            // opacity, spoke 2 age 1 at 0.89, and spoke 4 age 7 at 0.23.
            const int age = (m_spinnerStep - i + kSpinnerSpokes) % kSpinnerSpokes;
            QColor spoke(Qt::white);
            spoke.setAlphaF(float(1.0 - 0.11 * age));
            painter.setPen(QPen(spoke, 1.6, Qt::SolidLine, Qt::RoundCap));
            painter.save();
            // Spokes sit 45 degrees apart, each running from 6 points out to 3.
            painter.rotate(360.0 * i / kSpinnerSpokes);
            painter.drawLine(QPointF(0, -kSpinnerSize / 2), QPointF(0, -kSpinnerSize / 4));
            painter.restore();
        }
        painter.restore();
        x += spinnerWidth;
    }
    painter.setFont(font());
    painter.setPen(Qt::white);
    // One extra point of width keeps rounding from clipping the measured text.
    painter.drawText(QRectF(x, bounds.top(), textWidth + 1, bounds.height()),
                     Qt::AlignVCenter | Qt::AlignLeft, text());
}

}  // namespace corvantile
