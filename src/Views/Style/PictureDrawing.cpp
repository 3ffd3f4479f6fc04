/*
 * Helpers for drawing prepared pictures: pixel-exact placement, line mapping for stretched
 * drawings, and a per-widget drawing redrawn only when its inputs change.
 */
#include "Views/Style/PictureDrawing.h"

#include <QPainter>
#include <QPixmap>

#include <type_traits>

namespace corvantile {

namespace {

template <typename Picture>
void drawAtOwnSize(QPainter& painter, const QPointF& at, const Picture& picture) {
    const bool smooth = painter.testRenderHint(QPainter::SmoothPixmapTransform);
    // With translation only, one picture pixel lands on one device pixel, so filtering changes
    // nothing; the hint is restored afterwards.
    const bool unscaled = painter.worldTransform().type() <= QTransform::TxTranslate;
    if (smooth && unscaled) painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    if constexpr (std::is_same_v<Picture, QImage>) {
        painter.drawImage(at, picture);
    } else {
        painter.drawPixmap(at, picture);
    }
    if (smooth && unscaled) painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
}

}  // namespace

void drawUnscaled(QPainter& painter, const QPointF& at, const QImage& picture) {
    drawAtOwnSize(painter, at, picture);
}

void drawUnscaled(QPainter& painter, const QPointF& at, const QPixmap& picture) {
    drawAtOwnSize(painter, at, picture);
}

int bandedSourceLine(int line, int lines, int band, int sourceLines) {
    if (line < band) return line;
    if (line >= lines - band) return sourceLines - (lines - line);
    return band;
}

const QImage& KeptDrawing::picture(QSize size, qreal dpr, const QList<QRgb>& colours,
                                   const Draw& draw) {
    const QSize pixels = (QSizeF(size) * dpr).toSize();
    if (m_valid && m_picture.size() == pixels && m_picture.devicePixelRatio() == dpr &&
        m_colours == colours)
        return m_picture;
    // The buffer is reused while the pixel size holds. A size that rounds to empty gives a null
    // image, which is left undrawn below.
    if (m_picture.size() != pixels) m_picture = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
    m_picture.setDevicePixelRatio(dpr);
    m_picture.fill(Qt::transparent);
    if (!m_picture.isNull()) {
        QPainter painter(&m_picture);
        draw(painter);
    }
    m_colours = colours;
    m_valid = true;
    return m_picture;
}

}  // namespace corvantile
