#pragma once

#include <QImage>
#include <QWidget>

namespace corvantile {

// The image of the hover preview, fitted into the view with its aspect kept
// and centred; "无法预览图片" once it is known that no image can be had.
class PreviewImageView final : public QWidget {
    Q_OBJECT

public:
    explicit PreviewImageView(QWidget* parent = nullptr);

    void setImage(const QImage& image);
    const QImage& image() const { return m_image; }
    // No source gave an image.
    void setUnavailable();
    bool isUnavailable() const { return m_unavailable; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage m_image;
    bool m_unavailable = false;
};

}  // namespace corvantile
