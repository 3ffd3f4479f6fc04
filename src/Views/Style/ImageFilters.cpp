/*
 * Blurs and recolours premultiplied ARGB32 images in place on the CPU. blur() turns the Gaussian
 * deviation into three box radii with boxRadii() and runs boxBlur() once per radius. Each
 * boxBlur() runs boxLine() over every row, then over every column copied into a buffer.
 * adjustColors() combines hue rotation and saturation into one 3×3 matrix and applies it, plus a
 * brightness offset, to each unpremultiplied pixel. Both entry points first convert to
 * Format_ARGB32_Premultiplied, which the helpers' raw QRgb access relies on.
 */
#include "Views/Style/ImageFilters.h"

#include <QtMath>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace corvantile {

namespace {

// Box widths whose three passes approximate a Gaussian of deviation sigma.
std::array<int, 3> boxRadii(qreal sigma) {
    constexpr int passes = 3;
    // Odd box widths whose three passes add up to variance sigma²: for sigma 2 this is √17 ≈ 4.12,
    // so lower becomes 3 and upper 5.
    const qreal ideal = std::sqrt(12 * sigma * sigma / passes + 1);
    int lower = int(std::floor(ideal));
    if (lower % 2 == 0) --lower;
    const int upper = lower + 2;
    // m is how many passes use the lower width. For sigma 2 it is round(−24 / −16) = 2, so the
    // radii come out {1, 1, 2}. A blur radius of 0.5 (sigma 0.25) gives width 1 for all three
    // passes, so radius 0 and no blurring.
    const qreal m =
        std::round((12 * sigma * sigma - passes * lower * lower - 4 * passes * lower - 3 * passes) /
                   (-4 * lower - 4));
    std::array<int, 3> radii{};
    // A width w becomes the radius (w − 1) / 2.
    for (int i = 0; i < passes; ++i) radii[size_t(i)] = ((i < m ? lower : upper) - 1) / 2;
    return radii;
}

// One box pass along a line of `count` pixels `stride` apart, into `out`.
void boxLine(const QRgb* in, QRgb* out, int count, int stride, int radius) {
    const int width = 2 * radius + 1;
    int sum[4] = {0, 0, 0, 0};
    // Indexes outside the line are skipped, so pixels beyond the ends count as transparent while
    // the divisor stays width, and edges fade.
    auto add = [&](int index, int sign) {
        if (index < 0 || index >= count) return;
        const QRgb p = in[qsizetype(index) * stride];
        sum[0] += sign * qAlpha(p);
        sum[1] += sign * qRed(p);
        sum[2] += sign * qGreen(p);
        sum[3] += sign * qBlue(p);
    };
    // Primes the window for output 0 with indexes −radius to radius.
    for (int i = -radius; i <= radius; ++i) add(i, 1);
    for (int i = 0; i < count; ++i) {
        // Rounded, so repeated passes do not wear faint pixels away.
        const int half = width / 2;
        out[qsizetype(i) * stride] = qRgba((sum[1] + half) / width, (sum[2] + half) / width,
                                           (sum[3] + half) / width, (sum[0] + half) / width);
        // Slides the window to the next output's range by dropping its leftmost pixel and adding
        // the next one.
        add(i - radius, -1);
        add(i + radius + 1, 1);
    }
}

void boxBlur(QImage& image, int radius) {
    if (radius <= 0) return;
    const int w = image.width();
    const int h = image.height();
    // One buffer sized for the longer side serves both passes. Output goes there, not in place,
    // because later outputs still read unblurred neighbours.
    std::vector<QRgb> line(static_cast<size_t>(std::max(w, h)));
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        boxLine(row, line.data(), w, 1, radius);
        std::copy(line.begin(), line.begin() + w, row);
    }
    // Scanlines may be padded, so columns step by bytesPerLine in QRgb units rather than by width.
    const int stride = int(image.bytesPerLine() / 4);
    auto* bits = reinterpret_cast<QRgb*>(image.bits());
    std::vector<QRgb> column(static_cast<size_t>(h));
    for (int x = 0; x < w; ++x) {
        // Each column is gathered contiguously so boxLine() can run with stride 1.
        for (int y = 0; y < h; ++y) column[size_t(y)] = bits[qsizetype(y) * stride + x];
        boxLine(column.data(), line.data(), h, 1, radius);
        for (int y = 0; y < h; ++y) bits[qsizetype(y) * stride + x] = line[size_t(y)];
    }
}

using Matrix = std::array<qreal, 9>;

// Row-major 3×3 product a·b.
Matrix multiply(const Matrix& a, const Matrix& b) {
    Matrix m{};
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            qreal v = 0;
            for (int k = 0; k < 3; ++k) v += a[size_t(r * 3 + k)] * b[size_t(k * 3 + c)];
            m[size_t(r * 3 + c)] = v;
        }
    }
    return m;
}

// The luminance-preserving hue rotation and saturation matrices of the
// common filter definitions.
Matrix hueRotation(qreal degrees) {
    const qreal a = qDegreesToRadians(degrees);
    const qreal c = std::cos(a);
    const qreal s = std::sin(a);
    return {0.213 + c * 0.787 - s * 0.213, 0.715 - c * 0.715 - s * 0.715,
            0.072 - c * 0.072 + s * 0.928, 0.213 - c * 0.213 + s * 0.143,
            0.715 + c * 0.285 + s * 0.140, 0.072 - c * 0.072 - s * 0.283,
            0.213 - c * 0.213 - s * 0.787, 0.715 - c * 0.715 + s * 0.715,
            0.072 + c * 0.928 + s * 0.072};
}

Matrix saturationMatrix(qreal s) {
    return {0.213 + 0.787 * s, 0.715 - 0.715 * s, 0.072 - 0.072 * s,
            0.213 - 0.213 * s, 0.715 + 0.285 * s, 0.072 - 0.072 * s,
            0.213 - 0.213 * s, 0.715 - 0.715 * s, 0.072 + 0.928 * s};
}

int clampByte(qreal v) {
    // Rounds to nearest, then clamps, so out-of-range matrix results saturate at 0 or 255.
    return std::clamp(int(std::lround(v)), 0, 255);
}

}  // namespace

void ImageFilters::blur(QImage& image, qreal radius) {
    if (image.isNull()) return;
    // Converted even when no blur follows, so the image always leaves in this format.
    if (image.format() != QImage::Format_ARGB32_Premultiplied)
        image.convertTo(QImage::Format_ARGB32_Premultiplied);
    if (radius < 0.5) return;
    // The deviation is half the blur radius.
    for (int boxRadius : boxRadii(radius / 2)) boxBlur(image, boxRadius);
}

void ImageFilters::adjustColors(QImage& image, qreal hueDegrees, qreal saturation,
                                qreal brightness) {
    if (image.isNull()) return;
    if (image.format() != QImage::Format_ARGB32_Premultiplied)
        image.convertTo(QImage::Format_ARGB32_Premultiplied);
    // Applied to a column vector, S·H rotates hue first and then scales saturation.
    const Matrix m = multiply(saturationMatrix(saturation), hueRotation(hueDegrees));
    // Brightness is a fraction of full scale added to straight channels before clamping: 0.1 adds
    // 25.5.
    const qreal add = brightness * 255;
    for (int y = 0; y < image.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const int alpha = qAlpha(row[x]);
            // Fully transparent pixels carry no colour to unpremultiply and stay as they are.
            if (alpha == 0) continue;
            // The matrix works on straight colour; the result is premultiplied again with the
            // original alpha.
            const QRgb straight = qUnpremultiply(row[x]);
            const qreal r = qRed(straight), g = qGreen(straight), b = qBlue(straight);
            const int nr = clampByte(m[0] * r + m[1] * g + m[2] * b + add);
            const int ng = clampByte(m[3] * r + m[4] * g + m[5] * b + add);
            const int nb = clampByte(m[6] * r + m[7] * g + m[8] * b + add);
            row[x] = qPremultiply(qRgba(nr, ng, nb, alpha));
        }
    }
}

}  // namespace corvantile
