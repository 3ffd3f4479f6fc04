/*
 * Draws the hover preview's image scaled to fit and centred, or a notice once setUnavailable()
 * marks that no image can be had. setImage() clears that mark, and setUnavailable() is ignored
 * while an image is held.
 */
#include "Views/Card/PreviewImageView.h"

#include "Views/Style/Color.h"
#include "Views/Style/ViewFont.h"

#include <QPainter>

namespace corvantile {

PreviewImageView::PreviewImageView(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TranslucentBackground);
}

void PreviewImageView::setImage(const QImage& image) {
    m_image = image;
    m_unavailable = false;
    update();
}

void PreviewImageView::setUnavailable() {
    if (!m_image.isNull()) return;
    m_unavailable = true;
    update();
}

void PreviewImageView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (m_image.isNull()) {
        if (!m_unavailable) return;
        painter.setPen(Color::secondaryLabel());
        painter.setFont(ViewFont::system(13));
        painter.drawText(rect(), Qt::AlignCenter, QStringLiteral("无法预览图片"));
        return;
    }
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Works in logical pixels: an 800×400 image at ratio 2 is 400×200, which scales to 300×150 in
    // a 300×300 view and is centred 75 pixels down.
    QSizeF fitted = QSizeF(m_image.size()) / m_image.devicePixelRatio();
    fitted.scale(QSizeF(size()), Qt::KeepAspectRatio);
    QRectF target(QPointF(), fitted);
    target.moveCenter(QRectF(rect()).center());
    painter.drawImage(target, m_image);
}

}  // namespace corvantile
