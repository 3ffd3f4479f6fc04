/*
 * Draws twelve spokes around the centre and turns them with a looping one-second animation whose
 * value runs from 0 to 12; each change of whole step moves the darkest spoke on by one and
 * repaints. The animation starts on show and stops on hide, so a hidden spinner runs no animation.
 */
#include "Views/Controls/ProgressSpinner.h"

#include "Views/Style/Color.h"

#include <QPainter>
#include <QVariantAnimation>

namespace corvantile {

namespace {
constexpr int kSpokes = 12;
}

ProgressSpinner::ProgressSpinner(QWidget* parent) : QWidget(parent) {
    setFixedSize(side, side);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Not a view animation: it runs for as long as it shows, at its own pace.
    m_turn = new QVariantAnimation(this);
    m_turn->setStartValue(0);
    m_turn->setEndValue(kSpokes);
    m_turn->setDuration(1000);
    m_turn->setLoopCount(-1);
    connect(m_turn, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        // Many frames share one interpolated step, and the modulo folds the end value 12 back to
        // 0; repainting happens only when the step changes.
        const int step = value.toInt() % kSpokes;
        if (step == m_step) return;
        m_step = step;
        update();
    });
}

bool ProgressSpinner::isSpinning() const {
    return m_turn->state() == QAbstractAnimation::Running;
}

void ProgressSpinner::showEvent(QShowEvent*) {
    m_turn->start();
}

void ProgressSpinner::hideEvent(QHideEvent*) {
    m_turn->stop();
}

void ProgressSpinner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(width() / 2.0, height() / 2.0);
    // 1.5 px in from the edge leaves room for the 3-px round cap; with side 32 the spokes run from
    // 7.25 to 14.5 px from the centre.
    const qreal outer = side / 2.0 - 1.5;
    const qreal inner = outer * 0.5;
    QColor color = Color::secondaryLabel();
    for (int i = 0; i < kSpokes; ++i) {
        // The spoke at the current step is darkest; the ones behind it fade.
        const int age = (m_step - i + kSpokes) % kSpokes;
        color.setAlphaF(float(1.0 - 0.75 * age / (kSpokes - 1)));
        painter.setPen(QPen(color, 3, Qt::SolidLine, Qt::RoundCap));
        painter.save();
        // Spoke i points 30° × i clockwise from straight up.
        painter.rotate(360.0 * i / kSpokes);
        painter.drawLine(QPointF(0, -inner), QPointF(0, -outer));
        painter.restore();
    }
}

}  // namespace corvantile
