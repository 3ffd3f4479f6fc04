/*
 * Tests PasteboardService, which turns clipboard content into a ClipboardItem and writes items
 * back, against a FakePasteboard, a FakeFrontApplication, a ManualClock and a DataKeyScope key
 * store. Three parametrised tables drive most cases: copied files listed as URLs, data offered by
 * MIME type, and items written out. Each case fills the fake pasteboard, calls makeClipboardItem
 * or write, and compares the item or the types left behind. Further tests cover thumbnails and
 * duplicate keys, rich text, titles, the fields of a new capture, the secret hint type, the read
 * size limit and signature sniffing. Table pictures are named by tag and encoded only when their
 * case runs.
 */
#include "Services/PasteboardService.h"

#include "Models/ByteCountText.h"
#include "Models/ClipboardGroup.h"
#include "Models/DeclaredPictures.h"
#include "Platform/AppDataFolder.h"
#include "Platform/Clock.h"
#include "Platform/SecretStore.h"
#include "Platform/SystemLog.h"
#include "Security/EncryptionKeyStore.h"
#include "support/DataKeyScope.h"
#include "support/FakeFrontApplication.h"
#include "support/FakePasteboard.h"
#include "support/TempDir.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QUrl>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace corvantile::pasteboard_service_test {
namespace {

using test::FakeFrontApplication;
using test::FakePasteboard;
using Representation = Pasteboard::Representation;

// Encodes a solid-colour picture of the given size in the named Qt image format; it gives the PNG,
// JPEG and TIFF samples and the larger pictures whose thumbnails are checked.
QByteArray encodedImage(const char* format, int width = 40, int height = 30) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(200, 40, 90));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

using test::DataKeyScope;

class PasteboardServiceTest : public ::testing::Test {
protected:
    // The service is built in the initialiser list from keys, clock, pasteboard and front, which
    // are all declared before it, so it must stay declared after them.
    PasteboardServiceTest()
        : pasteboard(std::make_shared<FakePasteboard>()),
          front(std::make_shared<FakeFrontApplication>()),
          service(pasteboard, keys.store(), clock, front) {
        // Every test starts with a front application, whose name becomes the sourceAppBundleId of
        // each captured item.
        front->setFront(QStringLiteral("Gedit"), 42);
    }

    // Computes a text duplicate key with the same hasher the service was given, so the result can
    // be compared with an item's key directly.
    QString textKey(const QString& text) {
        return ClipboardItem::computeDuplicateKey(ContentType::text, text, std::nullopt,
                                                  keys.hasher());
    }

    DataKeyScope keys;
    test::TempDir files;
    // A fixed time in milliseconds, so createdAt and lastModifiedAt can be compared exactly.
    ManualClock clock{1'700'000'123'456};
    std::shared_ptr<FakePasteboard> pasteboard;
    std::shared_ptr<FakeFrontApplication> front;
    PasteboardService service;
    // Encoded afresh for each test for cases that need bytes at hand; the tables use sample() tags
    // instead.
    const QByteArray png = encodedImage("PNG");
    const QByteArray jpeg = encodedImage("JPEG");
    const QByteArray tiff = encodedImage("TIFF");
};

// --- Copied files ---

enum class FileKind {
    png,
    upperPng,
    text,
    upperText,
    emptyText,
    // Bytes that are not valid UTF-8 under a text file extension.
    badUtf8,
    notImage,
    missing,
    fifo,
    folder,
    otherKind,
    webUrl,
    // A PNG padded to exactly maxImageFileBytes, the largest size still taken; over20MiB is one
    // byte more.
    exact20MiB,
    over20MiB
};

// One row of the copied-files table: the files listed in this order in the URI list, and the item
// expected.
struct FileCase {
    const char* name;
    std::vector<FileKind> files;
    // nothing: no item; "text:<file>" / "image:<file>": that file's item;
    // "pasteboard": the text that is also on the clipboard.
    const char* expected;
};

class PasteboardServiceFileTest : public PasteboardServiceTest,
                                  public ::testing::WithParamInterface<FileCase> {
protected:
    // Makes the file (or URL) of one kind; returns its URL.
    QByteArray make(FileKind kind) {
        // Writes into the test's temporary folder and returns the file's URL in encoded form, as a
        // URI list carries it.
        auto write = [&](const QString& name, const QByteArray& bytes) {
            QFile file(files.filePath(name));
            EXPECT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(bytes);
            return QUrl::fromLocalFile(file.fileName()).toEncoded();
        };
        // A PNG followed by zeros up to `size` bytes; the zeros are a hole in a
        // sparse file, so the large files cost no writing.
        auto padded = [&](const QString& name, qint64 size) {
            QFile file(files.filePath(name));
            EXPECT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(png);
            EXPECT_TRUE(file.resize(size));
            return QUrl::fromLocalFile(file.fileName()).toEncoded();
        };
        switch (kind) {
            case FileKind::png:
                return write("a.png", png);
            case FileKind::upperPng:
                return write("SHOT.PNG", png);
            case FileKind::text:
                return write("notes.txt", "hello from a file\nsecond line");
            case FileKind::upperText:
                return write("README.TXT", "read me");
            case FileKind::emptyText:
                return write("empty.txt", "");
            case FileKind::badUtf8:
                return write("bad.md", QByteArray("caf\xE9 \xFF\xFE", 7));
            case FileKind::notImage:
                return write("fake.png", "these bytes are no picture");
            case FileKind::missing:
                // The file is never created, so the URL names a path that does not exist.
                return QUrl::fromLocalFile(files.filePath("gone.png")).toEncoded();
            case FileKind::fifo: {
                // A pipe that nobody writes to: reading it would never end.
                const QString path = files.filePath("pipe.png");
                // mkfifo returns 0 on success; the pipe has a .png name, so only its kind tells it
                // apart from a picture file.
                EXPECT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
                return QUrl::fromLocalFile(path).toEncoded();
            }
            case FileKind::folder: {
                // A folder with an image extension, which must be passed over like an unreadable
                // file.
                QDir(files.path()).mkdir("folder.png");
                return QUrl::fromLocalFile(files.filePath("folder.png")).toEncoded();
            }
            case FileKind::otherKind:
                return write("report.pdf", "%PDF-1.4");
            case FileKind::webUrl:
                // A remote URL rather than a file URL, which the first case expects to be passed
                // over.
                return "https://example.com/picture.png";
            case FileKind::exact20MiB:
                // The two padded files sit on either side of the limit: exactly maxImageFileBytes
                // is taken, and one byte more is skipped.
                return padded("exact.png", PasteboardService::maxImageFileBytes);
            case FileKind::over20MiB:
                return padded("over.png", PasteboardService::maxImageFileBytes + 1);
        }
        return {};
    }
};

TEST_P(PasteboardServiceFileTest, TakesTheFirstFileThatReads) {
    QByteArrayList urls;
    for (FileKind kind : GetParam().files) urls.append(make(kind));
    // URI list lines end in CRLF; plain text is offered as well, so a case can show when the
    // service falls back to it.
    pasteboard->setContent({{Pasteboard::uriListType(), urls.join("\r\n") + "\r\n"},
                            {Pasteboard::plainTextType(), "from the clipboard"}});

    auto item = service.makeClipboardItem();
    const QString expected = QString::fromUtf8(GetParam().expected);
    // An empty expected string means no item at all, not even from the plain text.
    if (expected.isEmpty()) {
        EXPECT_FALSE(item.has_value());
        return;
    }
    ASSERT_TRUE(item.has_value());
    if (expected == "pasteboard") {
        EXPECT_EQ(item->textContent, QStringLiteral("from the clipboard"));
        return;
    }
    // Takes the part after the first colon, so "image:a.png" gives "a.png".
    const QString fileName = expected.section(':', 1);
    EXPECT_EQ(item->sourceFileName, fileName);
    QFile file(files.filePath(fileName));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    if (expected.startsWith("image:")) {
        EXPECT_EQ(item->contentType, ContentType::image);
        EXPECT_EQ(item->imageData, bytes);
        // The image is the file's bytes unchanged, and originalImageByteCount is the file's size.
        EXPECT_EQ(item->originalImageByteCount, bytes.size());
    } else {
        EXPECT_EQ(item->contentType, ContentType::text);
        EXPECT_EQ(item->textContent, QString::fromUtf8(bytes));
        // An item read from a text file carries no rich text.
        EXPECT_FALSE(item->rtfData.has_value());
    }
}

// In the first case every entry before a.png fails for its own reason and notes.txt after it is
// never reached; the cases show the first file that reads is taken in list order, and the
// clipboard's plain text is used only when no file qualifies. The lambda names each test after its
// case, so names must be unique gtest identifiers.
INSTANTIATE_TEST_SUITE_P(
    Sources, PasteboardServiceFileTest,
    ::testing::Values(
        FileCase{"UnreadableAndForeignEntriesArePassedOver",
                 {FileKind::webUrl, FileKind::missing, FileKind::fifo, FileKind::folder,
                  FileKind::otherKind, FileKind::notImage, FileKind::png, FileKind::text},
                 "image:a.png"},
        FileCase{"TextFileInPasteboardOrder",
                 {FileKind::otherKind, FileKind::text, FileKind::png},
                 "text:notes.txt"},
        FileCase{"UpperCaseImageExtension", {FileKind::upperPng}, "image:SHOT.PNG"},
        FileCase{"UpperCaseTextExtension", {FileKind::upperText}, "text:README.TXT"},
        FileCase{"EmptyTextFileIsSkipped", {FileKind::emptyText, FileKind::text}, "text:notes.txt"},
        FileCase{"TextThatIsNotUtf8IsSkipped", {FileKind::badUtf8, FileKind::png}, "image:a.png"},
        FileCase{"ImageFileOfExactly20MiBIsTaken", {FileKind::exact20MiB}, "image:exact.png"},
        FileCase{"LargerImageFileIsSkippedForTheNextFile",
                 {FileKind::over20MiB, FileKind::png},
                 "image:a.png"},
        FileCase{"LargerImageFileAloneLeavesTheNextSource", {FileKind::over20MiB}, "pasteboard"},
        FileCase{"NoFileReadsAndNoOtherSource",
                 {FileKind::missing, FileKind::fifo, FileKind::otherKind},
                 "pasteboard"}),
    [](const ::testing::TestParamInfo<FileCase>& info) { return std::string(info.param.name); });

// Besides URI lists, the service reads two copied-files types used by desktop file managers: a
// "copy" line followed by the file URLs.
TEST_F(PasteboardServiceTest, FileManagerCopyListsAreRead) {
    QFile file(files.filePath("photo.png"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(png);
    file.close();
    for (const QString& type :
         {Pasteboard::gnomeCopiedFilesType(), Pasteboard::mateCopiedFilesType()}) {
        SCOPED_TRACE(type.toStdString());
        // Each pass replaces the whole content, so only one copied-files type is offered at a
        // time.
        pasteboard->setContent(
            {{type, "copy\n" + QUrl::fromLocalFile(file.fileName()).toEncoded()}});
        auto item = service.makeClipboardItem();
        ASSERT_TRUE(item.has_value());
        EXPECT_EQ(item->sourceFileName, QStringLiteral("photo.png"));
        EXPECT_EQ(item->imageData, png);
    }
}

// --- Data on the clipboard ---

struct DataCase {
    const char* name;
    QList<Representation> content;
    // "image:<type>" (the bytes of that type), "text", or "" for no item.
    const char* expected;
};

// The cases are listed in every run of the test program, whichever test it
// runs, so a case names its picture and the picture is encoded only when the
// case runs: encoding loads every image format plugin.
const QByteArray kSampleTag = QByteArrayLiteral("sample-picture:");

// A vector picture Qt would draw: 16 × 16, one red square.
const QByteArray kSvg =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"16\" height=\"16\">"
    "<rect width=\"16\" height=\"16\" fill=\"red\"/></svg>";

// Returns a tag such as "sample-picture:PNG" in place of pixels; withSample turns it into an
// encoded picture once the case runs.
QByteArray sample(const char* format) {
    return kSampleTag + format;
}

// `bytes` with a named sample picture encoded in its place.
QByteArray withSample(const QByteArray& bytes) {
    // Data without the tag, such as "no picture" or kSvg, passes through unchanged.
    if (!bytes.startsWith(kSampleTag)) return bytes;
    // mid drops the tag, leaving the format name that encodedImage is given.
    return encodedImage(bytes.mid(kSampleTag.size()).constData());
}

QList<Representation> withSamples(QList<Representation> content) {
    // content is taken by value, so the case's own list keeps its tags.
    for (Representation& representation : content)
        representation.data = withSample(representation.data);
    return content;
}

class PasteboardServiceDataTest : public PasteboardServiceTest,
                                  public ::testing::WithParamInterface<DataCase> {};

TEST_P(PasteboardServiceDataTest, PicksTheSourceInOrder) {
    pasteboard->setContent(withSamples(GetParam().content));
    auto item = service.makeClipboardItem();
    const QString expected = QString::fromUtf8(GetParam().expected);
    if (expected.isEmpty()) {
        EXPECT_FALSE(item.has_value());
        return;
    }
    ASSERT_TRUE(item.has_value());
    if (expected.startsWith("image:")) {
        // mid(6) drops "image:" to give the MIME type, and the expected bytes are whatever the
        // fake pasteboard holds under it.
        const QByteArray bytes = *pasteboard->contentOf(expected.mid(6));
        EXPECT_EQ(item->contentType, ContentType::image);
        EXPECT_EQ(item->imageData, bytes);
        // A pasted picture has no file name, so its title is built from its byte count.
        EXPECT_EQ(item->sourceFileName, PasteboardService::pastedImageTitle(bytes.size()));
        EXPECT_FALSE(item->textContent.has_value());
    } else {
        EXPECT_EQ(item->contentType, ContentType::text);
        EXPECT_FALSE(item->imageData.has_value());
    }
}

// In these cases a decodable raster image offered first is taken unchanged; after an undecodable
// first image, TIFF is taken when offered and PNG otherwise; text is used only when no image
// qualifies. pngDeclaring(20000, 20000) claims 400000000 pixels in a few bytes and must not be
// read as an image. Text that is not UTF-8, or only types the service does not keep, give no item
// at all.
INSTANTIATE_TEST_SUITE_P(
    Sources, PasteboardServiceDataTest,
    ::testing::Values(
        DataCase{"ImageAndStringGiveAnImage",
                 {{"text/plain", "a caption"}, {"image/png", sample("PNG")}},
                 "image:image/png"},
        DataCase{"FirstImageTypeOfferedIsTakenUnchanged",
                 {{"image/jpeg", sample("JPEG")}, {"image/png", sample("PNG")}},
                 "image:image/jpeg"},
        DataCase{"TiffData", {{"image/tiff", sample("TIFF")}}, "image:image/tiff"},
        DataCase{"UndecodableFirstImageFallsBackToTiff",
                 {{"image/bmp", "no picture"},
                  {"image/tiff", sample("TIFF")},
                  {"image/png", sample("PNG")}},
                 "image:image/tiff"},
        DataCase{"UndecodableFirstImageFallsBackToPng",
                 {{"image/bmp", "no picture"}, {"image/png", sample("PNG")}},
                 "image:image/png"},
        DataCase{"EmptyImageDataIsNoImage", {{"image/png", ""}, {"text/plain", "text"}}, "text"},
        // A few bytes can declare gigapixels; such an offer is not read.
        DataCase{"AnImageDeclaringMoreThanThePixelBudgetIsNoImage",
                 {{"image/webp", declared_pictures::pngDeclaring(20000, 20000)},
                  {"text/plain", "a caption"}},
                 "text"},
        // A vector picture is never read, whichever type it comes under: a
        // raster picture offered beside it is taken instead.
        DataCase{"AVectorPictureOfferedFirstIsPassedOverForARasterOne",
                 {{"image/svg+xml", kSvg}, {"image/jpeg", sample("JPEG")}},
                 "image:image/jpeg"},
        DataCase{"AVectorPictureAloneIsNoImage",
                 {{"image/svg+xml", kSvg}, {"text/plain", "a caption"}},
                 "text"},
        DataCase{"AVectorPictureUnderARasterTypeIsNoImage",
                 {{"image/png", kSvg}, {"text/plain", "a caption"}},
                 "text"},
        DataCase{"TextAlone", {{"text/plain", "just text"}}, "text"},
        DataCase{"EmptyClipboard", {}, ""},
        DataCase{"TextThatIsNotUtf8", {{"text/plain", QByteArray("\xC3\x28\xFF", 3)}}, ""},
        DataCase{"OnlyTypesThisProgramDoesNotKeep", {{"application/x-other", "bytes"}}, ""}),
    [](const ::testing::TestParamInfo<DataCase>& info) { return std::string(info.param.name); });

// The thumbnail, the size and the duplicate key of a copied picture come from
// one decode of it, and are what the item's own functions give.
TEST_F(PasteboardServiceTest, AnImagesThumbnailSizeAndKeyComeFromItsPicture) {
    // Both pictures in this file come out with thumbnails 300 wide and their ratio kept: 1200 ×
    // 600 gives 300 × 150.
    const QByteArray large = encodedImage("PNG", 1200, 600);
    // Runs once with Qt's current allocation limit and once with 1, which Qt counts in megabytes;
    // a 1200 × 600 RGB32 picture needs 1200 × 600 × 4 = 2880000 bytes, over that limit.
    for (const int allocationLimit : {QImageReader::allocationLimit(), 1}) {
        // With Qt's allowance lowered, the picture is too large to hold whole:
        // only its thumbnail is decoded, and its key rests on its bytes.
        SCOPED_TRACE(allocationLimit);
        const int before = QImageReader::allocationLimit();
        QImageReader::setAllocationLimit(allocationLimit);
        pasteboard->setContent({{"image/png", large}});
        const std::optional<ClipboardItem> item = service.makeClipboardItem();
        const QString key =
            ClipboardItem::computeDuplicateKey(ContentType::image, std::nullopt, large, {});
        // Restored before any ASSERT, so a failure cannot leave the lowered limit in place for
        // later tests.
        QImageReader::setAllocationLimit(before);
        ASSERT_TRUE(item.has_value());
        EXPECT_EQ(item->duplicateKey, key);
        EXPECT_EQ(item->originalImageWidth, 1200);
        EXPECT_EQ(item->originalImageHeight, 600);
        ASSERT_TRUE(item->thumbnailData.has_value());
        EXPECT_EQ(QImage::fromData(*item->thumbnailData).size(), QSize(300, 150));
    }
}

TEST_F(PasteboardServiceTest, TextComesWithItsRichTextForm) {
    const QByteArray rtf = "{\\rtf1\\ansi Hello}";
    // Both rich-text types are read into rtfData; the duplicate key still comes from the plain
    // text alone.
    for (const QString& rtfType : {Pasteboard::rtfType(), Pasteboard::applicationRtfType()}) {
        SCOPED_TRACE(rtfType.toStdString());
        pasteboard->setContent({{rtfType, rtf}, {"text/plain", "Hello\nworld"}});
        auto item = service.makeClipboardItem();
        ASSERT_TRUE(item.has_value());
        EXPECT_EQ(item->textContent, QStringLiteral("Hello\nworld"));
        EXPECT_EQ(item->rtfData, rtf);
        EXPECT_EQ(item->duplicateKey, textKey("Hello\nworld"));
    }
}

// An empty string still gives a text item; only its duplicate key is empty, and it has no title.
TEST_F(PasteboardServiceTest, EmptyStringGivesATextItemWithoutKey) {
    pasteboard->setText("");
    auto item = service.makeClipboardItem();
    ASSERT_TRUE(item.has_value());
    EXPECT_EQ(item->textContent, QString());
    EXPECT_EQ(item->duplicateKey, QString());
    EXPECT_FALSE(item->sourceFileName.has_value());
}

TEST_F(PasteboardServiceTest, TitlesFollowTheSource) {
    // A text title is its first line with the spaces around it trimmed.
    pasteboard->setText("  First line of the copy  \nsecond line");
    EXPECT_EQ(service.makeClipboardItem()->sourceFileName,
              QStringLiteral("First line of the copy"));

    pasteboard->setContent({{"image/png", png}});
    const QString title = *service.makeClipboardItem()->sourceFileName;
    EXPECT_TRUE(title.startsWith(QStringLiteral("图片（")) && title.endsWith(QStringLiteral("）")))
        << title.toStdString();
    EXPECT_EQ(title, PasteboardService::pastedImageTitle(png.size()));
    // The title spells the byte count as the card's footer does.
    struct Case {
        qint64 bytes;
        const char* title;
    };
    // 9000 bytes give "9 kB", 123456 give "123 kB" and 1234567 give "1.2 MB", so the count is
    // shown in units of 1000, with one decimal at the MB scale.
    for (const Case& c : {Case{9'000, "图片（9 kB）"}, Case{123'456, "图片（123 kB）"},
                          Case{1'234'567, "图片（1.2 MB）"}}) {
        EXPECT_EQ(PasteboardService::pastedImageTitle(c.bytes), QString::fromUtf8(c.title));
        EXPECT_EQ(PasteboardService::pastedImageTitle(c.bytes),
                  "图片（" + byteCountText(c.bytes) + "）");
    }
    const ClipboardItem pasted = *service.makeClipboardItem();
    // The card's metadata label starts with the same byte count text as the title.
    EXPECT_TRUE(pasted.metadataLabel().startsWith("图片 · " + byteCountText(png.size())));

    QFile file(files.filePath("holiday photo.PNG"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(png);
    file.close();
    pasteboard->setContent(
        {{Pasteboard::uriListType(), QUrl::fromLocalFile(file.fileName()).toEncoded()}});
    // A copied file keeps its own name, with its case and spaces, instead of a byte-count title.
    EXPECT_EQ(service.makeClipboardItem()->sourceFileName, QStringLiteral("holiday photo.PNG"));
}

TEST_F(PasteboardServiceTest, ReadsOnlyTheTypeItTakes) {
    pasteboard->setContent(
        {{"text/plain", "caption"}, {"text/rtf", "{\\rtf1}"}, {"image/png", png}});
    // Clears the set-up writes from the logs, so only the service's own calls are counted.
    pasteboard->resetLogs();
    ASSERT_TRUE(service.makeClipboardItem().has_value());
    // One type listing and one read: the service chooses image/png from the types and never
    // fetches the caption or the RTF.
    EXPECT_EQ(pasteboard->typesCallCount(), 1);
    EXPECT_EQ(pasteboard->readLog(), QStringList{"image/png"});
}

TEST_F(PasteboardServiceTest, NewItemIsACaptureForTheTemporaryGroup) {
    pasteboard->setContent({{"image/png", encodedImage("PNG", 600, 450)}});
    auto image = service.makeClipboardItem();
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->originalImageWidth, 600);
    EXPECT_EQ(image->originalImageHeight, 450);
    ASSERT_TRUE(image->thumbnailData.has_value());
    const QImage thumbnail = QImage::fromData(*image->thumbnailData);
    // 600 × 450 gives 300 × 225: the width halves and the height follows the ratio.
    EXPECT_EQ(thumbnail.size(), QSize(300, 225));
    EXPECT_EQ(image->duplicateKey, ClipboardItem::computeDuplicateKey(
                                       ContentType::image, std::nullopt, image->imageData, {}));

    pasteboard->setText("text");
    auto text = service.makeClipboardItem();
    ASSERT_TRUE(text.has_value());
    for (const ClipboardItem& item : {*image, *text}) {
        EXPECT_EQ(item.id.size(), 36);
        // A new capture has no user yet, goes into the system temporary group, is public and sits
        // first in sort order.
        EXPECT_EQ(item.userId, QString());
        EXPECT_EQ(item.groupId, ClipboardGroup::systemTemporaryId());
        EXPECT_EQ(item.visibilityType, VisibilityType::public_);
        EXPECT_EQ(item.sortOrder, 0);
        EXPECT_EQ(item.sourceAppBundleId, QStringLiteral("Gedit"));
        EXPECT_EQ(item.createdAt, clock.nowMs());
        EXPECT_EQ(item.lastModifiedAt, clock.nowMs());
        EXPECT_EQ(item.createdDeviceOS, QStringLiteral("Linux"));
        EXPECT_EQ(item.lastModifiedDeviceOS, QStringLiteral("Linux"));
        EXPECT_TRUE(item.createdDeviceId.has_value() && !item.createdDeviceId->isEmpty());
        // Dirty 1, not deleted, remote version 0, blob status "none" and no blob size are the
        // values each new capture starts with.
        EXPECT_EQ(item.dirty, 1);
        EXPECT_EQ(item.isDeleted, 0);
        EXPECT_EQ(item.remoteVersion, 0);
        EXPECT_EQ(item.blobStatus, QStringLiteral("none"));
        EXPECT_FALSE(item.blobSize.has_value());
    }
    EXPECT_FALSE(text->thumbnailData.has_value());
    EXPECT_FALSE(text->originalImageByteCount.has_value());
    EXPECT_NE(image->id, text->id);
}

TEST_F(PasteboardServiceTest, WithoutAFrontApplicationTheSourceIsEmpty) {
    // With no front application, sourceAppBundleId is left unset rather than filled with a
    // placeholder.
    front->setFront(std::nullopt);
    pasteboard->setText("text");
    EXPECT_FALSE(service.makeClipboardItem()->sourceAppBundleId.has_value());
}

// --- Writing ---

ClipboardItem imageItem(const QByteArray& bytes) {
    // Only the type and the data are set; visibility and every other field keep ClipboardItem's
    // defaults.
    ClipboardItem item;
    item.contentType = ContentType::image;
    item.imageData = bytes;
    return item;
}

// Only textContent and rtfData are set, and either may be absent, so partial items can be written.
ClipboardItem textItem(std::optional<QString> text, std::optional<QByteArray> rtf = std::nullopt) {
    ClipboardItem item;
    item.textContent = std::move(text);
    item.rtfData = std::move(rtf);
    return item;
}

struct WriteCase {
    const char* name;
    ClipboardItem item;
    bool result;
    QStringList types;  // what the clipboard holds afterwards
};

class PasteboardServiceWriteTest : public PasteboardServiceTest,
                                   public ::testing::WithParamInterface<WriteCase> {};

TEST_P(PasteboardServiceWriteTest, LeavesTheseTypes) {
    // Copied so the case's tagged bytes can be swapped for an encoded sample.
    ClipboardItem item = GetParam().item;
    if (item.imageData) item.imageData = withSample(*item.imageData);
    // Old text is on the clipboard first; no case expects it afterwards, so write replaces the
    // earlier content even when it reports failure.
    pasteboard->setText("something from before");
    EXPECT_EQ(service.write(item), GetParam().result);
    EXPECT_EQ(pasteboard->contentTypes(), GetParam().types);
    if (item.imageData && GetParam().result) {
        // A picture goes out byte for byte, without re-encoding.
        EXPECT_EQ(pasteboard->content().first().data, *item.imageData);
    }
}

// The type written for an image follows its bytes: PNG, JPEG, GIF and TIFF by their signatures,
// and undecodable bytes go out as TIFF. Rich text goes out under both RTF types before plain text.
// A missing or empty payload reports false, and RTF without text is still written.
INSTANTIATE_TEST_SUITE_P(
    Items, PasteboardServiceWriteTest,
    ::testing::Values(
        WriteCase{"Png", imageItem(sample("PNG")), true, {"image/png"}},
        WriteCase{"Jpeg", imageItem(sample("JPEG")), true, {"image/jpeg"}},
        WriteCase{"Tiff", imageItem(sample("TIFF")), true, {"image/tiff"}},
        WriteCase{
            "Gif", imageItem(QByteArray("GIF89a") + QByteArray(20, '\0')), true, {"image/gif"}},
        WriteCase{"UndecodableBytesGoOutAsTiff", imageItem("not a picture"), true, {"image/tiff"}},
        WriteCase{"ImageWithoutData",
                  [] {
                      ClipboardItem i;
                      i.contentType = ContentType::image;
                      return i;
                  }(),
                  false,
                  {}},
        WriteCase{"ImageWithEmptyData", imageItem(QByteArray()), false, {}},
        WriteCase{"TextWithRichText",
                  textItem("Hello", "{\\rtf1 Hello}"),
                  true,
                  {"text/rtf", "application/rtf", "text/plain"}},
        WriteCase{"PlainText", textItem("Hello"), true, {"text/plain"}},
        WriteCase{"RichTextWithoutText",
                  textItem(std::nullopt, "{\\rtf1}"),
                  false,
                  {"text/rtf", "application/rtf"}},
        WriteCase{"NoTextAtAll", textItem(std::nullopt), false, {}}),
    [](const ::testing::TestParamInfo<WriteCase>& info) { return std::string(info.param.name); });

TEST_F(PasteboardServiceTest, FailedWriteReportsFailureAndLeavesTheClipboardEmpty) {
    pasteboard->setText("before");
    // The fake now refuses writes: write must report false and leave the clipboard empty, not
    // holding the old text.
    pasteboard->setFailWrites(true);
    EXPECT_FALSE(service.write(imageItem(png)));
    EXPECT_TRUE(pasteboard->contentTypes().isEmpty());
    EXPECT_FALSE(service.write(textItem("text")));
}

TEST_F(PasteboardServiceTest, PlainTextCopyOfAnImageIsItsPreviewText) {
    ClipboardItem image = imageItem(png);
    image.duplicateKey =
        ClipboardItem::computeDuplicateKey(ContentType::image, std::nullopt, png, {});
    // For an image, writePlainText puts one text/plain entry holding a fixed preview string.
    service.writePlainText(image);
    EXPECT_EQ(pasteboard->content().size(), 1);
    EXPECT_EQ(pasteboard->contentOf("text/plain"), QStringLiteral("已复制的图片").toUtf8());

    // What has to be suppressed is the key of that text, not the image's.
    EXPECT_EQ(PasteboardService::plainTextDuplicateKey(image, keys.hasher()),
              textKey(QStringLiteral("已复制的图片")));
    EXPECT_NE(PasteboardService::plainTextDuplicateKey(image, keys.hasher()), image.duplicateKey);
    // Reading the clipboard back gives exactly the key that plainTextDuplicateKey predicted.
    EXPECT_EQ(service.makeClipboardItem()->duplicateKey,
              PasteboardService::plainTextDuplicateKey(image, keys.hasher()));

    // For a text item only the plain text goes out, and its RTF is dropped; an item with no text
    // writes an empty string.
    service.writePlainText(textItem("words", "{\\rtf1 words}"));
    EXPECT_EQ(pasteboard->contentTypes(), QStringList{"text/plain"});
    EXPECT_EQ(pasteboard->contentOf("text/plain"), "words");
    service.writePlainText(textItem(std::nullopt));
    EXPECT_EQ(pasteboard->contentOf("text/plain"), "");
}

TEST_F(PasteboardServiceTest, WrittenItemReadsBackWithTheSameKey) {
    const QList<ClipboardItem> items = {textItem("round trip — 往返"),
                                        textItem("with rtf", "{\\rtf1 with rtf}"), imageItem(png),
                                        imageItem(jpeg), imageItem(tiff)};
    // Taken by value so the key can be set on a copy; each pass writes the item, reads it back and
    // compares key, text, image and RTF.
    for (ClipboardItem item : items) {
        item.duplicateKey = ClipboardItem::computeDuplicateKey(item.contentType, item.textContent,
                                                               item.imageData, keys.hasher());
        SCOPED_TRACE(item.duplicateKey.toStdString());
        ASSERT_TRUE(service.write(item));
        auto readBack = service.makeClipboardItem();
        ASSERT_TRUE(readBack.has_value());
        EXPECT_EQ(readBack->duplicateKey, item.duplicateKey);
        EXPECT_EQ(readBack->textContent, item.textContent);
        EXPECT_EQ(readBack->imageData, item.imageData);
        EXPECT_EQ(readBack->rtfData, item.rtfData);
    }
}

// --- Secrets ---

TEST_F(PasteboardServiceTest, ProtectedCardsGoOutMarkedSecret) {
    // The hint goes out with the value "secret" for semi-private and private items, from both
    // write and writePlainText, and never for public ones.
    const QString hint = Pasteboard::passwordManagerHintType();
    struct Case {
        const char* name;
        VisibilityType visibility;
        bool marked;
    };
    const Case cases[] = {{"public", VisibilityType::public_, false},
                          {"semi-private", VisibilityType::semiPrivate, true},
                          {"private", VisibilityType::private_, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClipboardItem text = textItem("card text", "{\\rtf1 card text}");
        ClipboardItem image = imageItem(png);
        for (ClipboardItem* item : {&text, &image}) {
            item->visibilityType = c.visibility;
            ASSERT_TRUE(service.write(*item));
            EXPECT_EQ(pasteboard->contentTypes().contains(hint), c.marked);
            if (c.marked) {
                EXPECT_EQ(pasteboard->contentOf(hint), QByteArray("secret"));
            }
            service.writePlainText(*item);
            EXPECT_EQ(pasteboard->contentTypes().contains(hint), c.marked);
        }
    }
}

TEST_F(PasteboardServiceTest, ACopyMarkedSecretIsNeitherKeptNorRead) {
    const QString hint = Pasteboard::passwordManagerHintType();
    struct Case {
        const char* name;
        QByteArray mark;
        bool kept;
    };
    // A trailing line break still counts as the secret mark; any other value lets the copy be
    // kept.
    const Case cases[] = {{"secret", "secret", false},
                          {"secret with a line break", "secret\n", false},
                          {"another mark", "public", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pasteboard->setContent({{"text/plain", "hunter2-from-the-vault"}, {hint, c.mark}});
        pasteboard->resetLogs();
        SystemLog::Capture log;
        const std::optional<ClipboardItem> item = service.makeClipboardItem();
        EXPECT_EQ(item.has_value(), c.kept);
        if (c.kept) continue;
        // For a marked copy the service reads the mark and nothing else, so the secret text itself
        // is never fetched.
        EXPECT_EQ(pasteboard->readLog(), QStringList{hint}) << "only the mark is read";
        EXPECT_EQ(log.lines(),
                  QStringList{"PasteboardService: skipped a copy marked secret by its owner"});
    }
}

// --- Size limit ---

TEST_F(PasteboardServiceTest, ATextFileOverTheLimitIsSkippedWithItsSizeLogged) {
    // A hole in a sparse file: no disk space, no read.
    QFile large(files.filePath("large.txt"));
    ASSERT_TRUE(large.open(QIODevice::WriteOnly));
    large.close();
    // One byte over maxReadBytes, made by resizing an empty file.
    ASSERT_TRUE(QFile::resize(large.fileName(), Pasteboard::maxReadBytes + 1));
    pasteboard->setContent({{"text/uri-list", QUrl::fromLocalFile(large.fileName()).toEncoded()},
                            {"text/plain", "the file's path"}});
    SystemLog::Capture log;
    EXPECT_FALSE(service.makeClipboardItem().has_value()) << "never a partial or other item";
    // The logged count is maxReadBytes + 1, which here is also the file's size.
    EXPECT_EQ(log.lines(), QStringList{QStringLiteral("PasteboardService: skipped a copy over the "
                                                      "size limit (%1 bytes or more)")
                                           .arg(Pasteboard::maxReadBytes + 1)});
}

// imageTypeForSignature names a MIME type from the leading bytes; input too short for any
// signature, including an empty one, falls back to image/tiff.
TEST(PasteboardServiceSignatureTest, NamesTheTypeByTheFirstBytes) {
    EXPECT_EQ(PasteboardService::imageTypeForSignature("\x89PNG\r\n\x1a\n"), "image/png");
    EXPECT_EQ(PasteboardService::imageTypeForSignature("\xFF\xD8\xFF\xE0"), "image/jpeg");
    EXPECT_EQ(PasteboardService::imageTypeForSignature("GIF87a..."), "image/gif");
    EXPECT_EQ(PasteboardService::imageTypeForSignature("BM...."), "image/bmp");
    EXPECT_EQ(PasteboardService::imageTypeForSignature(QByteArray("RIFF\0\0\0\0WEBPVP8 ", 16)),
              "image/webp");
    EXPECT_EQ(PasteboardService::imageTypeForSignature(QByteArray("II*\0", 4)), "image/tiff");
    // Three bytes are too few for the PNG signature, so they get the fallback.
    EXPECT_EQ(PasteboardService::imageTypeForSignature("\x89PN"), "image/tiff");
    EXPECT_EQ(PasteboardService::imageTypeForSignature(""), "image/tiff");
}

}  // namespace
}  // namespace corvantile::pasteboard_service_test
