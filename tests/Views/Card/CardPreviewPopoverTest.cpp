/*
 * Covers the static geometry and text helpers of the card preview popover, and the two views its
 * text preview uses. Text popovers get their size from character count, line count, wide script
 * and the screen size, with fixed fallbacks when there is no screen. Image popovers fit the
 * picture to the screen, add chrome and apply minimums. A missing stored size is read from a
 * raster thumbnail's header. The summary counts user-perceived characters, words and lines. The
 * scroll proxy forwards wheel deltas to the text view that registered with it, and forgets it once
 * the view is destroyed.
 */
#include "Views/Card/CardPreviewPopover.h"
#include "Views/Card/PreviewScrollProxy.h"
#include "Views/Card/ScrollableTextView.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>

namespace corvantile::card_preview_popover_test {
namespace {

// Screen size passed to most cases, so widths such as 0.45 × 1440 come out as exact numbers.
const QSizeF kScreen(1440, 875);

ClipboardItem textOf(const QString& text) {
    ClipboardItem item;
    item.id = QStringLiteral("t");
    item.textContent = text;
    return item;
}

// An image item with no pixel data; only the optional thumbnail can supply a size.
ClipboardItem image(std::optional<qint64> width, std::optional<qint64> height,
                    std::optional<QByteArray> thumbnail = std::nullopt) {
    ClipboardItem item;
    item.id = QStringLiteral("i");
    item.contentType = ContentType::image;
    item.originalImageWidth = width;
    item.originalImageHeight = height;
    item.thumbnailData = std::move(thumbnail);
    return item;
}

// Encodes a solid picture, so the bytes carry a real PNG header with the given dimensions.
QByteArray png(int width, int height) {
    QImage picture(width, height, QImage::Format_ARGB32);
    picture.fill(Qt::blue);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    return bytes;
}

TEST(CardPreviewSizeTest, TextSizeFollowsCountsScriptAndScreen) {
    struct Case {
        QString text;
        std::optional<QSizeF> screen;
        QSizeF expected;
    };
    const QString latin300(300, QLatin1Char('a'));
    const QString cjk200(200, QChar(0x4E2D));
    // 290 Latin characters and one at U+2E80: 15 px each gives 13 lines.
    const QString mixed = QString(290, QLatin1Char('a')) + QChar(0x2E80);
    const QString hundredWithTwoBreaks =
        QString(49, QLatin1Char('a')) + "\n" + QString(49, QLatin1Char('b')) + "\n";
    // 79 Latin characters stay at width 280 and 80 move to 380. At 300 the width becomes 0.45 ×
    // 1440 = 648. Two breaks among 98 letters make 100 characters, which again gives 380. Heights
    // are 56 of chrome, 25 per line and 28 more, so 10 lines give 56 + 250 + 28 = 334.
    const Case cases[] = {
        {QString(79, QLatin1Char('a')), kScreen, {280, 300}},
        {QString(80, QLatin1Char('a')), kScreen, {380, 300}},
        {latin300, kScreen, {0.45 * 1440, 300}},
        {hundredWithTwoBreaks, kScreen, {380, 300}},
        {cjk200, kScreen, {380, 309}},
        {mixed, kScreen, {380, 56 + 25 * 13 + 28}},
        {QString(), kScreen, {280, 300}},
        // No screen: the fixed fallbacks.
        {latin300, std::nullopt, {288, 56 + 25 * 10 + 28}},
        {QString(40, QLatin1Char('\n')), std::nullopt, {280, 432}},
        // A very low screen wins over the minimum height.
        {QString(79, QLatin1Char('a')), QSizeF(1440, 400), {280, 240}},
    };
    for (const auto& c : cases) {
        // The text length is streamed, so a failing case can be told apart.
        EXPECT_EQ(CardPreviewPopover::textPopoverSize(textOf(c.text), c.screen), c.expected)
            << c.text.size();
    }
}

TEST(CardPreviewSizeTest, ImageSizeIsFittedToTheScreenWithChromeAndMinimums) {
    // 4000 × 3000 fits to 763 × 573: 763 × 0.75 = 572.25, and the height comes out at 573. The
    // popover then adds 28 in width and 84 in height, giving 791 × 657.
    EXPECT_EQ(CardPreviewPopover::fittedImageSize({4000, 3000}, kScreen), QSizeF(763, 573));
    EXPECT_EQ(CardPreviewPopover::popoverSize(image(4000, 3000), kScreen), QSizeF(791, 657));
    EXPECT_EQ(CardPreviewPopover::fittedImageSize({50, 20}, kScreen), QSizeF(172, 69));
    // 50 × 20 fits to 172 × 69. The popover width is 172 + 28 = 200, while 69 + 84 = 153 is raised
    // to the 160 minimum. An unknown size falls back to 380 × 300.
    EXPECT_EQ(CardPreviewPopover::popoverSize(image(50, 20), kScreen), QSizeF(200, 160));
    EXPECT_EQ(CardPreviewPopover::popoverSize(image(std::nullopt, std::nullopt), kScreen),
              QSizeF(380, 300));
    // A stored size below 1 counts as none; the thumbnail's header then tells.
    EXPECT_EQ(CardPreviewPopover::resolvedImageSize(image(0, 30, png(40, 30))), QSizeF(40, 30));
    EXPECT_EQ(CardPreviewPopover::resolvedImageSize(image(std::nullopt, 3, QByteArray("junk"))),
              std::nullopt);
    // A thumbnail that is a vector picture (stored before only raster ones
    // were kept) gives no size: it is never parsed.
    const QByteArray svg = QByteArrayLiteral(
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"40\" height=\"30\"></svg>");
    EXPECT_EQ(CardPreviewPopover::resolvedImageSize(image(std::nullopt, 3, svg)), std::nullopt);
    // Without a screen: at most 1172 × (872 − 56).
    EXPECT_EQ(CardPreviewPopover::fittedImageSize({10000, 1000}, std::nullopt), QSizeF(1172, 118));
}

TEST(CardPreviewSizeTest, SummaryCountsCharactersWordsAndLines) {
    // "a b\n\nc" has six characters: a, space, b, two line feeds and c. Its three words span three
    // lines, the blank one included. An empty text still counts one line.
    EXPECT_EQ(CardPreviewPopover::summaryText(textOf(QStringLiteral("a b\n\nc"))),
              QStringLiteral("6 个字符 · 3 单词 · 3 行"));
    EXPECT_EQ(CardPreviewPopover::summaryText(textOf(QString())),
              QStringLiteral("0 个字符 · 0 单词 · 1 行"));
    ClipboardItem picture = image(640, 480, std::nullopt);
    picture.originalImageByteCount = 2048;
    // An image's summary is its metadata label rather than any count.
    EXPECT_EQ(CardPreviewPopover::summaryText(picture), picture.metadataLabel());
}

TEST(PreviewScrollProxyTest, ScrollsWithinTheTextAndNothingWithoutAView) {
    PreviewScrollProxy empty;
    // A proxy with no view must accept a scroll without failing.
    empty.scroll(-500);  // nothing registered: nothing happens

    PreviewScrollProxy proxy;
    QStringList lines;
    for (int i = 0; i < 200; ++i) lines << QStringLiteral("line %1").arg(i);
    ScrollableTextView view(lines.join('\n'), proxy);
    view.resize(300, 200);
    view.show();
    QCoreApplication::processEvents();
    // Constructing the text view registers it with the proxy; the maximum must be positive for the
    // scroll checks to mean anything.
    ASSERT_EQ(proxy.scrollView(), &view);
    ASSERT_GT(view.maximumScroll(), 0);

    proxy.scroll(120);  // towards the start, already there
    EXPECT_EQ(view.scrollPosition(), 0);
    proxy.scroll(-60);
    EXPECT_GT(view.scrollPosition(), 0);
    // Oversized deltas in either direction are clamped to the scroll range.
    proxy.scroll(-1'000'000);
    EXPECT_EQ(view.scrollPosition(), view.maximumScroll());
    proxy.scroll(1'000'000);
    EXPECT_EQ(view.scrollPosition(), 0);
}

TEST(CardPreviewSizeTest, CharactersAreUserPerceivedOnesAlsoInLongPlainTexts) {
    struct Case {
        QString text;
        qsizetype characters;
    };
    // Combining marks join their base character, CR LF counts as one, and an emoji outside the
    // basic plane is one character. The 100000-letter case checks that a long text is counted the
    // same way: 100000 + 1 = 100001.
    const Case cases[] = {
        {QStringLiteral("e\u0301"), 1},
        {QStringLiteral("a\r\nb"), 3},
        {QStringLiteral("中文"), 2},
        {QStringLiteral("か\u3099"), 1},
        {QStringLiteral("\U0001F600x"), 2},
        {QString(100000, QLatin1Char('a')) + QStringLiteral("e\u0301"), 100001},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(CardPreviewPopover::summaryText(textOf(c.text))
                        .startsWith(QString::number(c.characters) + QStringLiteral(" 个字符")))
            << c.characters;
    }
}

TEST(ScrollableTextViewTest, LongLinesShowInPiecesButCopyAsTheyStand) {
    PreviewScrollProxy proxy;
    const QString text = QStringLiteral("word ").repeated(1000) + QStringLiteral("\nend");
    ScrollableTextView view(text, proxy);
    // A 5000-character line is split into several display blocks, yet text() and a full copy
    // return the original with its single line feed.
    EXPECT_GT(view.document()->blockCount(), 2);
    EXPECT_EQ(view.text(), text);
    view.selectAll();
    view.copy();
    const QString copied = QGuiApplication::clipboard()->text();
    EXPECT_EQ(copied.size(), text.size());
    EXPECT_EQ(copied.count(QLatin1Char('\n')), 1);
    EXPECT_TRUE(copied == text);
}

TEST(PreviewScrollProxyTest, TheHandleEmptiesWhenTheTextViewGoes) {
    PreviewScrollProxy proxy;
    {
        ScrollableTextView view(QStringLiteral("x"), proxy);
        EXPECT_EQ(proxy.scrollView(), &view);
    }
    // Destroying the view clears the proxy's handle, so the later scroll reaches nothing.
    EXPECT_EQ(proxy.scrollView(), nullptr);
    proxy.scroll(-10);
}

}  // namespace
}  // namespace corvantile::card_preview_popover_test
