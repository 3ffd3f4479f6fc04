#pragma once

#include "Models/ClipboardItem.h"
#include "Views/Style/Color.h"

#include <QImage>
#include <QPixmap>
#include <QRectF>
#include <QSizeF>
#include <QStringList>

#include <optional>

class QPainter;

class QTextLayout;

namespace corvantile {

// Draws a card: the text or image face (banner, content, footer, the
// hidden-content mask), the rounded clip, border, selection ring and the Ctrl
// badge. Stateless: everything comes in the State, and the expensive pieces
// (the laid-out text, its blurred copy, the blurred backdrop) are rendered
// once by the static render functions and kept by the card.
class CardFacePainter {
public:
    CardFacePainter() = delete;

    struct State {
        const ClipboardItem* item = nullptr;
        qreal side = 0;
        bool isSelected = false;
        bool isHovering = false;
        // 0: content shown, 1: hidden; in between while a reveal animates.
        qreal hiddenAmount = 0;
        // The banner shows the masked title (the final state, not animated).
        bool isTextPreviewHidden = false;
        Color::Appearance appearance = Color::Appearance::light;
        // The decoded thumbnail (cachedImage), or none.
        const QImage* thumbnail = nullptr;
        // Rendered by renderBackdrop() / renderTextBody(), or none.
        const QImage* backdrop = nullptr;
        const QImage* textSharp = nullptr;
        const QImage* textBlurred = nullptr;
        qsizetype characterCount = 0;
        // The group chip's name, shown only while searching.
        std::optional<QString> chipText;
        QPixmap sourceIcon;
        qint64 nowMs = 0;
        std::optional<int> commandBadge;
        // 0 to 1 while the Ctrl badge comes and goes.
        qreal badgeProgress = 1;
    };

    static void paint(QPainter& painter, const State& state);

    // --- Geometry, in the card's coordinates ---
    static qreal bannerHeight(const ClipboardItem& item);
    // The text face's text area (between banner and footer).
    static QRectF textArea(const ClipboardItem& item, qreal side);
    // The image face's area below the banner.
    static QRectF imageArea(const ClipboardItem& item, qreal side);
    // Where the sync-failure badge's circle sits (with its 8 px padding
    // outside it).
    static QRectF syncBadgeCircle(const ClipboardItem& item, qreal side);
    static QRectF commandBadgeRect(qreal side, int number);

    // The preview text's lines as the text face shows them: the text's own
    // line breaks kept, long lines wrapped to the area's width, at most 10
    // lines and only lines that fit whole below the top padding.
    static QStringList textBodyLines(const QString& previewText, QSizeF areaSize);

    // What a hidden text's blurred layer is drawn from: for each line the
    // face would show, neutral stand-in words of the same width (Chinese
    // ones for a line mostly of wide characters), so the blur keeps the
    // text's shape while no glyph of the content is ever drawn. Blank lines
    // stay blank.
    static QStringList standInLines(const QString& previewText, QSizeF areaSize);

    // --- Renderings kept by the card ---
    // The preview text laid out in the text area (at most 10 lines),
    // transparent around it; `blurRadius` 0 gives the sharp text.
    static QImage renderTextBody(const QString& previewText, QSizeF areaSize, qreal dpr,
                                 Color::Appearance appearance, qreal blurRadius);
    // The thumbnail stretched over the area and blurred with radius 60,
    // opaque and enlarged 1.8 times in the light appearance, with the
    // appearance's veil on top. Rendered small; drawn stretched.
    static QImage renderBackdrop(const QImage& thumbnail, QSizeF areaSize,
                                 Color::Appearance appearance);
    // The blurred layer of a hidden text: its stand-in lines, blurred.
    static QImage renderHiddenTextBody(const QString& previewText, QSizeF areaSize, qreal dpr,
                                       Color::Appearance appearance);
    // Radius of the hidden text's blur.
    static constexpr qreal textBlurRadius = 6;
    static constexpr qreal backdropBlurRadius = 60;

    // The border, with the selection ring when selected, as every card of a
    // side draws it: kept among the last few sides. Without the ring it is
    // made from the border of a small card (its corners copied, its straight
    // middle repeated), which gives the pixels drawFrame() draws: a strip
    // whose height follows the panel's needs a new side at every step.
    static QImage frame(qreal side, qreal dpr, bool isSelected);
    static QImage drawFrame(qreal side, qreal dpr, bool isSelected);

private:
    // Lays `previewText` out for the text area; the number of lines shown.
    static int layOutTextBody(QTextLayout& layout, const QString& previewText, QSizeF areaSize);
    // The banner's and the content's backgrounds inside the rounded card, and
    // the border with the selection ring when selected: the same for every
    // card of a size and look, so painted once and kept.
    static QImage background(qreal side, qreal dpr, qreal bannerHeight, const QColor& banner,
                             const QColor& content);
    static void paintBanner(QPainter& painter, const State& state, const QRectF& banner);
    static void paintTextFace(QPainter& painter, const State& state);
    static void paintImageFace(QPainter& painter, const State& state, qreal top);
    static void paintMask(QPainter& painter, const QRectF& zone, const QString& label,
                          const std::optional<QColor>& background, qreal hiddenAmount);
    static void paintFooter(QPainter& painter, const State& state, const QRectF& row,
                            const QString& label);
    static void paintCommandBadge(QPainter& painter, const State& state);
};

}  // namespace corvantile
