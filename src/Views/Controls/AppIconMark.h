#pragma once

#include <QPixmap>
#include <QString>
#include <QWidget>

namespace corvantile {

// The application icon as a view: the largest centred square that fits,
// with corners rounded to 0.22 of its side. When the icon image cannot be
// read it draws a square in the system accent colour with a white "CV"
// monogram instead. Used by the panel header, the empty state and the
// sign-in form, each giving it a fixed size.
class AppIconMark : public QWidget {
    Q_OBJECT

public:
    // `imagePath` is the icon to show; tests pass a missing path to see the
    // monogram.
    explicit AppIconMark(QWidget* parent = nullptr, QString imagePath = defaultImagePath());

    static QString defaultImagePath();
    // Whether the image could be read, so the artwork (not the monogram)
    // shows.
    bool showsArtwork() const;

    QSize sizeHint() const override { return {24, 24}; }

    // Draws the mark into the square `rect`; the widget and grabs use it.
    static void paintMark(QPainter& painter, const QRectF& rect, const QString& imagePath);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_imagePath;
};

}  // namespace corvantile
