#include "StatusBar/BottomSheetPanel.h"

#include "Views/Panel/PanelContentView.h"
#include "Views/Style/HistoryMenuStyle.h"
#include "Views/Style/OutlineMask.h"

#include <QEasingCurve>
#include <QPainterPath>
#include <QResizeEvent>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>
#include <utility>

namespace corvantile {

namespace {

QEasingCurve cubicBezier(QPointF first, QPointF second) {
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(first, second, QPointF(1, 1));
    return curve;
}

// Fast start, long soft landing for the way up; a quick, eased fall for the
// way down.
const QEasingCurve& slideUpCurve() {
    static const QEasingCurve curve = cubicBezier({0.22, 1.0}, {0.36, 1.0});
    return curve;
}

const QEasingCurve& slideDownCurve() {
    static const QEasingCurve curve = cubicBezier({0.4, 0.0}, {0.2, 1.0});
    return curve;
}

}  // namespace

BottomSheetPanel::BottomSheetPanel(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                          Qt::X11BypassWindowManagerHint | Qt::NoDropShadowWindowHint),
      m_host(new QWidget(this)),
      m_slide(new QVariantAnimation(this)) {
    setAttribute(Qt::WA_TranslucentBackground);
    // The window manager never sees the panel; mapping it must not ask for
    // activation either.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setWindowTitle(QStringLiteral("Corvantile"));
    auto* layout = new QVBoxLayout(m_host);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    connect(m_slide, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_host->move(0, value.toInt());
        updateOutline();
    });
    connect(m_slide, &QVariantAnimation::finished, this, &BottomSheetPanel::onSlideFinished);
}

BottomSheetPanel::~BottomSheetPanel() = default;

QRect BottomSheetPanel::frameFor(const QRect& screen, double panelHeight,
                                 bool accessibilityTrusted) {
    if (screen.isEmpty()) return {};
    // Halves round away from zero.
    const double capped = std::min(std::round(0.65 * screen.height()), panelHeight);
    const double banner = accessibilityTrusted ? 0 : HistoryMenuStyle::accessibilityBannerHeight;
    const int height = int(std::lround(capped + banner));
    return QRect(screen.x(), screen.y() + screen.height() - height, screen.width(), height);
}

void BottomSheetPanel::setContentWidget(QWidget* content) {
    if (m_content == content) return;
    if (m_content) m_content->deleteLater();
    m_content = content;
    if (content) m_host->layout()->addWidget(content);
}

void BottomSheetPanel::showSlidingUp() {
    if (isVisible() && std::exchange(m_hidingAfterSlide, false)) {
        // Opened again on its way down: it turns back where it is and stays.
        slide(m_host->y(), 0, slideUpMs, slideUpCurve());
        return;
    }
    stopSlide();
    // A hidden window gets its resize event only when shown: size the host now.
    m_host->setGeometry(0, height(), width(), height());
    updateOutline();
    show();
    slide(height(), 0, slideUpMs, slideUpCurve());
}

void BottomSheetPanel::slideDownAndHide() {
    m_hidingAfterSlide = true;
    slide(m_host->y(), height(), slideDownMs, slideDownCurve());
}

void BottomSheetPanel::stopSlide() {
    m_hidingAfterSlide = false;
    m_slide->stop();
    m_host->setGeometry(rect());
    updateOutline();
}

bool BottomSheetPanel::isSliding() const {
    return m_slide->state() == QAbstractAnimation::Running;
}

void BottomSheetPanel::slide(int from, int to, int durationMs, const QEasingCurve& curve) {
    {
        // A stopped animation keeps its time, and each new end point or
        // duration would move the content to what that time gives for it:
        // a slide that turns back would jump down first.
        const QSignalBlocker quiet(m_slide);
        m_slide->stop();
        m_slide->setStartValue(from);
        m_slide->setEndValue(to);
        m_slide->setDuration(durationMs);
        m_slide->setEasingCurve(curve);
    }
    m_slide->start();
}

void BottomSheetPanel::onSlideFinished() {
    if (!std::exchange(m_hidingAfterSlide, false)) return;
    hide();
    m_host->move(0, 0);
    updateOutline();
    emit slidDown();
}

void BottomSheetPanel::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    m_host->resize(event->size());
    updateOutline();
}

void BottomSheetPanel::updateOutline() {
    // The sheet where the content host is now: it slides, the window stays.
    OutlineMask::apply(*this,
                       PanelContentView::sheetPath(m_host->size()).translated(m_host->pos()));
}

}  // namespace corvantile
