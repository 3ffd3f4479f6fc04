// Screenshots of the card's faces and of both hover previews on a real X
// server with the CJK fonts, for a reviewer to open.

#include "Services/FullImageCache.h"
#include "Services/ImageDecoding.h"
#include "Services/ThumbnailImageCache.h"
#include "Views/Card/CardPreviewPopover.h"
#include "Views/Card/ClipboardHistoryCardView.h"
#include "Views/Card/SyncFailBadge.h"
#include "Views/Card/SyncFailDetailPopup.h"
#include "Views/Panel/PanelViewTestSupport.h"

#include <QBuffer>
#include <QLinearGradient>
#include <QPainter>

namespace corvantile::test {
namespace {

// Each card is sized to a square of this side, and hover() aims at its centre (124, 124), so the
// mouse move always lands inside the card.
constexpr int kSide = 248;

// Paints a diagonal gradient from orange to blue with a white ellipse at the centre, its radii a
// fifth of each side (240 by 160 for 1200 by 800), and returns the image encoded as PNG bytes, so
// the caches decode real image data.
QByteArray picture(int width, int height) {
    QImage image(width, height, QImage::Format_ARGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, width, height);
    gradient.setColorAt(0, QColor(255, 120, 40));
    gradient.setColorAt(1, QColor(40, 90, 220));
    painter.fillRect(image.rect(), gradient);
    painter.setBrush(Qt::white);
    painter.drawEllipse(QPoint(width / 2, height / 2), width / 5, height / 5);
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

class CardViewsX11Test : public PanelViewFixture {
protected:
    // The card views are destroyed before the fixture's own teardown runs, while the model they
    // were built over still exists.
    void TearDown() override {
        cards.clear();
        PanelViewFixture::TearDown();
    }

    // Builds a card over the test clock and both caches, shows it at a fixed place and keeps it in
    // cards. The returned reference stays valid as cards grows, because each view lives on the
    // heap behind its unique_ptr.
    ClipboardHistoryCardView& card(CorvantileAppModel& m, const ClipboardItem& item,
                                   bool selected = false, std::optional<int> badge = {}) {
        ClipboardHistoryCardView::Environment env{clock, nullptr, &fullImages, &thumbnailCache};
        auto view = std::make_unique<ClipboardHistoryCardView>(m, env);
        // What the strip does for its cards: relays the model values a card shows.
        StripCard::followModelState(m, view.get(),
                                    [card = view.get()] { card->modelStateChanged(); });
        // The card gets the item at index 0, with the given selection and optional badge number.
        view->setInputs({item, 0, selected, badge});
        view->resize(kSide, kSide);
        view->move(600, 500);
        view->show();
        cards.push_back(std::move(view));
        auto& shown = *cards.back();
        // An image card with a thumbnail is waited on until the thumbnail sits in its cache, or
        // the screenshot could be taken before the picture is drawn. Items without a thumbnail,
        // such as the placeholder case, skip the wait.
        if (item.contentType == ContentType::image && item.thumbnailData) {
            EXPECT_TRUE(waitFor([&] { return shown.cachedImage().has_value(); }));
        }
        drainEvents();
        return shown;
    }

    ClipboardItem text(const QString& content, VisibilityType visibility) {
        ClipboardItem item = textItem(content);
        item.visibilityType = visibility;
        // A fixed source application, so every text card shows the same source.
        item.sourceAppBundleId = QStringLiteral("org.kde.konsole");
        return item;
    }
    ClipboardItem image(VisibilityType visibility) {
        ClipboardItem item = textItem(QString());
        item.contentType = ContentType::image;
        item.textContent.reset();
        const QByteArray bytes = picture(1200, 800);
        item.imageData = bytes;
        // The thumbnail is made from the same bytes at 360, and the original width, height and
        // byte count are set to match the encoded 1200 by 800 picture.
        item.thumbnailData = ClipboardItem::generateThumbnail(bytes, 360);
        item.originalImageWidth = 1200;
        item.originalImageHeight = 800;
        item.originalImageByteCount = bytes.size();
        item.visibilityType = visibility;
        return item;
    }
    void hover(ClipboardHistoryCardView& view) {
        const QPointF centre(kSide / 2, kSide / 2);
        // A plain move with no buttons at the centre, as if the pointer came to rest on the card;
        // with the preview modifier held, this is what opens the preview.
        QMouseEvent move(QEvent::MouseMove, centre, view.mapToGlobal(centre), Qt::NoButton,
                         Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(&view, &move);
    }

    ThumbnailImageCache thumbnailCache{&ImageDecoding::decode};
    FullImageCache fullImages{&ImageDecoding::decode};
    std::vector<std::unique_ptr<ClipboardHistoryCardView>> cards;
};

TEST_F(CardViewsX11Test, EveryFaceState) {
    CorvantileAppModel& m = modelWithItems(0);
    const QString words = QStringLiteral(
        "剪贴板里的这一段文字会显示在卡片上，最多十行。The quick brown fox jumps over the "
        "lazy dog, again and again, until the card runs out of room for it.");
    // Only this first shot checks that a file was written; the rest are for the reviewer to look
    // at.
    EXPECT_FALSE(
        saveScreenshot(card(m, text(words, VisibilityType::public_)), "card-x11-text-public")
            .isEmpty());
    saveScreenshot(card(m, text(words, VisibilityType::semiPrivate)),
                   "card-x11-text-semi-private-hidden");
    saveScreenshot(card(m, text(words, VisibilityType::private_)), "card-x11-text-private-hidden");
    ClipboardHistoryCardView& revealed = card(m, text(words, VisibilityType::private_));
    revealed.revealTemporarily();
    saveScreenshot(revealed, "card-x11-text-private-revealed");
    saveScreenshot(card(m, text(words, VisibilityType::public_), true, 2),
                   "card-x11-text-selected-badge");
    saveScreenshot(card(m, image(VisibilityType::public_)), "card-x11-image-public");
    saveScreenshot(card(m, image(VisibilityType::private_)), "card-x11-image-private-hidden");
    ClipboardHistoryCardView& shownImage = card(m, image(VisibilityType::semiPrivate));
    // Unlike revealTemporarily() above, this reveals the card through the model's set of
    // temporarily revealed ids.
    m.setTempRevealItemIds({shownImage.item().id});
    saveScreenshot(shownImage, "card-x11-image-semi-private-revealed");
    ClipboardItem noThumbnail = image(VisibilityType::public_);
    // With neither thumbnail nor image bytes, the card has no picture to show, and card() does not
    // wait for one.
    noThumbnail.thumbnailData.reset();
    noThumbnail.imageData.reset();
    saveScreenshot(card(m, noThumbnail), "card-x11-image-placeholder");

    ClipboardItem failed = image(VisibilityType::public_);
    // A blob status of "failed" gives the card its sync-fail badge, whose detail popup is opened
    // and shot next.
    failed.blobStatus = QStringLiteral("failed");
    ClipboardHistoryCardView& failing = card(m, failed);
    saveScreenshot(failing, "card-x11-image-sync-failed");
    failing.syncFailBadge()->setShowSyncFailDetail(true);
    // Events are drained so the badge can build its detail popup before it is checked for.
    drainEvents();
    ASSERT_NE(failing.syncFailBadge()->detail(), nullptr);
    saveScreenshot(*failing.syncFailBadge()->detail(), "card-x11-sync-fail-detail");
}

TEST_F(CardViewsX11Test, BothPreviews) {
    CorvantileAppModel& m = modelWithItems(0);
    m.setIsPreviewModifierHeld(true);
    QStringList lines;
    // Sixty lines are more than the preview shows at once, so its text is expected to scroll.
    for (int i = 1; i <= 60; ++i)
        lines << QStringLiteral("第 %1 行：悬停预览显示完整的文本，可以选择，也可以滚动。").arg(i);
    ClipboardHistoryCardView& words = card(m, text(lines.join('\n'), VisibilityType::public_));
    hover(words);
    ASSERT_NE(words.preview(), nullptr);
    // The preview gets 100 ms on the test clock, and events are drained, before its scrollability
    // is checked.
    clock.advance(100);
    drainEvents();
    EXPECT_TRUE(words.preview()->textIsScrollable());
    saveScreenshot(*words.preview(), "card-x11-preview-text");
    m.setIsPreviewModifierHeld(false);

    m.setIsPreviewModifierHeld(true);
    ClipboardItem item = image(VisibilityType::public_);
    // The image is also written to the store before its card is made; the preview's full image is
    // then waited for before the shot.
    persistence->real().insertItem(item);
    ClipboardHistoryCardView& photo = card(m, item);
    hover(photo);
    ASSERT_NE(photo.preview(), nullptr);
    EXPECT_TRUE(waitFor([&] { return photo.preview()->fullImage().has_value(); }));
    drainEvents();
    saveScreenshot(*photo.preview(), "card-x11-preview-image");
}

}  // namespace
}  // namespace corvantile::test
