#include "Models/ClipboardItem.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QCryptographicHash>
#include <QImage>
#include <QImageReader>
#include <QMessageAuthenticationCode>
#include <QPainter>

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
