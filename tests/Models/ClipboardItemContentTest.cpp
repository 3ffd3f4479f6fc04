#include "Models/ClipboardItem.h"

#include "Models/DeclaredPictures.h"
#include "Models/PictureFacts.h"
#include "Platform/BoundedImageReader.h"
#include "support/HostilePictures.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QColorSpace>
#include <QCryptographicHash>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QMessageAuthenticationCode>
#include <QPainter>
#include <QTemporaryFile>

using namespace corvantile;

namespace {

QImage picture(int width, int height) {
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.fillRect(0, 0, width / 2 + 1, height / 2 + 1, QColor(200, 30, 40));
    painter.fillRect(width / 3, height / 3, width / 3 + 1, height / 3 + 1,
                     QColor(20, 160, 90, 128));
    return image;
}

QByteArray encoded(const QImage& image, const char* format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(image.save(&buffer, format)) << format;
    return bytes;
}

QString hexSha256(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

}  // namespace

namespace {

// Key material as the data key would give it; records never look a key up.
QByteArray keyMaterial(char seed) {
    QByteArray bytes(32, '\0');
    for (int i = 0; i < bytes.size(); ++i) bytes[i] = char(seed + i * 7);
    return bytes;
}

DuplicateKeyHasher hasherOf(const QByteArray& material) {
    return {reinterpret_cast<const unsigned char*>(material.constData()), size_t(material.size())};
}

}  // namespace

class ClipboardItemContentTest : public ::testing::Test {
protected:
    const QByteArray material = keyMaterial(3);
    const DuplicateKeyHasher hasher = hasherOf(material);
};

TEST_F(ClipboardItemContentTest, TextKeyIsAKeyedHashNeverTheText) {
    const QString text = QStringLiteral("Geheimnis 机密 abc");
    const QString dupKey =
        ClipboardItem::computeDuplicateKey(ContentType::text, text, std::nullopt, hasher);
    // "text:" + HMAC-SHA256(HMAC-SHA256(dataKey, label), utf8) in lowercase hex.
    const QByteArray subkey = QMessageAuthenticationCode::hash(
        "corvantile.duplicate-key.v1", material, QCryptographicHash::Sha256);
    const QByteArray mac =
        QMessageAuthenticationCode::hash(text.toUtf8(), subkey, QCryptographicHash::Sha256);
    EXPECT_EQ(dupKey, QStringLiteral("text:") + QString::fromLatin1(mac.toHex()));
    EXPECT_FALSE(dupKey.contains(QStringLiteral("abc")));
    // A copy of the hasher keys alike.
    const DuplicateKeyHasher copy = hasher;
    EXPECT_EQ(ClipboardItem::computeDuplicateKey(ContentType::text, text, std::nullopt, copy),
              dupKey);
}

TEST_F(ClipboardItemContentTest, TextKeysTellApartEveryDifference) {
    const auto dupKey = [&](const QString& text) {
        return ClipboardItem::computeDuplicateKey(ContentType::text, text, std::nullopt, hasher);
    };
    const QString base = dupKey(QStringLiteral("abc"));
    EXPECT_EQ(dupKey(QStringLiteral("abc")), base);
    for (const QString& variant : {QStringLiteral(" abc"), QStringLiteral("abc\n"),
                                   QStringLiteral("ABC"), QStringLiteral("ab\u0063\u0301")}) {
        EXPECT_NE(dupKey(variant), base) << variant.toStdString();
    }
    // Another device key gives other keys.
    EXPECT_NE(ClipboardItem::computeDuplicateKey(ContentType::text, QStringLiteral("abc"),
                                                 std::nullopt, hasherOf(keyMaterial(4))),
              base);
}

TEST_F(ClipboardItemContentTest, EmptyContentGivesNoKey) {
    EXPECT_EQ(
        ClipboardItem::computeDuplicateKey(ContentType::text, std::nullopt, std::nullopt, hasher),
        QString());
    EXPECT_EQ(
        ClipboardItem::computeDuplicateKey(ContentType::text, QString(), QByteArray("x"), hasher),
        QString());
    EXPECT_EQ(ClipboardItem::computeDuplicateKey(ContentType::image, QStringLiteral("abc"),
                                                 std::nullopt, hasher),
              QString());
}

TEST_F(ClipboardItemContentTest, AHasherWithoutKeyGivesATextNoKey) {
    EXPECT_EQ(ClipboardItem::computeDuplicateKey(ContentType::text, QStringLiteral("abc"),
                                                 std::nullopt, DuplicateKeyHasher()),
              QString());
}

TEST_F(ClipboardItemContentTest, ImageKeysRestOnTheDecodedPicture) {
    // Bytes that are no image (and zero bytes) hash as they are.
    EXPECT_EQ(
        ClipboardItem::computeDuplicateKey(ContentType::image, std::nullopt, QByteArray(), {}),
        QStringLiteral("image:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
    const QByteArray junk("not an image at all");
    EXPECT_EQ(ClipboardItem::computeDuplicateKey(ContentType::image, std::nullopt, junk, {}),
              QStringLiteral("image:") + hexSha256(junk));
    // The same picture as PNG and as TIFF (or BMP) gives one key; the text plays no part.
    const QImage image = picture(64, 48);
    const QString pngKey = ClipboardItem::computeDuplicateKey(
        ContentType::image, QStringLiteral("x"), encoded(image, "PNG"), hasher);
    EXPECT_EQ(pngKey.size(), 6 + 64);
    const char* other = QImageReader::supportedImageFormats().contains("tiff") ? "TIFF" : "BMP";
    EXPECT_EQ(ClipboardItem::computeDuplicateKey(ContentType::image, std::nullopt,
                                                 encoded(image, other), {}),
              pngKey)
        << other;
    // Metadata carried by the file (a comment, a resolution) plays no part.
    QImage annotated = image;
    annotated.setText(QStringLiteral("Comment"), QStringLiteral("copied from a browser"));
    annotated.setDotsPerMeterX(5000);
    EXPECT_EQ(ClipboardItem::computeDuplicateKey(ContentType::image, std::nullopt,
                                                 encoded(annotated, "PNG"), {}),
              pngKey);
    EXPECT_NE(ClipboardItem::computeDuplicateKey(ContentType::image, std::nullopt,
                                                 encoded(picture(64, 47), "PNG"), {}),
              pngKey);
}

TEST_F(ClipboardItemContentTest, FingerprintIsAlways64LowercaseHexDigits) {
    for (const QByteArray& bytes :
         {QByteArray(), QByteArray("xyz"), encoded(picture(5, 5), "PNG")}) {
        const QString fingerprint = ClipboardItem::stableImageFingerprint(bytes);
        ASSERT_EQ(fingerprint.size(), 64);
        for (QChar c : fingerprint) EXPECT_TRUE(c.isDigit() || (c >= u'a' && c <= u'f'));
    }
}

TEST(ClipboardItemThumbnailTest, ScalesDownToTheLongestEdgeAndNeverUp) {
    struct Case {
        QSize source;
        std::optional<QSize> expected;
    };
    const Case cases[] = {
        {{1200, 600}, QSize(300, 150)}, {{600, 1200}, QSize(150, 300)}, {{100, 50}, QSize(100, 50)},
        {{301, 301}, QSize(300, 300)},  {{1000, 1}, std::nullopt},  // the height rounds to 0
        {{1000, 2}, QSize(300, 1)},                                 // 0.6 rounds up
    };
    for (const Case& c : cases) {
        const std::optional<QByteArray> thumbnail = ClipboardItem::generateThumbnail(
            encoded(picture(c.source.width(), c.source.height()), "BMP"), 300);
        ASSERT_EQ(thumbnail.has_value(), c.expected.has_value())
            << c.source.width() << "x" << c.source.height();
        if (!thumbnail) continue;
        const QImage decoded = QImage::fromData(*thumbnail, "PNG");
        EXPECT_EQ(decoded.size(), *c.expected);
    }
}

TEST(ClipboardItemThumbnailTest, IsANonInterlacedRgbaPng) {
    const std::optional<QByteArray> png =
        ClipboardItem::generateThumbnail(encoded(picture(1200, 600), "JPEG"), 300);
    ASSERT_TRUE(png);
    ASSERT_GT(png->size(), 29);
    EXPECT_TRUE(png->startsWith("\x89PNG\r\n\x1a\n"));
    // IHDR: bit depth 8, colour type 6 (RGBA), interlace 0.
    EXPECT_EQ(png->at(24), 8);
    EXPECT_EQ(png->at(25), 6);
    EXPECT_EQ(png->at(28), 0);
}

TEST(ClipboardItemThumbnailTest, UndecodableBytesGiveNoSizeAndNoThumbnail) {
    const QByteArray truncatedPng = encoded(picture(50, 50), "PNG").left(40);
    for (const QByteArray& bytes : {QByteArray(), QByteArray("hello"), QByteArray(4096, '\xff')}) {
        EXPECT_FALSE(ClipboardItem::generateThumbnail(bytes, 300));
        EXPECT_FALSE(ClipboardItem::pixelSize(bytes));
    }
    // A picture cut short after its header: the size is known, the pixels are not.
    EXPECT_FALSE(ClipboardItem::generateThumbnail(truncatedPng, 300));
}

TEST(ClipboardItemThumbnailTest, PixelSizeReadsTheImage) {
    EXPECT_EQ(ClipboardItem::pixelSize(encoded(picture(800, 600), "PNG")),
              (std::pair<qint64, qint64>(800, 600)));
    EXPECT_EQ(ClipboardItem::pixelSize(encoded(picture(3, 7), "BMP")),
              (std::pair<qint64, qint64>(3, 7)));
}

// Every derived value reads the picture's header first: a picture declaring
// more pixels than the budget gives no size and no thumbnail, and its key
// rests on its bytes, however few they are.
TEST(ClipboardItemThumbnailTest, APictureDeclaringMoreThanThePixelBudgetIsNotRead) {
    using declared_pictures::pngDeclaring;
    for (const QByteArray& forged : {pngDeclaring(16384, 16385), pngDeclaring(100000, 100000)}) {
        EXPECT_FALSE(ClipboardItem::pixelSize(forged));
        EXPECT_FALSE(ClipboardItem::generateThumbnail(forged, 300));
        EXPECT_EQ(ClipboardItem::stableImageFingerprint(forged), hexSha256(forged));
    }
    // Up to the budget the size is read; these bytes hold no pixels.
    const QByteArray largest = pngDeclaring(16384, 16384);
    EXPECT_EQ(ClipboardItem::pixelSize(largest), (std::pair<qint64, qint64>(16384, 16384)));
    EXPECT_FALSE(ClipboardItem::generateThumbnail(largest, 300));
}

// --- Reading pictures within bounds (Platform/BoundedImageReader) and the facts of
// one decode (Models/PictureFacts) ---

namespace {

// Lowers what Qt lets one decoded picture take, for one test.
class ScopedImageAllocationLimit {
public:
    explicit ScopedImageAllocationLimit(int megabytes) : m_before(QImageReader::allocationLimit()) {
        QImageReader::setAllocationLimit(megabytes);
    }
    ~ScopedImageAllocationLimit() { QImageReader::setAllocationLimit(m_before); }

private:
    int m_before;
};

QByteArray jpegTurnedQuarter(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "JPEG");
    writer.setTransformation(QImageIOHandler::TransformationRotate90);
    EXPECT_TRUE(writer.write(image));
    return bytes;
}

}  // namespace

TEST(BoundedImageReaderTest, ReadsAPictureWhoseHeaderDeclaresASizeWithinTheBudget) {
    for (const char* format : {"PNG", "JPEG", "BMP", "TIFF", "WEBP"}) {
        SCOPED_TRACE(format);
        BoundedImageReader reader(declared_pictures::encodedPicture(64, 48, format));
        ASSERT_TRUE(reader.isReadable());
        EXPECT_EQ(reader.shownSize(), QSize(64, 48));
        EXPECT_TRUE(reader.fitsWhole());
        const std::optional<QImage> image = reader.read();
        ASSERT_TRUE(image);
        EXPECT_EQ(image->size(), QSize(64, 48));
        // Each read starts over.
        EXPECT_TRUE(reader.read());
    }
}

// A picture is refused on what its header says, before any pixel: no size,
// an empty one, or more pixels than the budget.
TEST(BoundedImageReaderTest, RefusesPicturesDeclaringNoSizeOrMoreThanTheBudget) {
    struct Case {
        const char* what;
        QByteArray bytes;
        bool readable;
    };
    const Case cases[] = {
        {"no bytes", QByteArray(), false},
        {"no picture", QByteArray("just some words"), false},
        {"a header cut short", declared_pictures::encodedPicture(10, 10, "PNG").left(20), false},
        {"the whole budget", declared_pictures::pngDeclaring(16384, 16384), true},
        {"one row more", declared_pictures::pngDeclaring(16384, 16385), false},
        {"a long thin one", declared_pictures::pngDeclaring(1000000, 300), false},
        {"a million a side", declared_pictures::pngDeclaring(1000000, 1000000), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BoundedImageReader reader(c.bytes);
        EXPECT_EQ(reader.isReadable(), c.readable);
        EXPECT_EQ(reader.shownSize().isValid(), c.readable);
        if (!c.readable) {
            EXPECT_FALSE(reader.read());
            EXPECT_FALSE(reader.readFitting(300));
            EXPECT_FALSE(reader.readScaled(QSize(10, 10)));
        }
    }
    // Within the budget but holding no pixels: the size reads, nothing decodes.
    BoundedImageReader empty(declared_pictures::pngDeclaring(16384, 16384));
    EXPECT_EQ(empty.shownSize(), QSize(16384, 16384));
    EXPECT_FALSE(empty.fitsWhole()) << "1 GiB of pixels is more than Qt lets one picture take";
    EXPECT_FALSE(empty.read());
    EXPECT_FALSE(empty.readFitting(300));
}

// A thumbnail never passes through the whole picture: with Qt's allowance
// for one picture lowered below the whole one, the picture no longer decodes
// whole, and its thumbnail still does.
TEST(BoundedImageReaderTest, AThumbnailIsDecodedStraightToItsSize) {
    for (const char* format : {"PNG", "JPEG"}) {
        SCOPED_TRACE(format);
        const QByteArray bytes = declared_pictures::encodedPicture(2000, 1000, format);
        const ScopedImageAllocationLimit limit(1);  // 2000 × 1000 × 4 bytes is 7.6 MiB
        BoundedImageReader reader(bytes);
        ASSERT_TRUE(reader.isReadable());
        EXPECT_FALSE(reader.fitsWhole());
        EXPECT_FALSE(reader.read());
        const std::optional<QImage> thumbnail = reader.readFitting(300);
        ASSERT_TRUE(thumbnail);
        EXPECT_EQ(thumbnail->size(), QSize(300, 150));
        EXPECT_NEAR(thumbnail->pixelColor(150, 75).blue(), 200, 3);
    }
}

// "Whole" means what Qt lets one decoded picture take: exactly its
// allowance fits, a byte more does not (then only a scaled read is tried).
TEST(BoundedImageReaderTest, APictureFitsWholeUpToQtsAllowance) {
    const QByteArray exact = declared_pictures::encodedPicture(512, 512, "PNG");  // 1 MiB
    const QByteArray over = declared_pictures::encodedPicture(600, 437, "PNG");   // a bit more
    const ScopedImageAllocationLimit limit(1);
    BoundedImageReader fits(exact);
    EXPECT_TRUE(fits.fitsWhole());
    EXPECT_TRUE(fits.read());
    BoundedImageReader tooLarge(over);
    EXPECT_FALSE(tooLarge.fitsWhole());
    EXPECT_FALSE(tooLarge.read());
    EXPECT_TRUE(tooLarge.readFitting(300));
}

TEST(BoundedImageReaderTest, SizesAreThoseOfThePictureAsShown) {
    const QByteArray bytes = jpegTurnedQuarter(40, 20);
    BoundedImageReader reader(bytes);
    EXPECT_EQ(reader.shownSize(), QSize(20, 40));
    const std::optional<QImage> whole = reader.read();
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->size(), QSize(20, 40));
    const std::optional<QImage> small = reader.readFitting(10);
    ASSERT_TRUE(small);
    EXPECT_EQ(small->size(), QSize(5, 10));
}

TEST(BoundedImageReaderTest, FittingSizeShrinksToTheBoxAndNeverEnlarges) {
    struct Case {
        QSize size;
        std::optional<QSize> fitted;
    };
    const Case cases[] = {
        {{1200, 600}, QSize(300, 150)}, {{600, 1200}, QSize(150, 300)}, {{100, 50}, QSize(100, 50)},
        {{301, 301}, QSize(300, 300)},  {{1000, 1}, std::nullopt},      {{1000, 2}, QSize(300, 1)},
        {{0, 10}, std::nullopt},        {{-5, 10}, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(BoundedImageReader::fittingSize(c.size, 300), c.fitted)
            << c.size.width() << "x" << c.size.height();
    }
}

// Over a device, reading starts where the device stood, and every decode
// starts there again.
TEST(BoundedImageReaderTest, ReadsFromADeviceAtItsPosition) {
    QTemporaryFile file;
    ASSERT_TRUE(file.open());
    file.write("prefix");
    file.write(declared_pictures::encodedPicture(30, 20, "PNG"));
    ASSERT_TRUE(file.seek(6));
    BoundedImageReader reader(&file);
    EXPECT_EQ(reader.shownSize(), QSize(30, 20));
    ASSERT_TRUE(reader.read());
    const std::optional<QImage> again = reader.readFitting(10);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->size(), QSize(10, 7));
}

namespace {

QByteArray turnedJpeg() {
    QImage image(120, 60, QImage::Format_RGB32);
    image.fill(Qt::darkMagenta);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "JPEG");
    writer.setTransformation(QImageIOHandler::TransformationRotate90);
    writer.write(image);
    return bytes;
}

std::optional<QSize> thumbnailSizeOf(const std::optional<QByteArray>& png) {
    if (!png) return std::nullopt;
    return QImage::fromData(*png, "PNG").size();
}

}  // namespace

// The capture and the import take the thumbnail, the size and the key's
// fingerprint from one decode; each is what the item's own function gives for
// the same bytes (the thumbnail's pixels may be scaled another way).
TEST(PictureFactsTest, OneDecodeGivesWhatEachOfTheItemsFunctionsGives) {
    struct Case {
        const char* what;
        QByteArray bytes;
        bool decoded;
    };
    const Case cases[] = {
        {"a PNG", declared_pictures::encodedPicture(1200, 600, "PNG"), true},
        {"a JPEG", declared_pictures::encodedPicture(640, 480, "JPEG"), true},
        {"a BMP too thin for a thumbnail", declared_pictures::encodedPicture(1000, 1, "BMP"), true},
        {"a JPEG turned a quarter", turnedJpeg(), true},
        {"no picture", QByteArray("not a picture"), false},
        {"a header without pixels", declared_pictures::pngDeclaring(500, 400), false},
        {"more pixels than the budget", declared_pictures::pngDeclaring(20000, 20000), false},
        {"nothing", QByteArray(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const PictureFacts facts = PictureFacts::of(c.bytes, 300);
        EXPECT_EQ(facts.decoded, c.decoded);
        EXPECT_EQ(facts.fingerprint, ClipboardItem::stableImageFingerprint(c.bytes));
        EXPECT_EQ(facts.pixelSize, ClipboardItem::pixelSize(c.bytes));
        EXPECT_EQ(thumbnailSizeOf(facts.thumbnail),
                  thumbnailSizeOf(ClipboardItem::generateThumbnail(c.bytes, 300)));
    }
    EXPECT_EQ(PictureFacts::of(turnedJpeg(), 300).pixelSize, (std::pair<qint64, qint64>(60, 120)));
    EXPECT_EQ(
        thumbnailSizeOf(
            PictureFacts::of(declared_pictures::encodedPicture(1200, 600, "PNG"), 300).thumbnail),
        QSize(300, 150));
}

// A picture too large to hold whole still gets its thumbnail, decoded
// straight to that size, and its key rests on its bytes, as for any picture
// that does not decode whole.
TEST(PictureFactsTest, APictureTooLargeToHoldWholeIsOnlyReadAtThumbnailSize) {
    const QByteArray bytes = declared_pictures::encodedPicture(2000, 1000, "PNG");
    const int before = QImageReader::allocationLimit();
    QImageReader::setAllocationLimit(1);
    const PictureFacts facts = PictureFacts::of(bytes, 300);
    const QString fingerprint = ClipboardItem::stableImageFingerprint(bytes);
    QImageReader::setAllocationLimit(before);
    EXPECT_TRUE(facts.decoded);
    EXPECT_EQ(thumbnailSizeOf(facts.thumbnail), QSize(300, 150));
    EXPECT_EQ(facts.pixelSize, (std::pair<qint64, qint64>(2000, 1000)));
    EXPECT_EQ(facts.fingerprint, PictureFacts::fingerprintOfBytes(bytes));
    EXPECT_EQ(fingerprint, facts.fingerprint);
}

namespace {

// A picture whose file carries texts and colour metadata around its pixels:
// PNGs of every kind of text chunk before and after the pixels, one with a
// palette and its transparency, a JPEG with a comment.
struct AnnotatedPicture {
    const char* what;
    QByteArray bytes;
};

std::vector<AnnotatedPicture> annotatedPictures() {
    using declared_pictures::bigEndian32;
    using declared_pictures::pngChunk;
    const QByteArray keyword("Comment\0", 8);
    const QByteArray texts =
        pngChunk("tEXt", keyword + "a secret of the source") +
        pngChunk("zTXt", keyword + QByteArray(1, 0) + qCompress("a secret", 9).mid(4)) +
        pngChunk("iTXt", keyword + QByteArray("\1\0zh\0\0", 6) + qCompress("一个秘密", 9).mid(4));
    const QByteArray colour =
        pngChunk("gAMA", bigEndian32(45455)) +
        pngChunk("iCCP", QByteArray("P3\0\0", 4) +
                             qCompress(QColorSpace(QColorSpace::DisplayP3).iccProfile(), 9).mid(4));
    QImage palette(40, 30, QImage::Format_Indexed8);
    palette.setColorTable({qRgba(10, 20, 30, 0), qRgba(200, 100, 50, 128), qRgb(0, 0, 255)});
    for (int y = 0; y < palette.height(); ++y) {
        for (int x = 0; x < palette.width(); ++x) palette.setPixel(x, y, uint((x + y) % 3));
    }
    QImage commented = picture(64, 48).convertToFormat(QImage::Format_RGB32);
    commented.setText(QStringLiteral("Description"), QStringLiteral("a secret of the source"));
    return {
        {"a PNG with texts before and after its pixels",
         test::hostile::pngWith(picture(64, 48), colour + texts, texts)},
        {"a palette PNG with transparency and texts",
         test::hostile::pngWith(palette, texts, texts)},
        {"a JPEG with a comment", encoded(commented, "JPEG")},
    };
}

QStringList textChunksOf(const QByteArray& png) {
    QStringList found;
    for (const QByteArray& type : test::hostile::pngChunkTypes(png)) {
        if (type == "tEXt" || type == "zTXt" || type == "iTXt")
            found.append(QString::fromLatin1(type));
    }
    return found;
}

}  // namespace

// A thumbnail is stored and sent: it carries the pixels, none of the texts of
// the file it was made of. The key still rests on the pixels alone, as it did
// when the decoder saw every chunk: the keys of pictures already kept stay.
TEST(PictureFactsTest, ThumbnailsCarryNoTextOfTheirSourceAndKeysStay) {
    for (const AnnotatedPicture& c : annotatedPictures()) {
        SCOPED_TRACE(c.what);
        ASSERT_FALSE(QImage::fromData(c.bytes).textKeys().isEmpty());
        const PictureFacts facts = PictureFacts::of(c.bytes, 300);
        ASSERT_TRUE(facts.thumbnail);
        const std::optional<QByteArray> generated = ClipboardItem::generateThumbnail(c.bytes, 300);
        ASSERT_TRUE(generated);
        for (const QByteArray& thumbnail : {*facts.thumbnail, *generated}) {
            EXPECT_EQ(textChunksOf(thumbnail), QStringList());
            EXPECT_EQ(QImage::fromData(thumbnail, "PNG").textKeys(), QStringList());
        }
        EXPECT_EQ(facts.fingerprint, PictureFacts::fingerprintOfPixels(QImage::fromData(c.bytes)));
        EXPECT_EQ(facts.fingerprint, ClipboardItem::stableImageFingerprint(c.bytes));
    }
}
