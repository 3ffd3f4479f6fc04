#pragma once

#include "Models/ClipboardItem.h"
#include "Platform/Clock.h"

#include <QImage>
#include <QSizeF>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <optional>
#include <stop_token>

class QLabel;
class QScreen;

namespace corvantile {

class ClipboardHistoryStore;
class FullImageCache;
class PreviewImageView;
class PreviewScrollProxy;
class ScrollableTextView;
class ThumbnailImageCache;

// The hover preview: the larger look at one item above its card. A text
// shows whole in a scrollable, selectable view with its counts; an image
// fitted to the screen with its metadata. The size is worked out from the
// item before anything is drawn (counts and stored sizes only), bounded by
// the card's screen. A frameless window that never takes the focus; made for
// each presentation and deleted when it closes.
class CardPreviewPopover final : public QWidget {
    Q_OBJECT

public:
    static constexpr qreal imageMinWidth = 200;
    static constexpr qreal imageMinHeight = 160;
    static constexpr qreal textMinWidth = 280;
    static constexpr qreal textMinHeight = 300;
    // Header, separators and summary line.
    static constexpr qreal chromeHeight = 56;

    struct Environment {
        std::reference_wrapper<Clock> clock;
        std::reference_wrapper<ThumbnailImageCache> thumbnails;
        std::reference_wrapper<FullImageCache> fullImages;
    };

    CardPreviewPopover(const ClipboardItem& item, PreviewScrollProxy& scrollProxy,
                       ClipboardHistoryStore& store, Environment environment,
                       QScreen* screen = nullptr);
    ~CardPreviewPopover() override;

    // --- Sizes: pure functions of the item and the screen's available size
    // (none: no screen) ---
    static QSizeF textPopoverSize(const ClipboardItem& item, std::optional<QSizeF> screenSize);
    // Pixel size of the image: stored, else read from the thumbnail's
    // header without decoding it.
    static std::optional<QSizeF> resolvedImageSize(const ClipboardItem& item);
    static QSizeF fittedImageSize(QSizeF size, std::optional<QSizeF> screenSize);
    static QSizeF popoverSize(const ClipboardItem& item, std::optional<QSizeF> screenSize);
    static QString summaryText(const ClipboardItem& item);

    const ClipboardItem& item() const { return m_item; }
    bool textIsScrollable() const { return m_textIsScrollable; }
    const std::optional<QImage>& fullImage() const { return m_fullImage; }
    ScrollableTextView* textView() const { return m_textView; }
    PreviewImageView* imageView() const { return m_imageView; }

    // Shows it centred above `card` (global coordinates), kept on `screen`.
    void showAbove(const QRect& card);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void build(const ClipboardItem& item);
    void showBestImage();
    QCoro::Task<> decodeInlineImage();
    QCoro::Task<> loadFullImage();
    void checkScrollable();

    ClipboardItem m_item;
    PreviewScrollProxy& m_scrollProxy;
    ClipboardHistoryStore& m_store;
    Environment m_environment;
    QScreen* m_screen = nullptr;
    bool m_textIsScrollable = false;
    std::optional<QImage> m_fullImage;
    bool m_fullImageStarted = false;
    ScrollableTextView* m_textView = nullptr;
    PreviewImageView* m_imageView = nullptr;
    QWidget* m_hintRow = nullptr;
    std::optional<Clock::TimerId> m_scrollCheck;
    std::stop_source m_stop;
};

}  // namespace corvantile
