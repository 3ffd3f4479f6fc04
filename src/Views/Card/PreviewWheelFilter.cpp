#include "Views/Card/PreviewWheelFilter.h"

#include "Views/Card/PreviewScrollProxy.h"

#include <QCoreApplication>
#include <QWheelEvent>

namespace corvantile {

namespace {

int g_installed = 0;

// A notch of a plain wheel (120 eighths of a degree) moves about three
// lines of the preview's text.
constexpr qreal kPixelsPerNotch = 60;

}  // namespace

PreviewWheelFilter::PreviewWheelFilter(PreviewScrollProxy& scrollProxy)
    : m_scrollProxy(scrollProxy) {
    QCoreApplication::instance()->installEventFilter(this);
    ++g_installed;
}

PreviewWheelFilter::~PreviewWheelFilter() {
    if (auto* app = QCoreApplication::instance()) app->removeEventFilter(this);
    --g_installed;
}

int PreviewWheelFilter::installedCount() {
    return g_installed;
}

bool PreviewWheelFilter::eventFilter(QObject*, QEvent* event) {
    if (event->type() != QEvent::Wheel) return false;
    const auto* wheel = static_cast<QWheelEvent*>(event);
    // Touchpads report exact pixels; a plain wheel only its angle.
    const qreal deltaY = !wheel->pixelDelta().isNull()
                             ? qreal(wheel->pixelDelta().y())
                             : wheel->angleDelta().y() / 120.0 * kPixelsPerNotch;
    m_scrollProxy.scroll(deltaY);
    return true;
}

}  // namespace corvantile
