#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QFont>
#include <QImage>
#include <QList>
#include <QPainter>
#include <QPoint>
#include <QSize>
#include <QString>

namespace corvantile::test {

// One line of text and where its baseline starts.
struct TextLine {
    QString text;
    QPoint baseline;
};

// An encoded picture of black text on `background`, 32 px high, in Noto Sans
// CJK SC: what text recognition is tried on.
inline QByteArray textPicture(const QList<TextLine>& lines, QSize size = QSize(640, 240),
                              QColor background = Qt::white, const char* format = "PNG") {
    QImage image(size, QImage::Format_ARGB32);
    image.fill(background);
    QPainter painter(&image);
    QFont font(QStringLiteral("Noto Sans CJK SC"));
    font.setPixelSize(32);
    painter.setFont(font);
    painter.setPen(Qt::black);
    for (const TextLine& line : lines) painter.drawText(line.baseline, line.text);
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

}  // namespace corvantile::test
