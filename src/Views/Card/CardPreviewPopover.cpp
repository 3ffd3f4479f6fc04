/*
 * Sizes, builds and shows the hover preview window for one item. The static size functions use
 * only the item's counts and stored pixel sizes plus the screen's available area, so the
 * constructor fixes the window size before build lays out the header, the body, a hidden scroll
 * hint and the summary line. An image shows the best copy already cached, or else decodes its
 * inline bytes on worker threads. On the first show it also starts loading the full image, which
 * replaces whatever is shown. A stop source stopped in the destructor and QPointer checks keep
 * late results off a deleted popover. For text, a timer after showing asks the scroll proxy
 * whether the text overflows and shows the hint if it does.
 */
#include "Views/Card/CardPreviewPopover.h"

#include "Models/GraphemeText.h"
#include "Platform/BoundedImageReader.h"
#include "Services/FullImageCache.h"
#include "Services/History/ClipboardHistoryStore.h"
#include "Services/ImageDecoding.h"
#include "Services/ThumbnailImageCache.h"
#include "Views/Card/PreviewImageView.h"
#include "Views/Card/PreviewScrollProxy.h"
#include "Views/Card/ScrollableTextView.h"
#include "Views/Style/Color.h"
#include "Views/Style/SymbolIcon.h"
#include "Views/Style/ViewFont.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QVBoxLayout>

#include <cmath>

namespace corvantile {

namespace {

// The 28 added and subtracted in the size functions is this padding taken on both sides.
constexpr qreal kPadding = 14;
// How long after showing checkScrollable runs for a text preview.
constexpr qint64 kScrollCheckDelayMs = 100;

// Counted in one pass over the text (the characters by their own walk).
struct TextCounts {
    qsizetype characters = 0;
    qsizetype words = 0;
    qsizetype pieces = 1;  // split at "\n", empty pieces counted
    bool wide = false;     // some scalar is U+2E80 or above
};

// Words are runs of non-space characters. Pieces start at 1 and grow with each newline. Characters
// count graphemes, not UTF-16 units. Example: "a\n\nb" gives 3 pieces and 2 words.
TextCounts countText(const QString& text) {
    TextCounts counts;
    counts.characters = GraphemeText::count(text);
    bool inWord = false;
    const QChar* data = text.constData();
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const QChar c = data[i];
        if (c == QLatin1Char('\n')) ++counts.pieces;
        const bool space = c.isSpace();
        if (!space && !inWord) ++counts.words;
        inWord = !space;
        // A surrogate pair always encodes a scalar above U+FFFF.
        if (!counts.wide && (c.unicode() >= 0x2E80)) counts.wide = true;
    }
    return counts;
}

// A text with no content counts and shows as empty.
QString textOf(const ClipboardItem& item) {
    return item.textContent.value_or(QString());
}

// A one-pixel line in the separator colour, set through the palette's Window role, which autofill
// paints.
QWidget* divider(QWidget* parent) {
    auto* line = new QWidget(parent);
    line->setFixedHeight(1);
    line->setAutoFillBackground(true);
    QPalette colours = line->palette();
    colours.setColor(QPalette::Window, Color::separator());
    line->setPalette(colours);
    return line;
}

QLabel* label(const QString& text, const QFont& font, const QColor& colour, QWidget* parent) {
    auto* shown = new QLabel(text, parent);
    shown->setFont(font);
    QPalette colours = shown->palette();
    colours.setColor(QPalette::WindowText, colour);
    shown->setPalette(colours);
    return shown;
}

// The store is held through a QPointer, so a fetch that starts after the store is gone yields none
// instead of using it.
QCoro::Task<std::optional<FullImageData>> fetchFullImageData(QPointer<ClipboardHistoryStore> store,
                                                             QString id) {
    if (!store) co_return std::nullopt;
    auto loading = store->loadFullImageData(std::move(id));
    co_return co_await std::move(loading);
}

}  // namespace

// --- Sizes ----------------------------------------------------------------------------

QSizeF CardPreviewPopover::textPopoverSize(const ClipboardItem& item,
                                           std::optional<QSizeF> screenSize) {
    const TextCounts counts = countText(textOf(item));
    const qsizetype n = counts.characters;
    // Example: 100 Latin characters in one piece. The width is 380, which fits floor(352 / 8.5) =
    // 41 characters per line, so ceil(100 / 41) = 3 lines. The height is max(56 + 75 + 28 = 159,
    // 300) = 300, then capped at 0.6 of the screen height, or 432 with no screen.
    qreal width = textMinWidth;
    // Below 80 characters the minimum width of 280 stays. From 300 characters up, the width is 45%
    // of the screen, or 288 with no screen.
    if (n >= 300) {
        width = screenSize ? 0.45 * screenSize->width() : 288;
    } else if (n >= 80) {
        width = 380;
    }
    // Wide scripts get a wider width per character, so the same count wraps to more lines.
    const qreal characterWidth = counts.wide ? 15 : 8.5;
    const qsizetype perLine =
        std::max<qsizetype>(qsizetype(std::floor((width - 28) / characterWidth)), 1);
    // Lines are the larger of the wrap estimate and the piece count, so a short text with many
    // line breaks still gets a line per piece.
    const qsizetype lines = std::max<qsizetype>((n + perLine - 1) / perLine, counts.pieces);
    qreal height = std::max<qreal>(chromeHeight + 25.0 * qreal(lines) + 28, textMinHeight);
    // Last, so a very low screen wins over the minimum.
    height = std::min(height, screenSize ? 0.6 * screenSize->height() : 432);
    return {width, height};
}

std::optional<QSizeF> CardPreviewPopover::resolvedImageSize(const ClipboardItem& item) {
    // Stored sizes are used only when both are present and each is at least 1. Otherwise the
    // thumbnail's header decides.
    if (item.originalImageWidth && item.originalImageHeight && *item.originalImageWidth >= 1 &&
        *item.originalImageHeight >= 1)
        return QSizeF(qreal(*item.originalImageWidth), qreal(*item.originalImageHeight));
    if (!item.thumbnailData) return std::nullopt;
    // A stored thumbnail is read as any outside picture is: only the kept
    // raster formats, never one whose format Qt would have to guess.
    const QSize size = BoundedImageReader(*item.thumbnailData).shownSize();
    if (size.width() <= 0 || size.height() <= 0) return std::nullopt;
    return QSizeF(size);
}

// Example on a 1920×1080 screen: the maximum is 1412 × (782 − 56 = 726). A 4000×3000 image scales
// by min(0.353, 0.242) = 0.242, which gives 968×726.
QSizeF CardPreviewPopover::fittedImageSize(QSizeF size, std::optional<QSizeF> screenSize) {
    const qreal maxWidth = screenSize ? 0.75 * screenSize->width() - 28 : 1172;
    const qreal maxHeight = (screenSize ? 0.75 * screenSize->height() - 28 : 872) - chromeHeight;
    const qreal minWidth = imageMinWidth - 28;
    const qreal minHeight = imageMinHeight - 28 - chromeHeight;
    qreal w = size.width();
    qreal h = size.height();
    if (w > maxWidth || h > maxHeight) {
        const qreal scale = std::min(maxWidth / w, maxHeight / h);
        w *= scale;
        h *= scale;
    }
    // Only an image under the minimum in both directions is enlarged, by the smaller ratio, so its
    // aspect ratio holds. Example: 50×20 against 172×76 scales by min(3.44, 3.8) = 3.44, giving
    // 172×68.8, rounded up to 172×69. An image small in one direction only keeps its size.
    if (w < minWidth && h < minHeight) {
        const qreal scale = std::min(minWidth / w, minHeight / h);
        w *= scale;
        h *= scale;
    }
    // Rounded up, so the view never gets a fraction of a pixel less than the fitted size.
    return {std::ceil(w), std::ceil(h)};
}

QSizeF CardPreviewPopover::popoverSize(const ClipboardItem& item,
                                       std::optional<QSizeF> screenSize) {
    if (item.contentType != ContentType::image) return textPopoverSize(item, screenSize);
    const auto pixels = resolvedImageSize(item);
    // An image whose size cannot be found gets a fixed 380×300 window.
    if (!pixels) return {380, 300};
    const QSizeF fitted = fittedImageSize(*pixels, screenSize);
    // The padding and chrome go back around the fitted image, and the window minima apply last.
    return {std::max(fitted.width() + 28, imageMinWidth),
            std::max(fitted.height() + 28 + chromeHeight, imageMinHeight)};
}

QString CardPreviewPopover::summaryText(const ClipboardItem& item) {
    // Images show the item's metadata label instead of counts.
    if (item.contentType == ContentType::image) return item.metadataLabel();
    const TextCounts counts = countText(textOf(item));
    return QStringLiteral("%1 个字符 · %2 单词 · %3 行")
        .arg(counts.characters)
        .arg(counts.words)
        .arg(counts.pieces);
}

// --- View -----------------------------------------------------------------------------

CardPreviewPopover::CardPreviewPopover(const ClipboardItem& item, PreviewScrollProxy& scrollProxy,
                                       ClipboardHistoryStore& store, Environment environment,
                                       QScreen* screen)
    : QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint),
      m_item(item),
      m_scrollProxy(scrollProxy),
      m_store(store),
      m_environment(environment),
      m_screen(screen) {
    // Shown without activating, so the window it pops over keeps the keyboard focus.
    setAttribute(Qt::WA_ShowWithoutActivating);
    std::optional<QSizeF> screenSize;
    // With no screen, every size function falls back to its fixed caps.
    if (m_screen) screenSize = QSizeF(m_screen->availableGeometry().size());
    // The size is fixed before any child exists, so the layout built next fills a known area.
    setFixedSize(popoverSize(item, screenSize).toSize());
    build(item);
}

CardPreviewPopover::~CardPreviewPopover() {
    // Stopping first makes any decode or load still awaiting see stop_requested and return without
    // touching the widgets. Cancelling the timer keeps checkScrollable from running on a destroyed
    // popover.
    m_stop.request_stop();
    if (m_scrollCheck) m_environment.clock.get().cancel(*m_scrollCheck);
}

void CardPreviewPopover::build(const ClipboardItem& item) {
    const bool isImage = item.contentType == ContentType::image;
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(int(kPadding), 10, int(kPadding), 10);
    header->setSpacing(8);
    header->addWidget(label(isImage ? QStringLiteral("图片") : QStringLiteral("文本"),
                            ViewFont::system(12, QFont::DemiBold), Color::label(), this));
    header->addStretch(1);
    column->addLayout(header);
    column->addWidget(divider(this));

    auto* content = new QVBoxLayout;
    content->setContentsMargins(int(kPadding), int(kPadding), int(kPadding), int(kPadding));
    if (isImage) {
        m_imageView = new PreviewImageView(this);
        content->addWidget(m_imageView, 1);
        showBestImage();
    } else {
        m_textView = new ScrollableTextView(textOf(item), m_scrollProxy, this);
        // Any visibility other than public marks the text as secret here.
        m_textView->setMarkedSecret(item.visibilityType != VisibilityType::public_);
        content->addWidget(m_textView, 1);
    }
    column->addLayout(content, 1);

    m_hintRow = new QWidget(this);
    auto* hint = new QHBoxLayout(m_hintRow);
    hint->setContentsMargins(0, 0, 0, 4);
    hint->setSpacing(4);
    const QColor hintColour = Color::withOpacity(Color::secondaryLabel(), 0.7);
    auto* arrows = new QLabel(m_hintRow);
    arrows->setPixmap(SymbolIcon::pixmap(QStringLiteral("arrow.up.and.down"), 9, hintColour,
                                         devicePixelRatioF()));
    hint->addStretch(1);
    hint->addWidget(arrows);
    hint->addWidget(label(QStringLiteral("上下滚动鼠标查看更多"),
                          ViewFont::system(10, QFont::Medium), hintColour, m_hintRow));
    hint->addStretch(1);
    // Stays hidden until checkScrollable finds that the text overflows. Image previews never show
    // it.
    m_hintRow->hide();
    column->addWidget(m_hintRow);
    column->addWidget(divider(this));

    auto* summary = label(summaryText(item), ViewFont::system(11), Color::secondaryLabel(), this);
    summary->setAlignment(Qt::AlignCenter);
    summary->setContentsMargins(int(kPadding), 8, int(kPadding), 8);
    column->addWidget(summary);
}

void CardPreviewPopover::showBestImage() {
    // Order of preference: a cached full image, then a cached thumbnail. Only when neither is
    // cached is anything decoded.
    if (auto full = m_environment.fullImages.get().cachedImage(m_item.id)) {
        m_fullImage = *full;
        m_imageView->setImage(*full);
        return;
    }
    if (auto thumbnail = m_environment.thumbnails.get().cachedImage(m_item.id)) {
        m_imageView->setImage(*thumbnail);
        return;
    }
    // The task starts at once and its handle is dropped. It runs on by itself, with its own
    // QPointer and stop token guarding it.
    auto decoding = decodeInlineImage();
    Q_UNUSED(decoding);
}

QCoro::Task<> CardPreviewPopover::decodeInlineImage() {
    QPointer<CardPreviewPopover> self(this);
    const std::stop_token stop = m_stop.get_token();
    // The thumbnail first, it is the smaller; the inline image when it fails.
    for (const auto* data : {&m_item.thumbnailData, &m_item.imageData}) {
        if (!*data || (*data)->isEmpty()) continue;
        // A local copy gives the decode its own handle to the bytes across the suspension.
        const QByteArray bytes = **data;
        auto step = ImageDecoding::onWorkerThreads(&ImageDecoding::decode);
        auto decoding = ImageDecoding::awaitResult(step(bytes));
        const std::optional<QImage> image = co_await std::move(decoding);
        // Members are touched only after the popover is known to be alive and not stopping.
        if (!self || stop.stop_requested()) co_return;
        if (image && !image->isNull()) {
            // The full image may have come first.
            if (!m_fullImage) m_imageView->setImage(*image);
            co_return;
        }
    }
    // Reached only when both sources are missing or fail to decode. A full image that has already
    // arrived is left in place.
    if (!m_fullImage) m_imageView->setUnavailable();
}

QCoro::Task<> CardPreviewPopover::loadFullImage() {
    QPointer<CardPreviewPopover> self(this);
    const std::stop_token stop = m_stop.get_token();
    QPointer<ClipboardHistoryStore> store(&m_store);
    const QString id = m_item.id;
    // The fetch captures the store by QPointer and the id by value, so the cache can call it
    // without reaching into this popover.
    FullImageCache::FetchImageData fetch = [store, id] { return fetchFullImageData(store, id); };
    auto loading = m_environment.fullImages.get().loadFullImage(id, std::move(fetch), stop);
    const std::optional<QImage> image = co_await std::move(loading);
    // A failed or empty load leaves the thumbnail or decoded image on screen.
    if (!self || stop.stop_requested() || !image || image->isNull()) co_return;
    m_fullImage = *image;
    m_imageView->setImage(*image);
}

void CardPreviewPopover::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Starts at most once per popover, on the first show, and only when no full image came from
    // the cache.
    if (m_imageView && !m_fullImage && !m_fullImageStarted) {
        m_fullImageStarted = true;
        auto loading = loadFullImage();
        Q_UNUSED(loading);
    }
    // A pending check is not scheduled twice.
    if (m_textView && !m_scrollCheck) {
        m_scrollCheck = m_environment.clock.get().singleShot(kScrollCheckDelayMs, this,
                                                             [this] { checkScrollable(); });
    }
}

void CardPreviewPopover::checkScrollable() {
    // Cleared first, so a later show can schedule another check.
    m_scrollCheck.reset();
    // The proxy's view is asked, not m_textView. With no view connected to the proxy, the hint
    // stays as it was.
    ScrollableTextView* view = m_scrollProxy.scrollView();
    if (!view) return;
    m_textIsScrollable = view->isScrollable();
    m_hintRow->setVisible(m_textIsScrollable);
}

// The window is centred on the card with its bottom 6 pixels above the card's top, then pushed
// inside the screen's available area. If there is not enough room above the card, the window moves
// down over the card rather than off the screen.
void CardPreviewPopover::showAbove(const QRect& card) {
    constexpr int gap = 6;
    QRect frame(QPoint(), size());
    frame.moveCenter(card.center());
    frame.moveBottom(card.top() - gap);
    QScreen* screen = m_screen ? m_screen : QGuiApplication::screenAt(card.center());
    if (screen) {
        const QRect room = screen->availableGeometry();
        // The max keeps the upper bound from falling below the lower one when the window is wider
        // or taller than the room. In that case the window sticks to the left or top edge.
        frame.moveLeft(std::clamp(frame.left(), room.left(),
                                  std::max(room.left(), room.right() - frame.width() + 1)));
        frame.moveTop(std::clamp(frame.top(), room.top(),
                                 std::max(room.top(), room.bottom() - frame.height() + 1)));
    }
    move(frame.topLeft());
    show();
}

void CardPreviewPopover::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Color::windowBackground());
    painter.setPen(Color::separator());
    // Inset by half a pixel so the one-pixel border lands on whole pixels inside the window.
    painter.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
}

}  // namespace corvantile
