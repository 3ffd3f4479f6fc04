// Crafted pictures through the one reader of pictures from outside: each is
// refused, or decoded within what the reader says the read allocates (itself
// within the reader's budget), and every read ends. A read that would hang
// fails the test instead of hanging it: it runs on a thread of its own, and
// the test waits for it a bounded time.
#include "Platform/BoundedImageReader.h"

#include "Models/DeclaredPictures.h"
#include "Models/PictureFacts.h"
#include "Models/ThumbnailBounds.h"
#include "support/HeldMemory.h"
#include "support/HostilePictures.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <QImage>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>

namespace corvantile::bounded_image_reader_test {
namespace {

using namespace std::chrono_literals;
namespace hostile = test::hostile;

// What a read on its own thread found.
struct Report {
    bool readable = false;
    QSize shown;
    // What the reader says the read allocates.
    qint64 statedBytes = 0;
    std::optional<QImage> image;
};

struct Outcome {
    bool ended = false;
    Report report;
    // How far what the process held rose at its highest while the read ran.
    std::optional<qint64> peakGrowth;
};

// Runs `read` on a thread of its own and waits for it at most `limit`. A
// read that does not end is left to itself (the test lets go of what it
// waits on afterwards) and reported as such.
Outcome readOnItsOwnThread(std::function<Report()> read, std::chrono::milliseconds limit = 20s) {
    auto task = std::make_shared<std::packaged_task<Report()>>(std::move(read));
    std::future<Report> result = task->get_future();
    Outcome outcome;
    outcome.peakGrowth = test::peakHeldGrowthDuring([&] {
        std::thread([task] { (*task)(); }).detach();
        outcome.ended = result.wait_for(limit) == std::future_status::ready;
    });
    if (outcome.ended) outcome.report = result.get();
    return outcome;
}

enum class Read { whole, thumbnail };

Report readingOf(const QByteArray& bytes, Read read) {
    BoundedImageReader reader(bytes);
    Report report{reader.isReadable(), reader.shownSize(), 0, std::nullopt};
    if (read == Read::whole) {
        report.statedBytes = reader.wholeReadBytes();
        report.image = reader.read();
    } else {
        const std::optional<QSize> thumbnail =
            BoundedImageReader::fittingSize(reader.shownSize(), ThumbnailBounds::maxEdge);
        if (thumbnail) report.statedBytes = reader.scaledReadBytes(*thumbnail);
        report.image = reader.readFitting(ThumbnailBounds::maxEdge);
    }
    return report;
}

// What the process may grow by beyond what a read allocates: the decoder's
// own small buffers and the allocator's.
constexpr qint64 slackBytes = qint64(48) << 20;

// The measure the budgets below are checked with: it counts what a step holds
// at once, not what it held and let go (which a sanitizer's allocator keeps
// aside for a while), and nothing that was held before the step began.
TEST(HeldMemoryTest, CountsWhatAStepHoldsAtOnceNotWhatItFreed) {
    constexpr qint64 mib = qint64(1) << 20;
    const QByteArray before(32 * mib, 'b');
    const std::optional<qint64> freedAgain = test::peakHeldGrowthDuring([] {
        for (int i = 0; i < 16; ++i) {
            QByteArray block(32 * mib, char('a' + i));
            ASSERT_EQ(block.at(block.size() - 1), char('a' + i));
        }
    });
    QByteArray kept;
    const std::optional<qint64> held = test::peakHeldGrowthDuring([&] {
        QByteArray block(96 * mib, 'h');
        kept = block;
    });
    if (!freedAgain || !held) GTEST_SKIP() << "this system cannot measure the peak";
    // 16 blocks of 32 MiB, one at a time. (The resident figure may lose a
    // few pages the system took back meanwhile.)
    EXPECT_GE(*freedAgain, 24 * mib);
    EXPECT_LT(*freedAgain, 96 * mib);
    EXPECT_GE(*held, 88 * mib);
    EXPECT_LT(*held, 96 * mib + slackBytes);
    EXPECT_EQ(before.at(0), 'b');
}

class BoundedImageReaderHostileTest : public ::testing::Test {
protected:
    QString path(const QString& name) const { return files.filePath(name); }

    test::TempDir files;
};

TEST_F(BoundedImageReaderHostileTest, EveryCraftedPictureIsRefusedOrReadWithinItsBudget) {
    // A picture of this computer that a vector picture would draw.
    QImage secret(32, 32, QImage::Format_RGB32);
    secret.fill(QColor(1, 2, 250));
    ASSERT_TRUE(secret.save(path("secret.png")));
    hostile::Fifo fifo(path("pipe.png"));
    ASSERT_TRUE(fifo.made());

    struct Case {
        const char* what;
        std::function<QByteArray()> bytes;  // made when the case runs
        bool headerReads;
        std::optional<QSize> whole;      // what read() gives; nothing: refused
        std::optional<QSize> thumbnail;  // what readFitting(300) gives
        // The most the process may grow by, whatever the read is said to cost.
        std::optional<qint64> mostGrowth = std::nullopt;
    };
    using declared_pictures::encodedPicture;
    using declared_pictures::pngDeclaring;
    const QSize small(64, 48);
    const QSize smallThumbnail = small;
    const QSize thumbnail(300, 300);
    QImage picture(64, 48, QImage::Format_ARGB32);
    picture.fill(QColor(200, 40, 90, 180));
    // 24 text chunks of 8 MB each inflate to 192 MB (Qt's copies of them to
    // 927 MiB); a read may grow by a tenth of that.
    constexpr int textChunks = 24;
    constexpr qint64 textBytes = 8000000 - 1024;
    constexpr qint64 mib = qint64(1) << 20;
    const std::vector<Case> cases{
        {"an SVG drawing a local picture", [&] { return hostile::svgDrawing(path("secret.png")); },
         false, std::nullopt, std::nullopt},
        {"an SVG drawing a pipe", [&] { return hostile::svgDrawing(fifo.path()); }, false,
         std::nullopt, std::nullopt},
        {"a GIF of one pixel on a 5790 x 5790 screen",
         [] { return hostile::gifOnScreen(5790, 5790); }, true, QSize(5790, 5790), QSize(300, 300)},
        // The decoder keeps a copy of the 100 MB screen under the frame.
        {"a GIF on a 5000 x 5000 screen whose frame is undone after it is shown",
         [] { return hostile::gifOnScreen(5000, 5000, true); }, true, QSize(5000, 5000),
         QSize(300, 300)},
        // Read as the size it decodes to, not the larger one Qt's header
        // read tells.
        {"a GIF whose frame lies beyond its screen",
         [] { return hostile::gifWithFrameBeyondItsScreen(); }, true, QSize(64, 2096),
         QSize(9, 300)},
        {"a GIF of one pixel on a 16384 x 16384 screen",
         [] { return hostile::gifOnScreen(16384, 16384); }, true, std::nullopt, std::nullopt},
        {"a progressive JPEG declaring 16384 x 16384",
         [] { return hostile::jpegDeclaring(16384, 16384, true); }, true, std::nullopt,
         std::nullopt},
        // Decoded at an eighth of its size for its thumbnail; its pixels are
        // what the decoder makes of missing data.
        {"a baseline JPEG declaring 16384 x 16384",
         [] { return hostile::jpegDeclaring(16384, 16384, false); }, true, std::nullopt,
         QSize(300, 300)},
        {"a PNG header declaring 100000 x 100000", [] { return pngDeclaring(100000, 100000); },
         false, std::nullopt, std::nullopt},
        {"a PNG header declaring 16384 x 16384 without pixels",
         [] { return pngDeclaring(16384, 16384); }, true, std::nullopt, std::nullopt},
        {"a real PNG", [] { return encodedPicture(64, 48, "PNG"); }, true, small, smallThumbnail},
        {"a real JPEG", [] { return encodedPicture(64, 48, "JPEG"); }, true, small, smallThumbnail},
        {"a real progressive JPEG", [] { return hostile::jpegDeclaring(64, 64, true); }, true,
         QSize(64, 64), QSize(64, 64)},
        {"a GIF of 64 x 48", [] { return hostile::gifOnScreen(64, 48); }, true, small,
         smallThumbnail},
        {"a real BMP", [] { return encodedPicture(64, 48, "BMP"); }, true, small, smallThumbnail},
        {"a real TIFF", [] { return encodedPicture(64, 48, "TIFF"); }, true, small, smallThumbnail},
        {"a real WebP", [] { return encodedPicture(64, 48, "WEBP"); }, true, small, smallThumbnail},
        // The decoder never sees the text: 180 KB of file, one pixel.
        {"a PNG of one pixel with 24 text chunks inflating to 8 MB each",
         [] { return hostile::pngWithInflatingTexts(textChunks, textBytes); }, true, QSize(1, 1),
         QSize(1, 1), textChunks * textBytes / 10},
        // Its colour profile is kept: inflated by the decoder, copied by Qt.
        {"a PNG whose colour profile inflates to 8 MB",
         [&] { return hostile::pngWithInflatingProfile(picture, 7999000); }, true, small,
         smallThumbnail},
        // The decoder reads the tile whole beside the picture: 257 MiB in
        // all, more than the budget.
        {"a TIFF of 5792 x 5792 stored as one tile",
         [] { return hostile::tiffInOneTile(5792, 5792); }, true, std::nullopt, std::nullopt},
        {"a TIFF of 4992 x 4992 stored as one tile",
         [] { return hostile::tiffInOneTile(4992, 4992); }, true, QSize(4992, 4992), thumbnail},
        // The decoder copies the whole file.
        {"a lossless WebP of 64 MiB", [] { return hostile::losslessWebpWithExtra(512, 64 * mib); },
         true, QSize(512, 512), thumbnail},
        // 56 MiB of segments the decoder keeps and Qt copies again.
        {"a JPEG of 900 colour profile segments of 64 KB",
         [] { return hostile::jpegWithSegments(0xE2, 900, 65531); }, true, QSize(64, 64),
         QSize(64, 64)},
        // Kept, then copied as text twice over: more than the budget.
        {"a JPEG of 900 comments of 64 KB",
         [] { return hostile::jpegWithSegments(0xFE, 900, 65531); }, false, std::nullopt,
         std::nullopt},
        // The decoder's time grows with the square of their count.
        {"a JPEG of 5000 empty comments", [] { return hostile::jpegWithSegments(0xFE, 5000, 0); },
         false, std::nullopt, std::nullopt},
        {"a BMP stored top-down", [&] { return hostile::bmpTopDown(picture); }, true, small,
         smallThumbnail},
        // Formats Qt reads that the program does not keep.
        {"a PPM", [] { return encodedPicture(64, 48, "PPM"); }, false, std::nullopt, std::nullopt},
        {"an XPM", [] { return encodedPicture(64, 48, "XPM"); }, false, std::nullopt, std::nullopt},
        {"an icon", [] { return encodedPicture(64, 48, "ICO"); }, false, std::nullopt,
         std::nullopt},
    };
    const qint64 budget = BoundedImageReader::decodeBudget();
    for (const Case& c : cases) {
        const QByteArray bytes = c.bytes();
        for (const Read read : {Read::whole, Read::thumbnail}) {
            SCOPED_TRACE(testing::Message()
                         << c.what << (read == Read::whole ? ", whole" : ", thumbnail"));
            const Outcome outcome =
                readOnItsOwnThread([bytes, read] { return readingOf(bytes, read); });
            // A case that fails goes on to the next, so one run shows them all.
            EXPECT_TRUE(outcome.ended) << "the read did not end";
            if (!outcome.ended) continue;
            const Report& report = outcome.report;
            EXPECT_EQ(report.readable, c.headerReads);
            const std::optional<QSize>& expected = read == Read::whole ? c.whole : c.thumbnail;
            EXPECT_EQ(report.image.has_value(), expected.has_value());
            qint64 allowed = slackBytes;
            if (report.image) {
                EXPECT_EQ(report.image->size(), expected.value_or(QSize()));
                // A whole read gives the size the reader judged it by.
                if (read == Read::whole) {
                    EXPECT_EQ(report.image->size(), report.shown);
                }
                EXPECT_LE(report.statedBytes, budget);
                EXPECT_GE(report.statedBytes, report.image->sizeInBytes());
                allowed += report.statedBytes + report.statedBytes / 4;
                // No text of the file reaches the picture, nor the thumbnail
                // made of it, which is stored and sent.
                EXPECT_EQ(report.image->textKeys(), QStringList());
                if (read == Read::thumbnail) {
                    const std::optional<QByteArray> png = PictureFacts::thumbnailPng(*report.image);
                    ASSERT_TRUE(png);
                    for (const QByteArray& type : hostile::pngChunkTypes(*png)) {
                        EXPECT_TRUE(type != "tEXt" && type != "zTXt" && type != "iTXt")
                            << type.constData();
                    }
                }
            }
            if (c.mostGrowth) allowed = std::min(allowed, *c.mostGrowth);
            if (outcome.peakGrowth) {
                EXPECT_LE(*outcome.peakGrowth, allowed)
                    << "stated " << report.statedBytes << " bytes";
            }
        }
    }
    // Nothing of this computer's picture reached a decoded picture: every
    // SVG case was refused above.
}

// A thumbnail that arrives from elsewhere is kept only when its header (read
// as the decoder reads it) declares a thumbnail's size: a GIF's first frame
// does not speak for the screen it is decoded on, and a vector picture is no
// thumbnail at all.
TEST(ThumbnailBoundsTest, APulledThumbnailIsJudgedByWhatItDecodesTo) {
    struct Case {
        const char* what;
        QByteArray bytes;
        bool held;
    };
    const Case cases[] = {
        {"a real thumbnail", declared_pictures::encodedPicture(300, 200, "PNG"), true},
        {"a GIF of one pixel on a 5790 x 5790 screen", hostile::gifOnScreen(5790, 5790), false},
        {"a GIF on a screen of a thumbnail's size", hostile::gifOnScreen(300, 300), true},
        {"an SVG of 10 x 10",
         "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\"/>", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ThumbnailBounds::holds(c.bytes), c.held) << c.what;
    }
}

// A BMP whose rows are stored from the top down (its header gives a negative
// height, as many programs write it) reads as the size it shows, upright,
// with the pixels Qt's own decoder gives; as a captured or imported picture
// too.
TEST(BoundedImageReaderFormatTest, ATopDownBmpReadsUpright) {
    QImage picture(5, 3, QImage::Format_RGB32);
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) picture.setPixel(x, y, qRgb(40 * x, 90 * y, 7));
    }
    const QByteArray bytes = hostile::bmpTopDown(picture);
    BoundedImageReader reader(bytes);
    EXPECT_EQ(reader.shownSize(), QSize(5, 3));
    const std::optional<QImage> image = reader.read();
    ASSERT_TRUE(image);
    EXPECT_EQ(image->convertToFormat(QImage::Format_RGB32), picture);
    EXPECT_EQ(*image, QImage::fromData(bytes, "BMP"));
    EXPECT_EQ(reader.readFitting(2).value_or(QImage()).size(), QSize(2, 1));
    const PictureFacts facts = PictureFacts::of(bytes, ThumbnailBounds::maxEdge);
    EXPECT_TRUE(facts.decoded);
    EXPECT_EQ(facts.pixelSize, (std::pair<qint64, qint64>(5, 3)));
    EXPECT_EQ(facts.fingerprint, PictureFacts::fingerprintOfPixels(picture));
}

// The signature names the format; nothing else does.
TEST(BoundedImageReaderFormatTest, TheSignatureNamesTheFormat) {
    struct Case {
        QByteArray bytes;
        QByteArray format;
    };
    const Case cases[] = {
        {QByteArray("\x89PNG\r\n\x1a\n", 8), "png"},
        {QByteArray("\xFF\xD8\xFF\xE0", 4), "jpeg"},
        {"GIF87a", "gif"},
        {"GIF89a", "gif"},
        {"BM", "bmp"},
        {QByteArray("II*\0", 4), "tiff"},
        {QByteArray("MM\0*", 4), "tiff"},
        {QByteArray("RIFF\x10\0\0\0WEBPVP8 ", 16), "webp"},
        {QByteArray("RIFF\x10\0\0\0WAVE", 12), ""},
        {QByteArray("\x89PNG", 4), ""},
        {"<svg xmlns=\"http://www.w3.org/2000/svg\"/>", ""},
        {"<?xml version=\"1.0\"?><svg/>", ""},
        {"P6 64 48 255", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(BoundedImageReader::formatOf(c.bytes), c.format) << c.bytes.toHex().constData();
    }
}

}  // namespace
}  // namespace corvantile::bounded_image_reader_test
