// The card view offscreen: clicks, faces sampled from grabs, reveals, the
// thumbnail decode and the hover preview with its wheel filter.

#include "Models/GraphemeText.h"
#include "Services/ControlledDecodes.h"
#include "Services/DecodeGate.h"
#include "Services/FullImageCache.h"
#include "Services/History/ClipboardHistoryStore.h"
#include "Services/ThumbnailImageCache.h"
#include "Views/Card/CardFacePainter.h"
#include "Views/Card/CardFaceRules.h"
#include "Views/Card/CardMenuPresenting.h"
#include "Views/Card/CardPreviewPopover.h"
#include "Views/Card/ClipboardHistoryCardView.h"
#include "Views/Card/PreviewImageView.h"
#include "Views/Card/PreviewWheelFilter.h"
#include "Views/Card/ScrollableTextView.h"
#include "Views/Card/SyncFailBadge.h"
#include "Views/Card/SyncFailDetailPopup.h"
#include "Views/Panel/PanelViewTestSupport.h"
#include "Views/Style/Color.h"
#include "Views/Style/FusionAppearance.h"
#include "Views/Style/ViewFont.h"
#include "support/PaintedText.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QMimeData>
#include <QScrollArea>
#include <QScrollBar>

namespace corvantile::test {
namespace {

constexpr int kSide = 248;

QByteArray png(QColor colour, int width = 40, int height = 30) {
    QImage picture(width, height, QImage::Format_ARGB32);
    picture.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    return bytes;
}

// Compares colours channel by channel within the tolerance and ignores alpha.
bool near(const QColor& a, const QColor& b, int tolerance = 12) {
    return std::abs(a.red() - b.red()) <= tolerance &&
           std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// The darkest pixel of a region: sharp text reaches near black, blurred or
// masked text never does.
int darkest(const QImage& image, const QRect& region) {
    // Starts from white (255) and keeps the lowest grey value met, using qGray of each pixel.
    int least = 255;
    for (int y = region.top(); y <= region.bottom(); ++y)
        for (int x = region.left(); x <= region.right(); ++x)
            least = std::min(least, qGray(pixelAt(image, QPoint(x, y)).rgb()));
    return least;
}

// A pixel whose blue exceeds its red by more than 60 counts as accent tint; the scan stops at the
// first one.
bool hasAccentTint(const QImage& image, const QRect& region) {
    for (int y = region.top(); y <= region.bottom(); ++y)
        for (int x = region.left(); x <= region.right(); ++x) {
            const QColor c = pixelAt(image, QPoint(x, y));
            if (c.blue() - c.red() > 60) return true;
        }
    return false;
}

// Records each menu request, so tests can inspect the item and call the card's reveal callback
// afterwards.
class RecordingMenu final : public CardMenuPresenting {
public:
    void presentCardMenu(const Request& request) override { requests.push_back(request); }
    std::vector<Request> requests;
};

class CardViewTest : public PanelViewFixture {
protected:
    void SetUp() override {
        PanelViewFixture::SetUp();
        Color::currentAppearance();
    }
    void TearDown() override {
        // The cards are destroyed before the base fixture's teardown, while the model they hold a
        // reference to still exists.
        cards.clear();
        PanelViewFixture::TearDown();
    }

    ClipboardHistoryCardView& card(CorvantileAppModel& m, const ClipboardItem& item,
                                   qint64 index = 0, bool selected = false,
                                   std::optional<int> badge = std::nullopt) {
        // Each card shares the fixture's clock, recording menu and both image caches, so the tests
        // drive decodes and time themselves.
        ClipboardHistoryCardView::Environment env{clock, menu, &fullImages, &thumbnailCache};
        auto view = std::make_unique<ClipboardHistoryCardView>(m, env);
        // What the strip does for its cards: relays the model values a card shows.
        StripCard::followModelState(m, view.get(),
                                    [card = view.get()] { card->modelStateChanged(); });
        view->setInputs({item, index, selected, badge});
        view->resize(kSide, kSide);
        view->show();
        drainEvents();
        // Keeping the unique_ptr in the vector leaves the returned reference valid until the cards
        // are cleared.
        cards.push_back(std::move(view));
        return *cards.back();
    }

    // The thumbnail is 40 × 30 and the full image 400 × 300 of the same colour, so a test can tell
    // which one is shown by its size.
    ClipboardItem imageItem(VisibilityType visibility, QColor colour = Qt::red) {
        ClipboardItem item = textItem(QString());
        item.contentType = ContentType::image;
        item.textContent.reset();
        item.thumbnailData = png(colour);
        item.imageData = png(colour, 400, 300);
        item.originalImageWidth = 400;
        item.originalImageHeight = 300;
        item.visibilityType = visibility;
        return item;
    }

    ClipboardItem text(const QString& content, VisibilityType visibility) {
        ClipboardItem item = textItem(content);
        item.visibilityType = visibility;
        return item;
    }

    static void moveTo(QWidget& widget, QPointF position) {
        QMouseEvent move(QEvent::MouseMove, position, widget.mapToGlobal(position), Qt::NoButton,
                         Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(&widget, &move);
    }
    static void send(QWidget& widget, QEvent::Type type, QPointF position,
                     Qt::MouseButton button = Qt::LeftButton) {
        // A press or double click holds the button; a release holds none.
        QMouseEvent event(type, position, widget.mapToGlobal(position), button,
                          type == QEvent::MouseButtonRelease ? Qt::NoButton : button,
                          Qt::NoModifier);
        QApplication::sendEvent(&widget, &event);
    }
    static void click(QWidget& widget, QPointF position) {
        send(widget, QEvent::MouseButtonPress, position);
        send(widget, QEvent::MouseButtonRelease, position);
    }

    // Decodes finish only when a test calls finish with their index, so their order and timing are
    // chosen by the test.
    ControlledDecodes decodes;
    DecodeGate gate;
    ThumbnailImageCache thumbnailCache{decodes.step(), gate};
    ControlledDecodes fullDecodes;
    std::unique_ptr<FullImageCache> fullImagesOwner =
        FullImageCache::withDecodeStep(fullDecodes.step());
    FullImageCache& fullImages = *fullImagesOwner;
    std::shared_ptr<RecordingMenu> menu = std::make_shared<RecordingMenu>();
    std::vector<std::unique_ptr<ClipboardHistoryCardView>> cards;
};

// A strip following the panel's height needs a border for a new side at each
// step; made from a small card's border, it must be the border drawn whole,
// in either palette and at either whole pixel ratio.
TEST_F(CardViewTest, TheBorderOfEachSideIsTheBorderDrawnForIt) {
    // The palette is saved and restored at the end, because the loop switches the application
    // between light and dark.
    const QPalette palette = QApplication::palette();
    for (const bool dark : {false, true}) {
        QApplication::setPalette(dark ? FusionAppearance::darkPalette()
                                      : FusionAppearance::lightPalette());
        for (const qreal dpr : {1.0, 2.0, 1.5}) {
            for (const qreal side : {66.0, 140.0, 217.0, 224.0, 404.0}) {
                for (const bool selected : {false, true}) {
                    SCOPED_TRACE(testing::Message() << side << " @" << dpr << " selected "
                                                    << selected << " dark " << dark);
                    // The stored frame must equal a fresh drawing pixel for pixel, the 1.5 ratio
                    // included, and keep that pixel ratio.
                    const QImage kept = CardFacePainter::frame(side, dpr, selected);
                    EXPECT_TRUE(kept == CardFacePainter::drawFrame(side, dpr, selected));
                    EXPECT_EQ(kept.devicePixelRatio(), dpr);
                }
            }
        }
    }
    QApplication::setPalette(palette);
}

TEST_F(CardViewTest, FirstClickSelectsAClickOnTheSelectedCardPastesOnceCornersDoNothing) {
    CorvantileAppModel& m = modelWithItems(3);
    int pastes = 0;
    m.onPerformPaste = [&] { ++pastes; };
    m.setSelectedIndex(0);
    const ClipboardItem second = m.store().visibleItems().at(1);
    ClipboardHistoryCardView& view = card(m, second, 1);

    // (2, 2) lies outside the rounded corner, so the click changes nothing.
    click(view, QPointF(2, 2));  // outside the rounded corner
    EXPECT_EQ(m.selectedIndex(), 0);

    // A first click on an unselected card only selects it: nothing is written and no copy starts.
    click(view, QPointF(kSide / 2, kSide / 2));
    EXPECT_EQ(m.selectedIndex(), 1);
    EXPECT_TRUE(pasteboardService->writtenItems().isEmpty());
    EXPECT_FALSE(m.isCopyWaitingForImage()) << "no copy under way either";

    // The strip shows it selected; a double click is still one click.
    view.setInputs({second, 1, true, std::nullopt});
    const int reads = persistence->calls("fetchFullImageData");
    const QPointF centre(kSide / 2, kSide / 2);
    send(view, QEvent::MouseButtonPress, centre);
    send(view, QEvent::MouseButtonRelease, centre);
    send(view, QEvent::MouseButtonDblClick, centre);
    send(view, QEvent::MouseButtonRelease, centre);
    ASSERT_TRUE(waitFor([&] { return !m.isCopyWaitingForImage(); }));
    // One copy, which read the card's rich text once: a second one would
    // have read it again, even where it superseded the first.
    EXPECT_EQ(persistence->calls("fetchFullImageData") - reads, 1);
    ASSERT_EQ(pasteboardService->writtenItems().size(), 1);
    EXPECT_EQ(pasteboardService->writtenItems().front().id, second.id);
    EXPECT_EQ(pastes, 1);
}

TEST_F(CardViewTest, EqualInputsRepaintNothingAndTheSideFollowsTheModel) {
    CorvantileAppModel& m = modelWithItems(1);
    ClipboardItem item = m.store().visibleItems().front();
    ClipboardHistoryCardView& view = card(m, item);
    EXPECT_EQ(view.presentation().side, 248);
    // With the pixmap cache on, an unchanged input must not paint the card again; a changed blob
    // status must.
    view.setPixmapCacheEnabled(true);
    view.grab();
    const int painted = view.paintCardCount();
    view.setInputs({item, 0, false, std::nullopt});
    view.grab();
    EXPECT_EQ(view.paintCardCount(), painted);
    item.blobStatus = QStringLiteral("uploaded");
    view.setInputs({item, 0, false, std::nullopt});
    view.grab();
    EXPECT_GT(view.paintCardCount(), painted);
}

TEST_F(CardViewTest, HiddenPrivateImageShowsRedBannerBackdropOnceDecodedAndTheThumbnailOnReveal) {
    CorvantileAppModel& m = modelWithItems(0);
    const ClipboardItem item = imageItem(VisibilityType::private_);
    ClipboardHistoryCardView& view = card(m, item);
    const QRectF area = CardFacePainter::imageArea(item, kSide);
    // The centre of the image area with its bottom 40 pixels left out, which is where the sharp
    // image is sampled after the reveal.
    const QPoint centre = area.adjusted(0, 0, 0, -40).center().toPoint();

    QImage shot = renderOnTransparency(view);
    // The banner sits near the top right corner; rendering on transparency keeps its alpha, about
    // 0.85.
    const QColor banner = pixelAt(shot, QPoint(kSide - 50, 20));
    EXPECT_TRUE(near(banner, Color::systemRed(Color::Appearance::light), 20))
        << banner.name().toStdString();
    EXPECT_NEAR(banner.alphaF(), 0.85, 0.03);
    EXPECT_EQ(*CardFaceRules::visibilityBadgeText(item.visibilityType),
              QStringLiteral("不公开 验证隐私密码后可粘贴"));
    EXPECT_EQ(view.hiddenAmount(), 1);
    // The thumbnail decode starts even while the card is hidden, yet nothing is cached until it
    // finishes.
    ASSERT_EQ(decodes.started(), 1);
    EXPECT_FALSE(view.cachedImage());

    QImage red(40, 30, QImage::Format_ARGB32);
    red.fill(Qt::red);
    decodes.finish(0, red);
    settle();
    ASSERT_TRUE(view.cachedImage());
    shot = renderOnTransparency(view);
    saveScreenshot(shot, "card-private-image-hidden");
    // Blurred red under the light veil: pink, never the sharp red.
    const QColor backdrop = pixelAt(shot, centre + QPoint(40, 0));
    // A hidden card shows its decoded image blurred under a light veil. Red mixed with white keeps
    // the red channel high and lifts green above 90.
    EXPECT_GT(backdrop.green(), 90) << backdrop.name().toStdString();
    EXPECT_GT(backdrop.red(), 200) << backdrop.name().toStdString();

    // Once the model reveals the card it is no longer hidden, and the image is sharp red again.
    m.setTempRevealItemIds({item.id});
    shot = renderOnTransparency(view);
    EXPECT_EQ(view.hiddenAmount(), 0);
    EXPECT_TRUE(near(pixelAt(shot, centre), QColor(Qt::red)))
        << pixelAt(shot, centre).name().toStdString();
}

TEST_F(CardViewTest, OwnRevealLastsSixSecondsAfterTheLastCall) {
    CorvantileAppModel& m = modelWithItems(0);
    ClipboardHistoryCardView& view = card(m, text("secret", VisibilityType::semiPrivate));
    EXPECT_FALSE(view.isRevealed());
    view.revealTemporarily();
    EXPECT_TRUE(view.isRevealed());
    EXPECT_EQ(view.hiddenAmount(), 0);
    // The second call at 4000 ms restarts the six seconds, so the reveal lasts until 10000 ms:
    // still revealed at 9999, hidden at 10000.
    clock.advance(4000);
    view.revealTemporarily();
    clock.advance(5999);
    EXPECT_TRUE(view.isTemporarilyRevealed());
    clock.advance(1);
    EXPECT_FALSE(view.isTemporarilyRevealed());
    EXPECT_EQ(view.hiddenAmount(), 1);
}

TEST(CardTextBody, KeepsTheTextsLineBreaksAndEndsAtAWholeLine) {
    const QSizeF roomy(260, 400);
    struct Case {
        const char* name;
        QString text;
        QStringList lines;
    };
    const Case cases[] = {
        {"line feeds", QStringLiteral("第1行\n第2行\n第3行"), {"第1行", "第2行", "第3行"}},
        {"an edited text", QStringLiteral("second line\nthird"), {"second line", "third"}},
        {"CR LF and CR", QStringLiteral("a\r\nb\rc"), {"a", "b", "c"}},
        {"an empty line kept", QStringLiteral("a\n\nb"), {"a", "", "b"}},
        {"line and paragraph separators", QStringLiteral("a\u2028b\u2029c"), {"a", "b", "c"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CardFacePainter::textBodyLines(c.text, roomy), c.lines);
    }

    // At most ten lines.
    QStringList twenty;
    for (int i = 1; i <= 20; ++i) twenty.append(QString::number(i));
    const QStringList shown = CardFacePainter::textBodyLines(twenty.join('\n'), roomy);
    // Twenty lines are cut to the first ten.
    EXPECT_EQ(shown, twenty.mid(0, 10));

    // A short area shows only the lines that fit whole below the top padding.
    const qreal lineHeight = QFontMetricsF(ViewFont::system(13)).height();
    for (int fit : {1, 2, 3}) {
        SCOPED_TRACE(fit);
        // 12 of top padding plus fit whole lines plus half a line: the half line cannot fit, so
        // exactly fit lines are shown. For example, fit 2 gives 12 + 2h + h/2.
        const QSizeF area(260, 12 + fit * lineHeight + lineHeight / 2);
        EXPECT_EQ(CardFacePainter::textBodyLines(twenty.join('\n'), area), twenty.mid(0, fit));
    }
}

TEST_F(CardViewTest, SemiPrivateTextIsWarmBlurredAndMaskedWhilePublicTextIsSharpOnAccent) {
    CorvantileAppModel& m = modelWithItems(0);
    const QString body = QStringLiteral("hunter2 hunter2 hunter2 hunter2 hunter2");
    ClipboardHistoryCardView& hidden = card(m, text(body, VisibilityType::semiPrivate));
    ClipboardHistoryCardView& open = card(m, text(body, VisibilityType::public_));
    const ClipboardItem& item = hidden.item();
    // The first text row, inset 14 on each side and 12 from the top of the text area.
    const QRect firstLine =
        CardFacePainter::textArea(item, kSide).toRect().adjusted(14, 12, -14, 0);
    const QRect textRows(firstLine.topLeft(), QSize(firstLine.width(), 20));

    const QImage hiddenShot = renderOnTransparency(hidden);
    saveScreenshot(hiddenShot, "card-semi-private-text");
    EXPECT_TRUE(near(pixelAt(hiddenShot, QPoint(kSide - 50, 20)), Color::shelfWarm()));
    EXPECT_EQ(*CardFaceRules::visibilityBadgeText(VisibilityType::semiPrivate),
              QStringLiteral("半公开 可直接粘贴"));
    // A semi-private card's text is blurred and masked, so its darkest pixel stays above 120,
    // while the public card's sharp text falls below 100.
    EXPECT_GT(darkest(hiddenShot, textRows), 120);
    // Neither the title nor the accessible name carries the text.
    EXPECT_EQ(hidden.accessibleName(), QStringLiteral("内容已隐藏"));
    EXPECT_FALSE(hidden.toolTip().contains(QStringLiteral("hunter2")));

    const QImage openShot = renderOnTransparency(open);
    const QRect openRows(
        CardFacePainter::textArea(open.item(), kSide).toRect().adjusted(14, 12, -14, 0).topLeft(),
        QSize(firstLine.width(), 20));
    EXPECT_TRUE(near(pixelAt(openShot, QPoint(kSide - 50, 20)), Color::shelfAccent()));
    EXPECT_LT(darkest(openShot, openRows), 100);
    EXPECT_EQ(open.accessibleName(), body);
}

// A hidden text names itself only by a title of its own. The title capture
// gives a text (its first line) and the one the editor takes when its title
// is left empty are the start of the hidden text: the banner, the accessible
// name and the drag image show "内容已隐藏" instead.
TEST_F(CardViewTest, AHiddenTextShowsOnlyATitleOfItsOwn) {
    CorvantileAppModel& m = modelWithItems(0);
    const QString body = QStringLiteral("TopSecretClipboard 9931\nsecond line");
    const QString indented = QStringLiteral("  ") + body;
    const QString longLine = QString(60, QLatin1Char('x')) + QStringLiteral(" 9931\nsecond");
    const QString hiddenTitle = QStringLiteral("内容已隐藏");
    struct Case {
        const char* name;
        QString content;
        std::optional<QString> title;
        QString shown;
    };
    const Case cases[] = {
        {"as captured", body, ClipboardItem::extractTitle(body), hiddenTitle},
        {"captured from an indented line", indented, ClipboardItem::extractTitle(indented),
         hiddenTitle},
        {"a long first line cut by capture", longLine, ClipboardItem::extractTitle(longLine),
         hiddenTitle},
        {"left empty in the editor", body, GraphemeText::prefix(body, 50), hiddenTitle},
        {"none", body, std::nullopt, hiddenTitle},
        {"typed by the user", body, QStringLiteral("银行卡"), QStringLiteral("银行卡")},
        {"a copied file's name", body, QStringLiteral("secrets.txt"),
         QStringLiteral("secrets.txt")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClipboardItem item = text(c.content, VisibilityType::private_);
        // sourceFileName is the card's own title here. untitled is the same card with the title
        // removed, as a reference.
        item.sourceFileName = c.title;
        ClipboardItem untitled = item;
        untitled.sourceFileName.reset();
        ClipboardHistoryCardView& hidden = card(m, item);
        ClipboardHistoryCardView& reference = card(m, untitled);
        EXPECT_EQ(hidden.accessibleName(), c.shown);
        EXPECT_FALSE(hidden.toolTip().contains(QStringLiteral("9931")));
        // Without a title of its own, the banner (also in the picture a drag
        // carries) is that of a card with no title at all.
        const int bannerHeight = int(CardFacePainter::bannerHeight(item));
        const QImage banner = hidden.snapshot().toImage().copy(0, 0, kSide, bannerHeight);
        const QImage untitledBanner =
            reference.snapshot().toImage().copy(0, 0, kSide, bannerHeight);
        // The banners match exactly when the card is shown by the hidden name; a title of the
        // user's own is drawn instead.
        EXPECT_EQ(banner == untitledBanner, c.shown == hiddenTitle);
        // Revealed, the card names itself by its title again.
        hidden.revealTemporarily();
        // After a reveal, the accessible name is the item's title again.
        EXPECT_EQ(hidden.accessibleName(), item.title());
    }
}

// The blurred layer of a hidden text is drawn from stand-in words, never from
// the text: two texts whose lines are as long render the same card, so a
// zoomed screenshot reads nothing of either.
TEST_F(CardViewTest, AHiddenTextsBlurIsDrawnFromStandInWordsOfTheSameLengths) {
    // The view fonts are used so text widths are the same across machines.
    useViewFonts();
    CorvantileAppModel& m = modelWithItems(0);
    struct Case {
        const char* name;
        QString one;
        QString other;
    };
    // Digits share one width, so each pair's lines are equally long.
    const Case cases[] = {
        {"digits", QStringLiteral("9931 4417 2208 6650\n0005 1234"),
         QStringLiteral("1399 7144 8022 0566\n5000 4321")},
        {"wide", QStringLiteral("密码是红色的苹果\n账户七七"),
         QStringLiteral("银行卡号绿色梨子\n地址八八")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (VisibilityType visibility : {VisibilityType::private_, VisibilityType::semiPrivate}) {
            ClipboardItem oneItem = text(c.one, visibility);
            oneItem.sourceFileName = ClipboardItem::extractTitle(c.one);
            ClipboardItem otherItem = text(c.other, visibility);
            otherItem.sourceFileName = ClipboardItem::extractTitle(c.other);
            // Equal creation times make sure nothing but the text differs between the two faces.
            otherItem.createdAt = oneItem.createdAt;
            ClipboardHistoryCardView& one = card(m, oneItem);
            ClipboardHistoryCardView& other = card(m, otherItem);
            const QImage oneShot = renderOnTransparency(one);
            const QImage otherShot = renderOnTransparency(other);
            if (c.name == std::string("digits") && visibility == VisibilityType::private_) {
                saveScreenshot(oneShot, "card-private-text-hidden");
                QImage zoomed = oneShot.copy(CardFacePainter::textArea(oneItem, kSide).toRect());
                saveScreenshot(zoomed.scaled(zoomed.size() * 4), "card-private-text-hidden-zoomed");
            }
            if (c.name == std::string("wide") && visibility == VisibilityType::semiPrivate)
                saveScreenshot(oneShot, "card-semi-private-wide-text-hidden");
            // The hidden faces must be pixel-identical, both rendered and in their snapshots.
            EXPECT_EQ(oneShot, otherShot);
            EXPECT_EQ(one.snapshot().toImage(), other.snapshot().toImage());
            // Still a blurred text: darker than the empty area, never sharp.
            const QRect rows = CardFacePainter::textArea(oneItem, kSide)
                                   .toRect()
                                   .adjusted(14, 12, -14, 0)
                                   .intersected(QRect(0, 0, kSide, kSide));
            const QRect firstRow(rows.topLeft(), QSize(rows.width(), 20));
            // The blurred layer still darkens the first row (below 250) without ever getting sharp
            // (above 120).
            EXPECT_GT(darkest(oneShot, firstRow), 120);
            EXPECT_LT(darkest(oneShot, firstRow), 250);

            // Revealed, each shows its own text again.
            one.revealTemporarily();
            other.revealTemporarily();
            // Waits past the reveal animation, so the renders show the revealed faces.
            clock.advance(ClipboardHistoryCardView::revealAnimationMs + 1);
            drainEvents();
            EXPECT_NE(renderOnTransparency(one), renderOnTransparency(other));
        }
    }
}

// The stand-in keeps each shown line's length and shares no character with
// what it stands for; a blank line stays blank, and a line of wide
// characters is stood in for by wide ones.
TEST(CardTextBody, StandInLinesKeepTheLengthsAndNothingElse) {
    const QSizeF area(220, 400);
    const QFontMetricsF metrics(ViewFont::system(13));
    const QString text = QStringLiteral("9931 4417 2208 6650\n\n银行卡号绿色梨子\n0005");
    const QStringList shown = CardFacePainter::textBodyLines(text, area);
    const QStringList lines = CardFacePainter::standInLines(text, area);
    ASSERT_EQ(lines.size(), shown.size());
    for (qsizetype i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(shown[i].toStdString());
        EXPECT_EQ(lines[i].isEmpty(), shown[i].isEmpty());
        if (shown[i].isEmpty()) continue;
        // The line widths may differ by at most one widest character plus one pixel.
        EXPECT_NEAR(metrics.horizontalAdvance(lines[i]), metrics.horizontalAdvance(shown[i]),
                    metrics.maxWidth() + 1);
        for (QChar c : lines[i])
            EXPECT_FALSE(shown[i].contains(c) && !c.isSpace()) << int(c.unicode());
    }
    // Index 2 is the CJK line, after the digits and the blank line.
    EXPECT_GT(lines[2].front().unicode(), 0x2E80) << "wide for wide";
}

TEST_F(CardViewTest, RingOnlyWhenSelectedAndTheBadgeSitsBottomRight) {
    CorvantileAppModel& m = modelWithItems(0);
    ClipboardItem item = text("ring", VisibilityType::public_);
    ClipboardHistoryCardView& plain = card(m, item);
    ClipboardHistoryCardView& selected = card(m, item, 0, true, 3);
    // A point on the left edge: light on a plain card, darkened by the ring on a selected one.
    const QPoint leftEdge(2, kSide / 2 + 40);
    const QImage plainShot = renderOnTransparency(plain);
    const QImage selectedShot = renderOnTransparency(selected);
    saveScreenshot(selectedShot, "card-selected-with-badge");
    EXPECT_GT(pixelAt(plainShot, leftEdge).red(), 220);
    EXPECT_LT(pixelAt(selectedShot, leftEdge).red(), 200);

    // The badge rectangle for number 3 lies in the lower right quadrant. It is shrunk by 2 so that
    // anti-aliased edges are ignored.
    const QRect badge = CardFacePainter::commandBadgeRect(kSide, 3).toRect();
    EXPECT_GT(badge.left(), kSide / 2);
    EXPECT_GT(badge.top(), kSide / 2);
    EXPECT_TRUE(hasAccentTint(selectedShot, badge.adjusted(2, 2, -2, -2)));
    EXPECT_FALSE(hasAccentTint(plainShot, badge.adjusted(2, 2, -2, -2)));
}

TEST_F(CardViewTest, SyncBadgeShowsForFailuresAndReasonsAndOpensItsDetailOnHover) {
    CorvantileAppModel& m = modelWithItems(0);
    struct Case {
        const char* status;
        std::optional<QString> reason;
        bool shown;
    };
    // A failed status shows the badge, and so does a reason without an upload status. An uploaded
    // status hides it even when an old reason is left over.
    const Case cases[] = {
        {"failed", std::nullopt, true},
        {"uploaded", QStringLiteral("旧原因"), false},
        {"none", std::nullopt, false},
        {"none", QStringLiteral("文件过大"), true},
    };
    for (const auto& c : cases) {
        ClipboardItem item = imageItem(VisibilityType::public_);
        item.blobStatus = QString::fromLatin1(c.status);
        item.blobFailReason = c.reason;
        ClipboardHistoryCardView& view = card(m, item);
        SyncFailBadge* badge = view.syncFailBadge();
        EXPECT_EQ(badge && badge->isVisible(), c.shown) << c.status;
    }
    ClipboardItem failed = imageItem(VisibilityType::public_);
    failed.blobStatus = QStringLiteral("failed");
    ClipboardHistoryCardView& view = card(m, failed);
    SyncFailBadge* badge = view.syncFailBadge();
    ASSERT_NE(badge, nullptr);
    // A failed status without a reason has a default reason text, which also names the badge.
    EXPECT_EQ(badge->accessibleName(), QStringLiteral("同步失败：原图同步失败，将自动重试"));
    // Entering the badge opens its 220-wide detail; leaving it removes the detail.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), badge->mapToGlobal(QPointF(5, 5)));
    QApplication::sendEvent(badge, &enter);
    ASSERT_NE(badge->detail(), nullptr);
    EXPECT_EQ(badge->detail()->width(), 220);
    EXPECT_EQ(badge->detail()->reasonText(), QStringLiteral("原图同步失败，将自动重试"));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(badge, &leave);
    EXPECT_EQ(badge->detail(), nullptr);
}

// The reason of a failed upload may be the server's words: its detail shows
// them as written, never read as HTML.
TEST_F(CardViewTest, ASyncFailureReasonShowsAsWritten) {
    CorvantileAppModel& m = modelWithItems(0);
    const QString reason = QStringLiteral("<b>拒绝</b> & <img src=\"/etc/a.png\">");
    ClipboardItem failed = imageItem(VisibilityType::public_);
    failed.blobStatus = QStringLiteral("failed");
    failed.blobFailReason = reason;
    SyncFailBadge* badge = card(m, failed).syncFailBadge();
    ASSERT_NE(badge, nullptr);
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), badge->mapToGlobal(QPointF(5, 5)));
    QApplication::sendEvent(badge, &enter);
    ASSERT_NE(badge->detail(), nullptr);
    // The detail must paint the raw reason as it stands, markup and ampersand included.
    EXPECT_TRUE(paintedText(*badge->detail()).contains(reason))
        << paintedText(*badge->detail()).toStdString();
}

TEST_F(CardViewTest, GroupChipOnlyWhileSearchingAndOnlyForALoadedGroup) {
    CorvantileAppModel& m = modelWithItems(0);
    const ClipboardGroup group = seedGroup(QStringLiteral("收藏"), 1);
    m.store().loadGroups();
    ClipboardItem inGroup = text("chip", VisibilityType::public_);
    inGroup.groupId = group.id;
    ClipboardItem unknown = inGroup;
    // A group id that is not among the loaded groups, so no chip can be drawn for it.
    unknown.groupId = QStringLiteral("missing");
    ClipboardHistoryCardView& view = card(m, inGroup);
    ClipboardHistoryCardView& orphan = card(m, unknown);
    // The footer strip where the group chip appears, checked for accent tint.
    const QRect footer(14, kSide - 30, kSide - 28, 18);
    EXPECT_FALSE(hasAccentTint(renderOnTransparency(view), footer));
    m.setSearchText(QStringLiteral("chip"));
    const QImage shot = renderOnTransparency(view);
    saveScreenshot(shot, "card-text-with-group-chip");
    EXPECT_TRUE(hasAccentTint(shot, footer));
    EXPECT_FALSE(hasAccentTint(renderOnTransparency(orphan), footer));
}

TEST_F(CardViewTest, ADecodeThatFinishesAfterTheIdChangedIsDropped) {
    CorvantileAppModel& m = modelWithItems(0);
    const ClipboardItem first = imageItem(VisibilityType::public_);
    ClipboardItem second = imageItem(VisibilityType::public_, Qt::green);
    // The second item has no image data, so switching to it starts no decode of its own.
    second.thumbnailData.reset();
    second.imageData.reset();
    ClipboardHistoryCardView& view = card(m, first);
    ASSERT_EQ(decodes.started(), 1);
    // The id changes while the first decode is still running; its later result must not reach the
    // card.
    view.setInputs({second, 0, false, std::nullopt});
    QImage red(4, 4, QImage::Format_ARGB32);
    red.fill(Qt::red);
    decodes.finish(0, red);
    settle();
    EXPECT_FALSE(view.cachedImage());
}

TEST_F(CardViewTest, AThumbnailDecodeDroppedByACacheInvalidationIsMadeAgain) {
    // At start-up the cards of the first page begin decoding before the
    // account's state settles, which empties the thumbnail cache and drops
    // the decodes in flight: that says nothing about the data.
    CorvantileAppModel& m = modelWithItems(0);
    const ClipboardItem item = imageItem(VisibilityType::public_);
    ClipboardHistoryCardView& view = card(m, item);
    ASSERT_EQ(decodes.started(), 1);
    // Invalidation drops the decode in flight; the card must then start exactly one new decode of
    // the same thumbnail.
    thumbnailCache.invalidateAll();
    QImage red(4, 4, QImage::Format_ARGB32);
    red.fill(Qt::red);
    decodes.finish(0, red);
    settle();
    EXPECT_FALSE(view.cachedImage());
    ASSERT_EQ(decodes.started(), 2);
    EXPECT_EQ(decodes.dataOf(1), *item.thumbnailData);
    decodes.finish(1, red);
    settle();
    EXPECT_TRUE(view.cachedImage());
    EXPECT_EQ(decodes.started(), 2);
}

TEST_F(CardViewTest, AThumbnailThatDoesNotDecodeGivesWayToTheImage) {
    CorvantileAppModel& m = modelWithItems(0);
    ClipboardItem item = imageItem(VisibilityType::public_);
    item.thumbnailData = QByteArray("not an image");
    ClipboardHistoryCardView& view = card(m, item);
    ASSERT_EQ(decodes.started(), 1);
    EXPECT_EQ(decodes.dataOf(0), QByteArray("not an image"));
    // A decode finished with no image counts as failed; the card then decodes the full image data.
    decodes.finish(0, std::nullopt);
    settle();
    ASSERT_EQ(decodes.started(), 2);
    EXPECT_EQ(decodes.dataOf(1), *item.imageData);
    QImage red(4, 4, QImage::Format_ARGB32);
    red.fill(Qt::red);
    decodes.finish(1, red);
    settle();
    EXPECT_TRUE(view.cachedImage());

    // Neither decodes: the placeholder, and no third try.
    ClipboardItem broken = item;
    broken.id = QStringLiteral("broken");
    broken.imageData = QByteArray("nor this");
    ClipboardHistoryCardView& other = card(m, broken);
    // The second card's thumbnail decode is index 2 and its image decode index 3; after both fail,
    // no fifth decode starts.
    decodes.finish(2, std::nullopt);
    settle();
    ASSERT_EQ(decodes.started(), 4);
    decodes.finish(3, std::nullopt);
    settle();
    EXPECT_FALSE(other.cachedImage());
    EXPECT_EQ(decodes.started(), 4);
}

TEST_F(CardViewTest, RightClickHandsTheCardAndItsRevealToTheMenu) {
    CorvantileAppModel& m = modelWithItems(0);
    ClipboardHistoryCardView& view = card(m, text("menu", VisibilityType::semiPrivate));
    // A context menu at (1, 1) is outside the rounded card and sends no request.
    QContextMenuEvent outside(QContextMenuEvent::Mouse, QPoint(1, 1),
                              view.mapToGlobal(QPoint(1, 1)));
    QApplication::sendEvent(&view, &outside);
    EXPECT_TRUE(menu->requests.empty());
    QContextMenuEvent inside(QContextMenuEvent::Mouse, QPoint(100, 100),
                             view.mapToGlobal(QPoint(100, 100)));
    QApplication::sendEvent(&view, &inside);
    ASSERT_EQ(menu->requests.size(), 1u);
    EXPECT_EQ(menu->requests[0].item.id, view.item().id);
    // The request is made while the card is not revealed; its callback reveals the card itself.
    EXPECT_FALSE(menu->requests[0].isTemporarilyRevealed);
    menu->requests[0].revealTemporarily();
    EXPECT_TRUE(view.isTemporarilyRevealed());
}

// --- Preview -------------------------------------------------------------------------

class CardPreviewTest : public CardViewTest {
protected:
    void hover(ClipboardHistoryCardView& view) { moveTo(view, QPointF(kSide / 2, kSide / 2)); }
};

TEST_F(CardPreviewTest, OpensOnlyWithTheModifierForPublicOrRevealedCardsAndCloses) {
    CorvantileAppModel& m = modelWithItems(0);
    ClipboardHistoryCardView& open = card(m, text("public", VisibilityType::public_));
    hover(open);
    EXPECT_TRUE(open.isHovering());
    EXPECT_FALSE(open.showingPreview());
    m.setIsPreviewModifierHeld(true);
    EXPECT_TRUE(open.showingPreview());
    // Showing a text preview installs exactly one wheel filter, and closing the preview removes
    // it.
    EXPECT_TRUE(open.hasScrollMonitor());
    EXPECT_EQ(PreviewWheelFilter::installedCount(), 1);
    m.setIsPreviewModifierHeld(false);
    EXPECT_FALSE(open.showingPreview());
    EXPECT_EQ(PreviewWheelFilter::installedCount(), 0);
    moveTo(open, QPointF(-5, -5));

    m.setIsPreviewModifierHeld(true);
    ClipboardHistoryCardView& hidden = card(m, text("secret", VisibilityType::semiPrivate));
    hover(hidden);
    EXPECT_FALSE(hidden.showingPreview());
    // Revealing a hovered card opens the preview even though the pointer does not move; the
    // preview closes again when the reveal ends.
    hidden.revealTemporarily();  // without moving the pointer
    EXPECT_TRUE(hidden.showingPreview());
    clock.advance(ClipboardHistoryCardView::revealDurationMs);
    EXPECT_FALSE(hidden.showingPreview());
    // A reveal by the model opens the preview as well.
    m.setTempRevealItemIds({hidden.item().id});
    EXPECT_TRUE(hidden.showingPreview());
    m.setIsPreviewModifierHeld(false);
    EXPECT_EQ(PreviewWheelFilter::installedCount(), 0);
}

// What is copied out of a revealed protected card's preview (the selection,
// by the context menu or the mouse) is marked secret like the card's own
// copy, so neither our capture nor another history keeps it; a public
// card's is not.
TEST_F(CardPreviewTest, TextCopiedFromAProtectedCardsPreviewIsMarkedSecret) {
    // Copies marked with this MIME format carry "secret", which clipboard histories that honour it
    // can skip.
    const QString hint = QStringLiteral("x-kde-passwordManagerHint");
    struct Case {
        const char* name;
        VisibilityType visibility;
        bool marked;
    };
    const Case cases[] = {{"public", VisibilityType::public_, false},
                          {"semi-private", VisibilityType::semiPrivate, true},
                          {"private", VisibilityType::private_, true}};
    CorvantileAppModel& m = modelWithItems(0);
    m.setIsPreviewModifierHeld(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClipboardHistoryCardView& view =
            card(m, text(QStringLiteral("words of a %1 card").arg(c.name), c.visibility));
        view.revealTemporarily();
        hover(view);
        ASSERT_TRUE(view.showingPreview());
        ScrollableTextView* shown = view.preview()->textView();
        ASSERT_NE(shown, nullptr);
        // The clipboard is cleared first, so the checks read only this copy.
        QGuiApplication::clipboard()->clear();
        shown->selectAll();
        shown->copy();
        const QMimeData* copied = QGuiApplication::clipboard()->mimeData();
        ASSERT_NE(copied, nullptr);
        EXPECT_EQ(copied->text(), *view.item().textContent);
        EXPECT_EQ(copied->hasFormat(hint), c.marked);
        if (c.marked) {
            EXPECT_EQ(copied->data(hint), QByteArray("secret"));
        }
        // Moving away closes the preview before the next case.
        moveTo(view, QPointF(-5, -5));
    }
}

TEST_F(CardPreviewTest, WheelsScrollOnlyTheTextWithinItsBounds) {
    CorvantileAppModel& m = modelWithItems(0);
    QStringList lines;
    for (int i = 0; i < 300; ++i) lines << QStringLiteral("第 %1 行").arg(i);
    ClipboardHistoryCardView& view = card(m, text(lines.join('\n'), VisibilityType::public_));
    // A scroll area with a 3000-wide canvas receives the wheel events, as a scrolling strip would.
    QScrollArea strip;
    auto* canvas = new QWidget;
    canvas->resize(3000, 100);
    strip.setWidget(canvas);
    strip.resize(300, 120);
    strip.show();

    m.setIsPreviewModifierHeld(true);
    hover(view);
    ASSERT_TRUE(view.showingPreview());
    CardPreviewPopover* preview = view.preview();
    drainEvents();
    clock.advance(100);
    EXPECT_TRUE(preview->textIsScrollable());
    ScrollableTextView* text = preview->textView();
    ASSERT_NE(text, nullptr);

    // A positive delta scrolls towards the start, where the text already is.
    wheel(strip.viewport(), QPoint(0, 120));
    EXPECT_EQ(text->scrollPosition(), 0);
    wheel(strip.viewport(), QPoint(0, -120));
    EXPECT_GT(text->scrollPosition(), 0);
    // Many large negative deltas are clamped at the text's maximum.
    for (int i = 0; i < 200; ++i) wheel(strip.viewport(), QPoint(0, -600));
    EXPECT_EQ(text->scrollPosition(), text->maximumScroll());
    // Neither of the scroll area's bars moved, so the wheel events were taken by the text alone.
    EXPECT_EQ(strip.horizontalScrollBar()->value(), 0);
    EXPECT_EQ(strip.verticalScrollBar()->value(), 0);
}

TEST_F(CardPreviewTest, AnImagePreviewInstallsNoFilterAndADestroyedCardLeavesNone) {
    CorvantileAppModel& m = modelWithItems(0);
    m.setIsPreviewModifierHeld(true);
    ClipboardHistoryCardView& picture = card(m, imageItem(VisibilityType::public_));
    hover(picture);
    EXPECT_TRUE(picture.showingPreview());
    EXPECT_EQ(PreviewWheelFilter::installedCount(), 0);

    ClipboardHistoryCardView& words = card(m, text("long text", VisibilityType::public_));
    hover(words);
    ASSERT_EQ(PreviewWheelFilter::installedCount(), 1);
    QPointer<CardPreviewPopover> preview = words.preview();
    // Destroying the card removes its filter at once; the preview goes once events are drained.
    cards.pop_back();
    EXPECT_EQ(PreviewWheelFilter::installedCount(), 0);
    drainEvents();
    EXPECT_TRUE(preview.isNull());
}

TEST_F(CardPreviewTest, ImagePreviewShowsTheThumbnailThenTheFullImageAndDropsALateOne) {
    CorvantileAppModel& m = modelWithItems(0);
    m.setIsPreviewModifierHeld(true);
    ClipboardItem item = imageItem(VisibilityType::public_);
    // The item is stored, so the full image can be read for the preview.
    persistence->real().insertItem(item);
    ClipboardHistoryCardView& view = card(m, item);
    QImage thumb(40, 30, QImage::Format_ARGB32);
    thumb.fill(Qt::red);
    // The thumbnail is decoded before the hover, so the preview first shows it at 40 × 30.
    decodes.finish(0, thumb);
    settle();
    hover(view);
    CardPreviewPopover* preview = view.preview();
    ASSERT_NE(preview, nullptr);
    EXPECT_EQ(preview->imageView()->image().size(), QSize(40, 30));
    EXPECT_TRUE(waitFor([&] { return fullDecodes.started() == 1; }));
    QImage full(400, 300, QImage::Format_ARGB32);
    full.fill(Qt::blue);
    fullDecodes.finish(0, full);
    EXPECT_TRUE(waitFor([&] { return preview->fullImage().has_value(); }));
    EXPECT_EQ(preview->imageView()->image().size(), QSize(400, 300));
    m.setIsPreviewModifierHeld(false);

    // A full image that arrives after the preview closed changes nothing.
    fullImages.invalidateAll();
    m.setIsPreviewModifierHeld(true);
    QPointer<CardPreviewPopover> second = view.preview();
    ASSERT_FALSE(second.isNull());
    EXPECT_TRUE(waitFor([&] { return fullDecodes.started() == 2; }));
    // The preview closes before that decode finishes; the late image must change nothing, and the
    // closed preview is deleted.
    m.setIsPreviewModifierHeld(false);
    fullDecodes.finish(1, full);
    settle();
    drainEvents();
    EXPECT_TRUE(second.isNull());
}

TEST_F(CardPreviewTest, AnImageThatDecodesFromNothingSaysSo) {
    CorvantileAppModel& m = modelWithItems(0);
    m.setIsPreviewModifierHeld(true);
    ClipboardItem item = imageItem(VisibilityType::public_);
    item.thumbnailData = QByteArray("not an image");
    item.imageData = QByteArray("nor this");
    ClipboardHistoryCardView& view = card(m, item);
    hover(view);
    ASSERT_NE(view.preview(), nullptr);
    // Neither the thumbnail nor the image data decodes, so the image view reports that no image is
    // available.
    EXPECT_TRUE(waitFor([&] { return view.preview()->imageView()->isUnavailable(); }));
}

}  // namespace
}  // namespace corvantile::test
