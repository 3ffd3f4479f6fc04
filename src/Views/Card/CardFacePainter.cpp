/*
 * Paints a clipboard card's square face: a coloured banner with the title, a visibility badge and
 * the kind line, over a text or image body and a footer, then the border and an optional
 * Ctrl-number badge. The geometry functions compute every area from the item and the card's side
 * alone, so painting and callers use the same rectangles. The slow pieces are prepared as images:
 * the render functions draw text bodies sharp, blurred or as fixed words, and blurred picture
 * backdrops, while backgrounds and frames are kept in small function-static lists keyed by size,
 * pixel ratio and colours. paint() cross-fades the prepared images that State carries by
 * hiddenAmount, and draws the frame and badge last so they lie on top.
 */
#include "Views/Card/CardFacePainter.h"

#include "Views/Card/CardFaceRules.h"
#include "Views/Style/HistoryMenuStyle.h"
#include "Views/Style/ImageFilters.h"
#include "Views/Style/PictureDrawing.h"
#include "Views/Style/RoundedShape.h"
#include "Views/Style/SoftShadow.h"
#include "Views/Style/SymbolIcon.h"
#include "Views/Style/ViewFont.h"

#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace corvantile {

namespace {

// Banner
constexpr qreal kBannerLeading = 14;
// Room kept right of the banner text for the source icon: the 78-wide icon starts 62 pixels before
// the banner's right edge, so the text stops 4 pixels short of it.
constexpr qreal kBannerTrailing = 66;
constexpr qreal kBannerVertical = 4;
constexpr qreal kBannerMinHeight = 38;
constexpr qreal kIconSide = 78;
// Content
constexpr qreal kHorizontalPadding = 14;
constexpr qreal kTextTop = 12;
constexpr qreal kFooterBottom = 12;
constexpr qreal kSpacerMin = 4;
// The body never shows more than 10 lines, however tall the text area is.
constexpr int kMaxTextLines = 10;
// The backdrop is blurred at a quarter of its size: the blur hides the
// difference and costs a sixteenth.
constexpr qreal kBackdropScale = 0.25;

QFont titleFont() {
    return ViewFont::system(15, QFont::Bold);
}
QFont kindFont() {
    return ViewFont::system(11, QFont::Medium);
}
QFont badgeFont() {
    return ViewFont::system(9, QFont::DemiBold);
}
QFont footerFont() {
    return ViewFont::system(11);
}
QFont chipFont() {
    return ViewFont::system(10, QFont::DemiBold);
}

qreal lineHeight(const QFont& font) {
    return QFontMetricsF(font).height();
}

qreal visibilityBadgeHeight() {
    // The badge is as tall as its font's line or the 8-pixel lock symbol, whichever is larger,
    // plus 3 pixels above and 3 below.
    return std::max<qreal>(8, lineHeight(badgeFont())) + 6;
}

qreal footerHeight() {
    return lineHeight(footerFont()) + kFooterBottom;
}

QColor contentBackground(const CardFacePainter::State& state) {
    // Hovering makes the body slightly more opaque, 0.97 instead of 0.95.
    return Color::withOpacity(Color::controlBackground(state.appearance),
                              state.isHovering ? 0.97 : 0.95);
}

QColor bannerColour(VisibilityType visibility, Color::Appearance appearance) {
    // A public card, or any other value, uses the accent colour after the switch.
    switch (visibility) {
        case VisibilityType::private_:
            return Color::withOpacity(Color::systemRed(appearance), 0.85);
        case VisibilityType::semiPrivate:
            return Color::shelfWarm();
        case VisibilityType::public_:
            break;
    }
    return Color::shelfAccent();
}

QColor veil(Color::Appearance appearance) {
    // Dark looks are darkened by a 25% black layer and light looks lightened by a 55% white one.
    // The same layer covers blurred backdrops and hidden text.
    return appearance == Color::Appearance::dark ? QColor(0, 0, 0, int(0.25 * 255))
                                                 : QColor(255, 255, 255, int(0.55 * 255));
}

void drawElided(QPainter& painter, const QRectF& rect, const QString& text, const QFont& font,
                const QColor& colour, Qt::Alignment alignment,
                Qt::TextElideMode mode = Qt::ElideRight) {
    painter.setFont(font);
    painter.setPen(colour);
    const QString shown = QFontMetricsF(font).elidedText(text, mode, rect.width());
    // TextSingleLine keeps a line break in the text from starting a second line inside the
    // rectangle.
    painter.drawText(rect, int(alignment | Qt::TextSingleLine), shown);
}

// A picture that is the same for every card of a size and look, painted once
// and kept among the last `capacity` looks: tall antialiased fills and
// strokes cost more than the rest of a card's face, and the strip shows one
// size at a time.
template <typename Key, typename Render>
QImage keptPicture(std::vector<std::pair<Key, QImage>>& kept, const Key& key, size_t capacity,
                   QSizeF size, qreal dpr, Render render) {
    // A linear search by key equality, so a colour change makes a new key and a new picture.
    for (const auto& [known, image] : kept) {
        if (known == key) return image;
    }
    QImage image((size * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    render(painter);
    painter.end();
    // When the list is full, the oldest entry is dropped: with capacity 32, the 33rd new look
    // evicts the first one painted.
    if (kept.size() >= capacity) kept.erase(kept.begin());
    kept.emplace_back(key, image);
    return image;
}

}  // namespace

// --- Geometry ------------------------------------------------------------------------

qreal CardFacePainter::bannerHeight(const ClipboardItem& item) {
    // For example, with a 20-pixel title line and a 14-pixel kind line on an unprotected item: 4 +
    // 20 + 4 + 14 + 4 = 46. A protected item adds the badge and a 3-pixel gap. The result is never
    // below 38.
    qreal height = kBannerVertical + lineHeight(titleFont()) + 4;
    if (CardFaceRules::isProtected(item)) height += visibilityBadgeHeight() + 3;
    height += lineHeight(kindFont()) + kBannerVertical;
    return std::max(height, kBannerMinHeight);
}

QRectF CardFacePainter::textArea(const ClipboardItem& item, qreal side) {
    const qreal top = bannerHeight(item);
    // The text ends above the footer and a 4-pixel spacer. The height is floored at 0 for cards
    // too small to hold both.
    const qreal bottom = side - footerHeight() - kSpacerMin;
    return QRectF(0, top, side, std::max<qreal>(0, bottom - top));
}

QRectF CardFacePainter::imageArea(const ClipboardItem& item, qreal side) {
    const qreal top = bannerHeight(item);
    return QRectF(0, top, side, std::max<qreal>(0, side - top));
}

QRectF CardFacePainter::syncBadgeCircle(const ClipboardItem& item, qreal side) {
    const QRectF area = imageArea(item, side);
    // The circle is 24 across, with its right and bottom edges 8 pixels inside the image area's
    // bottom right corner.
    constexpr qreal diameter = 12 + 2 * 6;
    return QRectF(area.right() - 8 - diameter, area.bottom() - 8 - diameter, diameter, diameter);
}

QRectF CardFacePainter::commandBadgeRect(qreal side, int number) {
    const QFontMetricsF ctrl(ViewFont::system(13, QFont::Bold));
    const QFontMetricsF digits(ViewFont::system(14, QFont::Bold));
    const QString text = QString::number(number);
    // "Ctrl" and the number sit in one pill with 8 pixels of padding at each end and 4 between
    // them. The pill is placed 10 pixels in from the card's right and bottom edges.
    const qreal width =
        8 + ctrl.horizontalAdvance(QStringLiteral("Ctrl")) + 4 + digits.horizontalAdvance(text) + 8;
    const qreal height = 4 + std::max(ctrl.height(), digits.height()) + 4;
    return QRectF(side - 10 - width, side - 10 - height, width, height);
}

// --- Renderings ----------------------------------------------------------------------

int CardFacePainter::layOutTextBody(QTextLayout& layout, const QString& previewText,
                                    QSizeF areaSize) {
    // A text layout breaks lines only at line separators; every other line
    // end of the text would run its lines together.
    QString text = previewText;
    // CRLF is replaced first, so each pair becomes one break rather than two.
    text.replace(QStringLiteral("\r\n"), QString(QChar::LineSeparator));
    // Every other kind of line end, including U+0085 and the paragraph separator, becomes a line
    // separator too.
    for (QChar& c : text) {
        if (c == u'\n' || c == u'\r' || c == u'\v' || c == u'\f' || c == QChar(0x85) ||
            c == QChar::ParagraphSeparator)
            c = QChar::LineSeparator;
    }
    layout.setText(text);
    layout.setFont(ViewFont::system(13));
    QTextOption option(Qt::AlignLeft);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    // Lines wrap inside 14 pixels of padding on each side, and the width never drops below 1.
    const qreal width = std::max<qreal>(1, areaSize.width() - 2 * kHorizontalPadding);
    const qreal room = areaSize.height() - kTextTop;
    int shown = 0;
    qreal y = 0;
    layout.beginLayout();
    // Each line is placed from y 0 and ends at y. Callers draw from kTextTop, which is why room
    // subtracts it. For example, with 100 pixels of room and 17-pixel lines, five lines end at 85;
    // the sixth would end at 102, so five are counted.
    while (shown < kMaxTextLines) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(width);
        line.setPosition(QPointF(0, y));
        y += line.height();
        // The last line shown is a whole one, never one cut through its glyphs.
        if (y > room) break;
        ++shown;
    }
    layout.endLayout();
    // The layout may hold one more line than the count, the one that overflowed. Callers only read
    // lines below the count.
    return shown;
}

QStringList CardFacePainter::textBodyLines(const QString& previewText, QSizeF areaSize) {
    QTextLayout layout;
    const int shown = layOutTextBody(layout, previewText, areaSize);
    QStringList lines;
    for (int i = 0; i < shown; ++i) {
        const QTextLine line = layout.lineAt(i);
        QString text = layout.text().mid(line.textStart(), line.textLength());
        // Drops the separators that end lines, so each string is only the line's visible text.
        text.remove(QChar::LineSeparator);
        lines.append(text);
    }
    return lines;
}

namespace {

// Fixed words that stand in for a hidden text; they say nothing about it.
const QString kLatinStandIn = QStringLiteral(
    "lorem ipsum dolor sit amet consectetur adipiscing elit sed do eiusmod tempor incididunt "
    "ut labore et dolore magna aliqua ");
const QString kWideStandIn = QStringLiteral("这是一段用来占位的示例文字内容并不代表原文");

bool isWide(QChar c) {
    // CJK radicals up to the Hangul syllables, and the full-width forms.
    const char16_t u = c.unicode();
    return (u >= 0x2E80 && u <= 0xD7AF) || (u >= 0xF900 && u <= 0xFAFF) ||
           (u >= 0xFF00 && u <= 0xFFEF) || c.isSurrogate();
}

// As much of `pattern` (from its start, round and round) as fits `width`.
QString fillTo(const QString& pattern, qreal width, const QFontMetricsF& metrics) {
    QString line;
    qreal used = 0;
    for (qsizetype i = 0;; ++i) {
        // Starts from the pattern's first character on every line and wraps around it, stopping
        // before the first character that would pass the width.
        const QChar next = pattern.at(i % pattern.size());
        const qreal advance = metrics.horizontalAdvance(next);
        if (used + advance > width) break;
        line.append(next);
        used += advance;
    }
    return line;
}

}  // namespace

QStringList CardFacePainter::standInLines(const QString& previewText, QSizeF areaSize) {
    // The layout only measures the text; nothing of it is drawn.
    QTextLayout layout;
    const int shown = layOutTextBody(layout, previewText, areaSize);
    const QFontMetricsF metrics(ViewFont::system(13));
    const QString laidOut = layout.text();
    QStringList lines;
    for (int i = 0; i < shown; ++i) {
        const QTextLine line = layout.lineAt(i);
        const QStringView text = QStringView(laidOut).mid(line.textStart(), line.textLength());
        qsizetype wide = 0;
        qsizetype narrow = 0;
        for (QChar c : text) {
            if (c.isSpace() || c == QChar::LineSeparator) continue;
            // Spaces and separators are not counted. Surrogates count as wide, so characters
            // outside the basic plane also count as wide.
            ++(isWide(c) ? wide : narrow);
        }
        // On a tie the Latin words are used: a line of two wide and two narrow characters gets
        // kLatinStandIn.
        const QString& pattern = wide > narrow ? kWideStandIn : kLatinStandIn;
        // Each replacement line is only as wide as the real line was, so the blurred shape of the
        // paragraph keeps its line lengths.
        lines.append(fillTo(pattern, line.naturalTextWidth(), metrics).trimmed());
    }
    return lines;
}

QImage CardFacePainter::renderHiddenTextBody(const QString& previewText, QSizeF areaSize, qreal dpr,
                                             Color::Appearance appearance) {
    // Joined with '\n', which layOutTextBody turns back into separators, so the words break where
    // the real lines did before the blur hides them.
    return renderTextBody(standInLines(previewText, areaSize).join(u'\n'), areaSize, dpr,
                          appearance, textBlurRadius);
}

QImage CardFacePainter::renderTextBody(const QString& previewText, QSizeF areaSize, qreal dpr,
                                       Color::Appearance appearance, qreal blurRadius) {
    const QSize pixels = (areaSize * dpr).toSize();
    // An area with no pixels gives a null image instead of a zero-sized painter target.
    if (pixels.isEmpty()) return {};
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    image.fill(Qt::transparent);

    QTextLayout layout;
    const int lines = layOutTextBody(layout, previewText, areaSize);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setPen(Color::label(appearance));
    for (int i = 0; i < lines; ++i)
        layout.lineAt(i).draw(&painter, QPointF(kHorizontalPadding, kTextTop));
    painter.end();
    // The image is in device pixels, so the radius is scaled by dpr to look the same at any pixel
    // ratio.
    if (blurRadius > 0) ImageFilters::blur(image, blurRadius * dpr);
    return image;
}

QImage CardFacePainter::renderBackdrop(const QImage& thumbnail, QSizeF areaSize,
                                       Color::Appearance appearance) {
    if (thumbnail.isNull() || areaSize.isEmpty()) return {};
    const bool light = appearance == Color::Appearance::light;
    // Everything is drawn at a quarter scale, so the blur radius is quartered too.
    const qreal radius = backdropBlurRadius * kBackdropScale;
    // Room around the area so the blur near its edges sees the picture
    // (light: opaque) or transparency (dark) as it would beyond the edge.
    const int margin = int(std::ceil(radius * 1.5));
    // A quarter of a 200 by 150 area gives 50 by 38, since 37.5 rounds to 38. The canvas is never
    // smaller than 1 by 1.
    const QSize small = (areaSize * kBackdropScale).toSize().expandedTo(QSize(1, 1));
    QImage canvas(small + QSize(2 * margin, 2 * margin), QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
    {
        QPainter painter(&canvas);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        const QRectF area(margin, margin, small.width(), small.height());
        if (light) {
            // In the light look, the thumbnail is first stretched over the whole canvas, margins
            // included. The picture is then drawn again, enlarged 1.8 times about the area's
            // centre, so it also covers the margins.
            painter.drawImage(QRectF(canvas.rect()), thumbnail);
            const QPointF centre = area.center();
            painter.translate(centre);
            painter.scale(1.8, 1.8);
            painter.translate(-centre);
        }
        // In the dark look, only the area holds the picture, so the margins stay transparent and
        // the edges blur into transparency.
        painter.drawImage(area, thumbnail);
    }
    ImageFilters::blur(canvas, radius);
    // Keeps only the area, dropping the margins that were there only to feed the blur near the
    // edges.
    QImage result = canvas.copy(margin, margin, small.width(), small.height());
    QPainter painter(&result);
    painter.fillRect(result.rect(), veil(appearance));
    return result;
}

// --- Painting ------------------------------------------------------------------------

QImage CardFacePainter::background(qreal side, qreal dpr, qreal bannerHeight, const QColor& banner,
                                   const QColor& content) {
    struct Key {
        qreal side, dpr, bannerHeight;
        QRgb banner, content;
        bool operator==(const Key&) const = default;
    };
    static std::vector<std::pair<Key, QImage>> kept;
    // Colours go into the key as RGBA values, so the same size in another look or hover state is
    // kept as a separate picture.
    const Key key{side, dpr, bannerHeight, banner.rgba(), content.rgba()};
    return keptPicture(kept, key, 32, QSizeF(side, side), dpr, [&](QPainter& painter) {
        // Both fills are cut to the rounded card, so the banner's top corners and the body's
        // bottom corners come out rounded.
        painter.setClipPath(
            RoundedShape::path(QRectF(0, 0, side, side), HistoryMenuStyle::cardCornerRadius));
        painter.fillRect(QRectF(0, bannerHeight, side, side - bannerHeight), content);
        painter.fillRect(QRectF(0, 0, side, bannerHeight), banner);
    });
}

namespace {

// The small card whose border larger ones are made from: its corners
// (radius 12, eased a little beyond) lie within the band, and the rows and
// columns between the bands are alike.
constexpr int kFrameBand = 32;

void paintFrame(QPainter& painter, qreal side, bool isSelected) {
    const QRectF card(0, 0, side, side);
    const qreal radius = HistoryMenuStyle::cardCornerRadius;
    // The border, inside the edge.
    painter.setPen(QPen(Color::cardStroke(), 1));
    painter.setBrush(Qt::NoBrush);
    // The one-pixel border sits half a pixel inside the edge, with its radius reduced to match, so
    // its outer side lies on the card's outline.
    painter.drawPath(RoundedShape::path(card.adjusted(0.5, 0.5, -0.5, -0.5), radius - 0.5));
    if (isSelected) {
        // The selection ring, drawn with a vertical gradient from pale white at the top to the
        // accent colour at the bottom, is centred 1.75 pixels inside the edge.
        constexpr qreal ring = 3.5;
        QLinearGradient gradient(0, 0, 0, side);
        gradient.setColorAt(0, QColor(255, 255, 255, int(0.55 * 255)));
        gradient.setColorAt(1, Color::shelfAccent());
        painter.setPen(QPen(QBrush(gradient), ring));
        const qreal inset = ring / 2;
        painter.drawPath(
            RoundedShape::path(card.adjusted(inset, inset, -inset, -inset), radius - inset));
    }
}

// A square `side` pixels wide from the square `small`: the `band` pixels
// along each edge copied, the middle row and column repeated between them.
QImage sliceSquare(const QImage& small, int side, int band) {
    QImage image(side, side, small.format());
    const int last = small.width() - band;
    for (int y = 0; y < side; ++y) {
        // The source row for each target row comes from bandedSourceLine, given the target side,
        // the band and the small picture's height.
        const int source = bandedSourceLine(y, side, band, small.height());
        const auto* from = reinterpret_cast<const QRgb*>(small.constScanLine(source));
        auto* to = reinterpret_cast<QRgb*>(image.scanLine(y));
        std::copy(from, from + band, to);
        // Everything between the two side bands repeats the small picture's column just after the
        // band, that is column 32 times dpr.
        std::fill(to + band, to + side - band, from[band]);
        std::copy(from + last, from + small.width(), to + side - band);
    }
    return image;
}

}  // namespace

QImage CardFacePainter::drawFrame(qreal side, qreal dpr, bool isSelected) {
    QImage image((QSizeF(side, side) * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    paintFrame(painter, side, isSelected);
    return image;
}

QImage CardFacePainter::frame(qreal side, qreal dpr, bool isSelected) {
    struct Key {
        qreal side, dpr;
        bool isSelected;
        QRgb stroke, accent;
        bool operator==(const Key&) const = default;
    };
    static std::vector<std::pair<Key, QImage>> kept;
    constexpr size_t capacity = 8;
    const Key key{side, dpr, isSelected, Color::cardStroke().rgba(), Color::shelfAccent().rgba()};
    const int small = 2 * kFrameBand + 1;
    // Only an unselected frame is sliced, because the selection ring's gradient differs on every
    // row. Slicing also needs a whole-number side larger than 65 and a whole pixel ratio, so the
    // bands come out in whole pixels.
    const bool sliced = !isSelected && dpr >= 1 && dpr == std::floor(dpr) &&
                        side == std::floor(side) && side > small;
    if (!sliced) {
        return keptPicture(kept, key, capacity, QSizeF(side, side), dpr,
                           [&](QPainter& painter) { paintFrame(painter, side, isSelected); });
    }
    // A look already made, whether sliced or not, is returned from the list before any new work is
    // done.
    for (const auto& [known, image] : kept) {
        if (known == key) return image;
    }
    Key smallKey = key;
    smallKey.side = small;
    // The 65-pixel reference goes into the same list of 8 under its own key, so every larger
    // unselected size at that ratio and colour shares it.
    const QImage reference =
        keptPicture(kept, smallKey, capacity, QSizeF(small, small), dpr,
                    [&](QPainter& painter) { paintFrame(painter, small, false); });
    // For example, side 200 at dpr 2 gives a 400-pixel square sliced from the 130-pixel reference
    // with 64-pixel bands.
    QImage image = sliceSquare(reference, int(side * dpr), kFrameBand * int(dpr));
    image.setDevicePixelRatio(dpr);
    // The sliced result is stored here rather than through keptPicture, so it follows the same
    // oldest-first eviction by hand.
    if (kept.size() >= capacity) kept.erase(kept.begin());
    kept.emplace_back(key, image);
    return image;
}

void CardFacePainter::paint(QPainter& painter, const State& state) {
    const ClipboardItem& item = *state.item;
    const qreal side = state.side;
    const QRectF card(0, 0, side, side);
    // A painter with no device is treated as a pixel ratio of 1.
    const qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1;
    const qreal top = bannerHeight(item);
    const QRectF banner(0, 0, side, top);

    // The banner's and the content's backgrounds, cut to the rounded card.
    drawUnscaled(painter, card.topLeft(),
                 background(side, dpr, top, bannerColour(item.visibilityType, state.appearance),
                            contentBackground(state)));
    painter.save();
    // Only a blurred backdrop and the source icon reach the rounded corners;
    // everything else stays inside the card's padding and needs no clip.
    const bool reachesCorners =
        !state.sourceIcon.isNull() ||
        (item.contentType == ContentType::image && state.backdrop && state.hiddenAmount > 0);
    if (reachesCorners)
        painter.setClipPath(RoundedShape::path(card, HistoryMenuStyle::cardCornerRadius));
    // The face is painted before the banner, so the banner's text and source icon lie over
    // anything the face draws near the top.
    if (item.contentType == ContentType::image) {
        paintImageFace(painter, state, top);
    } else {
        paintTextFace(painter, state);
    }
    paintBanner(painter, state, banner);
    painter.restore();

    // The frame is drawn after restore(), so no corner clip cuts it and it covers the edges of
    // everything painted before it.
    drawUnscaled(painter, card.topLeft(), frame(side, dpr, state.isSelected));
    if (state.commandBadge) paintCommandBadge(painter, state);
}

void CardFacePainter::paintBanner(QPainter& painter, const State& state, const QRectF& banner) {
    const ClipboardItem& item = *state.item;

    const qreal left = kBannerLeading;
    // The text keeps 14 pixels of room on the left and 66 on the right, and the width is floored
    // at 0 on narrow cards.
    const qreal width = std::max<qreal>(0, banner.width() - kBannerLeading - kBannerTrailing);
    qreal y = kBannerVertical;
    const qreal titleHeight = lineHeight(titleFont());
    drawElided(painter, QRectF(left, y, width, titleHeight),
               CardFaceRules::bannerTitle(item, state.isTextPreviewHidden), titleFont(), Qt::white,
               Qt::AlignLeft | Qt::AlignVCenter);
    y += titleHeight + 4;

    if (const auto badge = CardFaceRules::visibilityBadgeText(item.visibilityType)) {
        const bool isPrivate = item.visibilityType == VisibilityType::private_;
        const QColor tint = isPrivate ? Color::systemRed(state.appearance) : Color::shelfWarm();
        const QFontMetricsF metrics(badgeFont());
        const qreal height = visibilityBadgeHeight();
        const qreal textWidth =
            std::min(metrics.horizontalAdvance(*badge), std::max<qreal>(0, width - 6 - 8 - 3 - 6));
        const QRectF capsule(left, y, 6 + 8 + 3 + textWidth + 6, height);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(255, 255, 255, int(0.95 * 255)));
        painter.drawPath(RoundedShape::capsule(capsule));
        SymbolIcon::paint(
            painter, QRectF(capsule.left() + 6, capsule.center().y() - 4, 8, 8),
            isPrivate ? QStringLiteral("lock.fill") : QStringLiteral("lock.open.fill"), tint);
        drawElided(painter, QRectF(capsule.left() + 6 + 8 + 3, capsule.top(), textWidth, height),
                   *badge, badgeFont(), tint, Qt::AlignLeft | Qt::AlignVCenter);
        y += height + 3;
    }

    drawElided(painter, QRectF(left, y, width, lineHeight(kindFont())),
               CardFaceRules::kindLine(item, state.nowMs), kindFont(),
               QColor(255, 255, 255, int(0.92 * 255)), Qt::AlignLeft | Qt::AlignVCenter);

    if (!state.sourceIcon.isNull()) {
        // The icon pokes out above and to the right (the card's own corner
        // cuts it there) but never below or left of the banner.
        painter.save();
        // The clip reaches 200 pixels above the banner and 200 past its right edge but not below
        // or to the left of it, so the icon and its shadow can spill only up and to the right.
        painter.setClipRect(banner.adjusted(0, -200, 200, 0), Qt::IntersectClip);
        // The 78-pixel icon extends 16 pixels past the card's right edge and 12 pixels above its
        // top, where the card's rounded clip cuts it.
        const QRectF icon(banner.right() - kIconSide + 16, banner.top() - 12, kIconSide, kIconSide);
        SoftShadow::paint(painter, icon, CornerRadii::all(18), QColor(0, 0, 0, int(0.24 * 255)), 5,
                          QPointF(0, 1));
        painter.setClipPath(RoundedShape::path(icon, 18), Qt::IntersectClip);
        painter.drawPixmap(icon, state.sourceIcon, QRectF(state.sourceIcon.rect()));
        painter.restore();
    }
}

void CardFacePainter::paintTextFace(QPainter& painter, const State& state) {
    const ClipboardItem& item = *state.item;
    const qreal side = state.side;
    const QRectF area = textArea(item, side);
    painter.save();
    painter.setClipRect(area, Qt::IntersectClip);
    // For example, with a hiddenAmount of 0.25 the sharp text is drawn at 75% opacity, the blurred
    // text at 25%, and the mask has slid a quarter of the way in.
    const qreal hidden = std::clamp<qreal>(state.hiddenAmount, 0, 1);
    // The blur goes from 0 to 6 as a cross-fade of the two kept renderings.
    if (state.textSharp && hidden < 1) {
        painter.setOpacity(1 - hidden);
        drawUnscaled(painter, area.topLeft(), *state.textSharp);
    }
    if (state.textBlurred && hidden > 0) {
        painter.setOpacity(hidden);
        drawUnscaled(painter, area.topLeft(), *state.textBlurred);
    }
    painter.setOpacity(1);
    // The mask carries the veil colour here, so hidden text is also covered by the light or dark
    // layer.
    if (hidden > 0)
        paintMask(painter, area, QStringLiteral("内容已隐藏"), veil(state.appearance), hidden);
    painter.restore();

    const QRectF footer(kHorizontalPadding, side - footerHeight(), side - 2 * kHorizontalPadding,
                        lineHeight(footerFont()));
    paintFooter(painter, state, footer, QStringLiteral("%1 个字符").arg(state.characterCount));
}

void CardFacePainter::paintImageFace(QPainter& painter, const State& state, qreal top) {
    const ClipboardItem& item = *state.item;
    const qreal side = state.side;
    const QRectF area = imageArea(item, side);
    const qreal hidden = std::clamp<qreal>(state.hiddenAmount, 0, 1);
    painter.save();
    painter.setClipRect(area, Qt::IntersectClip);
    if (state.backdrop && hidden > 0) {
        painter.setOpacity(hidden);
        painter.drawImage(area, *state.backdrop);
        painter.setOpacity(1);
    }

    // Image content and the mask use the area above the footer and the 4-pixel spacer, not the
    // whole image area.
    const QRectF zone(area.left(), top, area.width(),
                      std::max<qreal>(0, area.height() - footerHeight() - kSpacerMin));
    if (hidden < 1) {
        painter.setOpacity(1 - hidden);
        if (state.thumbnail && !state.thumbnail->isNull()) {
            const QRectF box = zone.adjusted(10, 10, -10, -10);
            // The thumbnail is fitted by its logical size, its pixel size divided by its pixel
            // ratio, inside a box 10 pixels in from each side, keeping its aspect ratio and
            // centred.
            QSizeF fitted = QSizeF(state.thumbnail->size()) / state.thumbnail->devicePixelRatio();
            fitted.scale(box.size(), Qt::KeepAspectRatio);
            QRectF target(QPointF(), fitted);
            target.moveCenter(box.center());
            painter.drawImage(target, *state.thumbnail);
        } else if (item.contentUnreadable) {
            // A picture whose stored bytes do not open says so, as a text
            // card does; a bare placeholder would read as still loading.
            const QFont font = ViewFont::system(11, QFont::Medium);
            const qreal labelHeight = lineHeight(font);
            // Centres the 24-pixel symbol, a 6-pixel gap and one label line as a single block in
            // the zone.
            const qreal y = zone.center().y() - (24 + 6 + labelHeight) / 2;
            SymbolIcon::paint(painter, QRectF(zone.center().x() - 12, y, 24, 24),
                              QStringLiteral("photo"),
                              Color::withOpacity(Color::shelfAccent(), 0.55));
            drawElided(painter, QRectF(zone.left() + 4, y + 30, zone.width() - 8, labelHeight),
                       ClipboardItem::unreadableContentText(), font, Color::secondaryLabel(),
                       Qt::AlignHCenter | Qt::AlignVCenter);
        } else {
            QRectF symbol(0, 0, 24, 24);
            symbol.moveCenter(zone.center());
            SymbolIcon::paint(painter, symbol, QStringLiteral("photo"),
                              Color::withOpacity(Color::shelfAccent(), 0.55));
        }
        painter.setOpacity(1);
    }
    // The image mask brings no fill colour; the blurred backdrop drawn above does the covering.
    if (hidden > 0) paintMask(painter, zone, QStringLiteral("图片已隐藏"), std::nullopt, hidden);
    painter.restore();

    const QRectF footer(kHorizontalPadding, side - footerHeight(), side - 2 * kHorizontalPadding,
                        lineHeight(footerFont()));
    paintFooter(painter, state, footer, item.metadataLabel());
}

void CardFacePainter::paintMask(QPainter& painter, const QRectF& zone, const QString& label,
                                const std::optional<QColor>& background, qreal hiddenAmount) {
    // Slides in from the top edge as the content hides, and out to it.
    const QRectF shown = zone.translated(0, -(1 - hiddenAmount) * zone.height());
    if (background) painter.fillRect(shown, *background);
    const QFont font = ViewFont::system(11, QFont::Medium);
    const qreal labelHeight = lineHeight(font);
    const qreal total = 18 + 6 + labelHeight;
    // The 18-pixel symbol, a 6-pixel gap and the label are centred as a single block in the moving
    // rectangle.
    const qreal y = shown.center().y() - total / 2;
    SymbolIcon::paint(painter, QRectF(shown.center().x() - 9, y, 18, 18),
                      QStringLiteral("eye.slash.fill"), Color::shelfWarm());
    drawElided(painter, QRectF(shown.left() + 4, y + 24, shown.width() - 8, labelHeight), label,
               font, Color::secondaryLabel(), Qt::AlignHCenter | Qt::AlignVCenter);
}

void CardFacePainter::paintFooter(QPainter& painter, const State& state, const QRectF& row,
                                  const QString& label) {
    const QFontMetricsF labelMetrics(footerFont());
    // The label may take the whole row. The chip only gets the room that is left after a 6-pixel
    // gap and its own 14 pixels of padding.
    const qreal labelWidth = std::min(labelMetrics.horizontalAdvance(label), row.width());
    qreal chipWidth = 0;
    QString chip;
    const QFontMetricsF chipMetrics(chipFont());
    if (state.chipText) {
        const qreal room = row.width() - labelWidth - 6 - 14;
        // For example, in a 172-pixel row with a 60-pixel label, the chip text is elided in the
        // middle to at most 92 pixels. When no room is left, no chip is drawn.
        if (room > 0) {
            chip = chipMetrics.elidedText(*state.chipText, Qt::ElideMiddle, room);
            chipWidth = chipMetrics.horizontalAdvance(chip) + 14;
        }
    }
    const qreal total = labelWidth + (chipWidth > 0 ? 6 + chipWidth : 0);
    // The label and the chip are centred together as a single group in the row.
    qreal x = row.center().x() - total / 2;
    drawElided(painter, QRectF(x, row.top(), labelWidth, row.height()), label, footerFont(),
               Color::secondaryLabel(state.appearance), Qt::AlignLeft | Qt::AlignVCenter);
    if (chipWidth <= 0) return;
    x += labelWidth + 6;
    const qreal height = chipMetrics.height() + 4;
    const QRectF capsule(x, row.center().y() - height / 2, chipWidth, height);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Color::withOpacity(Color::shelfAccent(), 0.14));
    painter.drawPath(RoundedShape::capsule(capsule));
    painter.setPen(QPen(Color::withOpacity(Color::shelfAccent(), 0.28), 0.75));
    painter.setBrush(Qt::NoBrush);
    // The 0.75-pixel outline is inset by half its width so it stays inside the capsule's fill.
    painter.drawPath(RoundedShape::capsule(capsule.adjusted(0.375, 0.375, -0.375, -0.375)));
    painter.setFont(chipFont());
    painter.setPen(Color::shelfAccent());
    painter.drawText(capsule, Qt::AlignCenter | Qt::TextSingleLine, chip);
}

void CardFacePainter::paintCommandBadge(QPainter& painter, const State& state) {
    const int number = *state.commandBadge;
    const QRectF rect = commandBadgeRect(state.side, number);
    const qreal progress = std::clamp<qreal>(state.badgeProgress, 0, 1);
    // At zero progress nothing is drawn, not even the shadow.
    if (progress <= 0) return;
    painter.save();
    painter.setOpacity(progress);
    // The badge grows about its centre from 80% to full size as it fades in: at a progress of 0.5
    // it is 90% scale at half opacity.
    const qreal scale = 0.8 + 0.2 * progress;
    painter.translate(rect.center());
    painter.scale(scale, scale);
    painter.translate(-rect.center());
    SoftShadow::paint(painter, rect, CornerRadii::all(7), QColor(0, 0, 0, int(0.25 * 255)), 4,
                      QPointF(0, 1));
    painter.setPen(Qt::NoPen);
    painter.setBrush(Color::withOpacity(Color::shelfAccent(), 0.92));
    painter.drawPath(RoundedShape::path(rect, 7));
    painter.setPen(QPen(QColor(255, 255, 255, int(0.25 * 255)), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(RoundedShape::path(rect.adjusted(0.5, 0.5, -0.5, -0.5), 6.5));
    const QFont ctrl = ViewFont::system(13, QFont::Bold);
    const qreal ctrlWidth = QFontMetricsF(ctrl).horizontalAdvance(QStringLiteral("Ctrl"));
    painter.setPen(Qt::white);
    painter.setFont(ctrl);
    painter.drawText(QRectF(rect.left() + 8, rect.top(), ctrlWidth, rect.height()),
                     Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Ctrl"));
    painter.setFont(ViewFont::system(14, QFont::Bold));
    painter.drawText(QRectF(rect.left() + 8 + ctrlWidth + 4, rect.top(),
                            rect.width() - 8 - ctrlWidth - 4, rect.height()),
                     Qt::AlignLeft | Qt::AlignVCenter, QString::number(number));
    painter.restore();
}

}  // namespace corvantile
