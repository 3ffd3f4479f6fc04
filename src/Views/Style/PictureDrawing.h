#pragma once

#include <QImage>
#include <QList>
#include <QRgb>
#include <QSize>

#include <functional>

class QPainter;
class QPixmap;
class QPointF;

namespace corvantile {

// Draws a picture made at its place's size, at `at`. Unscaled, it is copied
// as it is: smooth filtering would send it through the slower span blending,
// which hands tall pictures to worker threads, for the same pixels. Under a
// scaling painter it is filtered as the painter says.
void drawUnscaled(QPainter& painter, const QPointF& at, const QImage& picture);
void drawUnscaled(QPainter& painter, const QPointF& at, const QPixmap& picture);

// The line of a short picture (`sourceLines` lines) that line `line` of a
// taller one (`lines` lines) copies: the `band` lines at each end come from
// the matching end, every line between repeats the short picture's line
// `band`. A drawing whose middle is alike from line to line (straight sides,
// a stretched shadow) is made taller this way by copies instead of drawing.
int bandedSourceLine(int line, int lines, int band, int sourceLines);

// A widget's drawing kept as pixels until what it was drawn from changes: its
// size, pixel ratio, the colours it was drawn with, or an invalidate(). For
// views repainted often while their look stays (a card whose slider is being
// dragged, a strip whose window changes height), whose tall antialiased
// edges cost more than the rest of a repaint.
class KeptDrawing {
public:
    using Draw = std::function<void(QPainter& painter)>;

    // The next picture() draws again.
    void invalidate() { m_valid = false; }
    // The pixels for `size` at `dpr` drawn with `colours`, drawn by `draw`
    // (into a transparent picture of that size) when any of them changed.
    const QImage& picture(QSize size, qreal dpr, const QList<QRgb>& colours, const Draw& draw);

private:
    QImage m_picture;
    QList<QRgb> m_colours;
    bool m_valid = false;
};

}  // namespace corvantile
