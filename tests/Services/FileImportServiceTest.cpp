// The folder import against real folders under a temporary directory: the
// work folder it prepares, what it lists and reads (and what it passes over:
// dot files, links, pipes, deeper folders), the items it builds, and a round
// trip through a real SQLite store for groups whose names are no safe paths.

#include "Models/ClipboardGroup.h"
#include "Models/ClipboardItem.h"
#include "Models/DeclaredPictures.h"
#include "Models/DeviceInfo.h"
#include "Platform/Clock.h"
#include "Security/DataKey.h"
#include "Services/CaptureLimits.h"
#include "Services/FileExportService.h"
#include "Services/FileImportService.h"
#include "Services/FileSystemError.h"
#include "Stores/SQLitePersistence.h"
#include "support/AwaitTask.h"
#include "support/DataKeyScope.h"
#include "support/HostilePictures.h"
#include "support/PeakMemory.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QSet>

#include <sys/stat.h>

using namespace corvantile;
using Manifest = FileImportService::SubfolderManifest;

namespace {

// Encodes a filled image of `size` pixels (640x480 by default) in `format`, in memory. 640x480 is
// used to check that the thumbnail keeps the 4:3 ratio at 300x225.
QByteArray encoded(const char* format, QSize size = QSize(640, 480)) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

ClipboardGroup group(const QString& id, const QString& name) {
    ClipboardGroup g;
    g.id = id;
    g.name = name;
    return g;
}

// Each test works in root/work, so checks can confirm that nothing is created beside or above the
// work folder.
class FileImportServiceTest : public ::testing::Test {
protected:
    // ASSERT_TRUE in SetUp stops the test if the work folder cannot be made.
    void SetUp() override { ASSERT_TRUE(QDir().mkpath(work())); }

    QString work() const { return root.filePath(QStringLiteral("work")); }
    QString path(const QString& relative) const { return work() + QLatin1Char('/') + relative; }

    // Creates any missing parent folders first. The QFile closes, and so flushes, when it goes out
    // of scope at the end.
    void write(const QString& relative, const QByteArray& content) {
        QDir().mkpath(QFileInfo(path(relative)).absolutePath());
        QFile file(path(relative));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << relative.toStdString();
        file.write(content);
    }
    void mkdir(const QString& relative) { ASSERT_TRUE(QDir().mkpath(path(relative))); }

    // The import's own path: the plan, then its candidates built batch by
    // batch; `skipped` counts every file passed over, `tooLarge` the plan's
    // files over the capture's limits.
    struct Imported {
        std::vector<ClipboardItem> items;
        qint64 skipped = 0;
        qint64 tooLarge = 0;
    };
    Imported scan(const QHash<QString, QString>& mapping) {
        return importThroughBatches(work(), mapping, context);
    }
    // Static, so the round-trip test can pass a context with a store's key. Skipped and too-large
    // counts start from the plan, and each batch's build adds its own skipped files. `start` moves
    // to the batch end before building, and batchEnd returns an index past `start` for a non-empty
    // list, so the loop ends.
    static Imported importThroughBatches(const QString& folder,
                                         const QHash<QString, QString>& mapping,
                                         const FileImportService::ItemContext& context) {
        const FileImportService::ImportPlan plan = FileImportService::planImport(folder, mapping);
        Imported imported{{}, plan.skipped, plan.tooLarge};
        for (size_t start = 0; start < plan.candidates.size();) {
            const size_t end = FileImportService::batchEnd(plan.candidates, start);
            const std::vector<FileImportService::Candidate> batch(
                plan.candidates.begin() + qsizetype(start),
                plan.candidates.begin() + qsizetype(end));
            start = end;
            FileImportService::ScanResult built = FileImportService::buildItems(batch, context);
            imported.skipped += built.skipped;
            for (ClipboardItem& item : built.items) imported.items.push_back(std::move(item));
        }
        return imported;
    }

    static QStringList titles(const std::vector<ClipboardItem>& items) {
        QStringList list;
        for (const auto& item : items) list.append(item.sourceFileName.value_or("<none>"));
        return list;
    }

    test::TempDir root;
    ManualClock clock;
    // A random DataKey per test. Duplicate keys are expected from this key's hasher.
    FileImportService::ItemContext context{clock, DataKey::random()};
};

// --- Preparing the work folder ---

TEST_F(FileImportServiceTest, workFolderGetsOneSafeFolderPerGroupInsideIt) {
    const std::vector<ClipboardGroup> groups{group("g1", QStringLiteral("临时")),
                                             group("g2", "Work"),
                                             group("g3", ".."),
                                             group("g4", "a/../../x"),
                                             group("g5", "a/b"),
                                             group("g6", "a:b")};
    // Returns one folder per group, in group order. "a/b" and "a:b" both give a_b, so the list
    // holds it twice while the disk has five folders. ".." becomes "untitled" and "a/../../x"
    // becomes "a_.._.._x".
    const QStringList created = FileImportService::initializeWorkDirectory(work(), groups);
    EXPECT_EQ(created, QStringList({path(QStringLiteral("临时")), path("Work"), path("untitled"),
                                    path("a_.._.._x"), path("a_b"), path("a_b")}));
    QStringList folders =
        QDir(work()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    folders.sort();
    EXPECT_EQ(folders,
              QStringList({"Work", "a_.._.._x", "a_b", "untitled", QStringLiteral("临时")}));
    // Nothing appeared beside or above the work folder.
    EXPECT_EQ(QDir(root.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList({"work"}));

    // Preparing again accepts the folders; no group, no folder.
    EXPECT_EQ(FileImportService::initializeWorkDirectory(work(), groups).size(), 6);
    EXPECT_TRUE(FileImportService::initializeWorkDirectory(work(), {}).isEmpty());
}

TEST_F(FileImportServiceTest, aLinkInPlaceOfAGroupFolderIsRefused) {
    const QString outside = root.filePath("outside");
    ASSERT_TRUE(QDir().mkpath(outside));
    // A link named "Work" points at a folder outside the work folder.
    ASSERT_TRUE(QFile::link(outside, path("Work")));
    try {
        // Groups are handled in order. "A" is made, the link fails as folderNotCreated with its
        // own path, and "Z" is never reached.
        FileImportService::initializeWorkDirectory(
            work(), {group("g1", "A"), group("g2", "Work"), group("g3", "Z")});
        FAIL() << "a link was taken for a group folder";
    } catch (const FileSystemError& error) {
        EXPECT_EQ(error.kind(), FileSystemError::Kind::folderNotCreated);
        EXPECT_EQ(error.path(), path("Work"));
    }
    EXPECT_TRUE(QFileInfo(path("A")).isDir());  // made before the failure
    EXPECT_FALSE(QFileInfo::exists(path("Z")));
}

// --- Listing ---

TEST_F(FileImportServiceTest, listSubfoldersCountsWhatAnImportWouldTry) {
    // In Work, only a.txt and PHOTO.JPG count (the uppercase extension is accepted). Markdown, dot
    // files, files in deeper folders, links and pipes do not.
    write("Work/a.txt", "a");
    write("Work/PHOTO.JPG", encoded("JPG"));
    write("Work/readme.md", "not importable");
    write("Work/.hidden.txt", "hidden");
    write("Work/deeper/b.txt", "too deep");
    write("Travel/c.png", encoded("PNG"));
    // An empty group folder is still listed, with a count of 0.
    mkdir(QStringLiteral("临时"));
    // Hidden folders, loose files in the work folder and the link "Linked" are not listed as
    // subfolders.
    mkdir(".secret");
    write("loose.txt", "not in a subfolder");
    write("elsewhere/d.txt", "d");
    ASSERT_TRUE(QFile::link(path("elsewhere"), path("Linked")));
    ASSERT_TRUE(QFile::link(path("Work/a.txt"), path("Work/link.txt")));
    ASSERT_EQ(::mkfifo(QFile::encodeName(path("Work/pipe.txt")).constData(), 0600), 0);

    const auto manifests = FileImportService::listSubfolders(work());
    // The order is by name, case-sensitive: "Travel" and "Work" come before "elsewhere".
    EXPECT_EQ(manifests,
              (std::vector<Manifest>{{"Travel", path("Travel"), 1},
                                     {"Work", path("Work"), 2},
                                     {"elsewhere", path("elsewhere"), 1},
                                     {QStringLiteral("临时"), path(QStringLiteral("临时")), 0}}));
}

TEST_F(FileImportServiceTest, anUnreadableWorkFolderIsAFileSystemError) {
    const QString missing = root.filePath("missing");
    // A work folder that does not exist throws before anything is listed or planned.
    EXPECT_THROW(FileImportService::listSubfolders(missing), FileSystemError);
    EXPECT_THROW(FileImportService::planImport(missing, {{"Work", "g"}}), FileSystemError);
}

// --- Mapping folders to groups ---

TEST_F(FileImportServiceTest, foldersMapByExactNameFirstThenBySafeName) {
    // Two groups sanitize to a_b ("a/b" and "a:b"), "a/c" sanitizes to the existing exact name
    // "a_c", and two groups share the name "Same".
    const std::vector<ClipboardGroup> groups{group("dots", ".."),    group("path", "a/../../x"),
                                             group("slash", "a/b"),  group("colon", "a:b"),
                                             group("plain", "a_c"),  group("slashC", "a/c"),
                                             group("first", "Same"), group("second", "Same")};
    // "New" matches no group and is left out of the result. The folder named "a/b" matches the
    // "slash" group exactly.
    const auto mapping = FileImportService::mapFoldersToGroups(
        {"untitled", "a_.._.._x", "a_b", "a_c", "Same", "New", "a/b"}, groups);
    // For a_b, the earlier group in the list ("slash") wins the safe-name match. For "Same", the
    // first of the two groups wins.
    const QHash<QString, QString> expected{
        {"untitled", "dots"}, {"a_.._.._x", "path"},
        {"a_b", "slash"},     {"a_c", "plain"},  // the exact name wins over a/c's safe name
        {"Same", "first"},    {"a/b", "slash"}};
    EXPECT_EQ(mapping, expected);
}

// --- Scanning and building ---

TEST_F(FileImportServiceTest, scanBuildsItemsFromFilesOfMappedFolders) {
    const QByteArray jpeg = encoded("JPG");
    write("Work/PHOTO.JPG", jpeg);
    write("Work/notes.backup.txt", QStringLiteral("备忘 notes").toUtf8());
    write("Work/empty.txt", "");
    write("Work/readme.md", "unsupported");
    write("Work/.DS_Store", "dot file");
    write("Work/legacy.txt", QByteArray("\xd6\xd0\xce\xc4", 4));  // GBK, not UTF-8
    write("Work/latin1.txt", QByteArray("caf\xe9", 4));           // ends inside a UTF-8 character
    write("Work/fake.png", "not an image");
    write("Work/deeper/inner.txt", "too deep");
    write("Travel/unmapped.txt", "no group");
    write("Travel/unmapped.md", "no group either");
    ASSERT_TRUE(QFile::link(path("Travel/unmapped.txt"), path("Work/link.txt")));
    ASSERT_EQ(::mkfifo(QFile::encodeName(path("Work/pipe.txt")).constData(), 0600), 0);

    // The dot file, the deeper folder, the link, the pipe and both unmapped Travel files are
    // passed over without adding to `skipped`.
    const auto result = scan({{"Work", "group-work"}});
    EXPECT_EQ(result.skipped, 4);  // readme.md, legacy.txt, latin1.txt, fake.png
    // The title is the file name without its last extension ("notes.backup.txt" gives
    // "notes.backup"). The order is case-sensitive by name, so "PHOTO" comes first.
    ASSERT_EQ(titles(result.items), QStringList({"PHOTO", "empty", "notes.backup"}));

    const ClipboardItem& photo = result.items[0];
    EXPECT_EQ(photo.contentType, ContentType::image);
    EXPECT_EQ(photo.imageData, jpeg);
    EXPECT_EQ(photo.originalImageWidth, 640);
    EXPECT_EQ(photo.originalImageHeight, 480);
    EXPECT_EQ(photo.originalImageByteCount, jpeg.size());
    ASSERT_TRUE(photo.thumbnailData);
    // 640x480 scaled to a width of 300 keeps its 4:3 ratio: 300x225.
    EXPECT_EQ(QImage::fromData(*photo.thumbnailData).size(), QSize(300, 225));
    EXPECT_EQ(photo.duplicateKey,
              ClipboardItem::computeDuplicateKey(ContentType::image, std::nullopt, jpeg,
                                                 context.dataKey.duplicateKeyHasher()));

    // An empty text file still becomes an item with empty text, but with an empty duplicate key.
    const ClipboardItem& empty = result.items[1];
    EXPECT_EQ(empty.contentType, ContentType::text);
    EXPECT_EQ(empty.textContent, QString(""));
    EXPECT_EQ(empty.duplicateKey, QString());

    const ClipboardItem& notes = result.items[2];
    EXPECT_EQ(notes.textContent, QStringLiteral("备忘 notes"));
    EXPECT_FALSE(notes.imageData);
    EXPECT_FALSE(notes.thumbnailData);
    EXPECT_FALSE(notes.originalImageByteCount);
    EXPECT_EQ(notes.duplicateKey, ClipboardItem::computeDuplicateKey(
                                      ContentType::text, QStringLiteral("备忘 notes"), std::nullopt,
                                      context.dataKey.duplicateKeyHasher()));
}

// An imported picture keeps its own bytes, not a buffer the size of the
// largest picture a capture may keep.
TEST_F(FileImportServiceTest, anImportedPictureHoldsOnlyTheMemoryOfItsBytes) {
    const QByteArray png = encoded("PNG");
    write("Work/small.png", png);
    const auto result = scan({{"Work", "g"}});
    ASSERT_EQ(result.items.size(), 1u);
    ASSERT_TRUE(result.items[0].imageData);
    EXPECT_EQ(*result.items[0].imageData, png);
    // The buffer's capacity stays within 1 KiB of the PNG's size.
    EXPECT_LT(result.items[0].imageData->capacity(), png.size() + 1024);
}

// The capture's limits hold: a text over 64 MiB or a picture over 20 MiB is
// skipped without being read (sparse files: their sizes cost no writing) and
// counted apart, and a picture declaring more pixels than the budget is
// skipped as unreadable.
TEST_F(FileImportServiceTest, filesOverTheCapturesLimitsAreSkippedUnread) {
    const QByteArray png = encoded("PNG", {64, 48});
    // Writes `head`, then resizes the file to `size`. The extra bytes are zeros, which keep the
    // text valid UTF-8 and leave the PNG decodable, so only the size decides.
    auto sparse = [&](const QString& relative, const QByteArray& head, qint64 size) {
        write(relative, head);
        ASSERT_TRUE(QFile::resize(path(relative), size));
    };
    // Zero bytes are UTF-8, and a PNG followed by zeros decodes.
    sparse("Work/huge.txt", "a note", CaptureLimits::maxTextBytes + 1);
    // One byte over maxImageBytes is too large, while largest.png at exactly the limit is kept:
    // the limit is inclusive.
    sparse("Work/huge.png", png, CaptureLimits::maxImageBytes + 1);
    sparse("Work/largest.png", png, CaptureLimits::maxImageBytes);
    // A small PNG whose header declares 20000x20000 pixels, 400 million. The plan rejects it as
    // unreadable.
    write("Work/forged.png", declared_pictures::pngDeclaring(20000, 20000));
    write("Work/note.txt", "a small note");

    const FileImportService::ImportPlan plan =
        FileImportService::planImport(work(), {{"Work", "g"}});
    // Two oversized files and one forged picture leave two candidates: largest.png and note.txt.
    EXPECT_EQ(plan.tooLarge, 2);
    EXPECT_EQ(plan.skipped, 1);
    ASSERT_EQ(plan.candidates.size(), 2u);
    const auto result = scan({{"Work", "g"}});
    EXPECT_EQ(titles(result.items), QStringList({"largest", "note"}));
    EXPECT_EQ(result.tooLarge, 2);
    EXPECT_EQ(result.skipped, 1);
    EXPECT_EQ(result.items[0].originalImageByteCount, CaptureLimits::maxImageBytes);
    for (const char* file : {"Work/huge.txt", "Work/huge.png"}) {
        const QString ext = QFileInfo(path(file)).suffix();
        // loadItem refuses an oversized file on its own too, returning no item.
        EXPECT_FALSE(FileImportService::loadItem(path(file), "g", ext, context)) << file;
    }
}

// A folder of PNGs of one pixel whose text chunks would inflate to 192 MB
// each (927 MiB of Qt's copies): neither the plan nor the build inflates
// them, the import stays within what one batch may hold, and no thumbnail
// carries the text.
TEST_F(FileImportServiceTest, picturesWithInflatingTextsImportWithinABatchsBound) {
    const QByteArray png = test::hostile::pngWithInflatingTexts();
    constexpr int pictures = 4;
    for (int i = 0; i < pictures; ++i) write(QStringLiteral("Work/texts-%1.png").arg(i), png);
    Imported result;
    // peakGrowthDuring gives no value where peak memory cannot be measured, and then the bound
    // below is not checked.
    const std::optional<qint64> growth = test::peakGrowthDuring([&] {
        result = scan({{"Work", "g"}});
    });
    ASSERT_EQ(result.items.size(), size_t(pictures));
    EXPECT_EQ(result.skipped, 0);
    for (const ClipboardItem& item : result.items) {
        EXPECT_EQ(item.originalImageWidth, 1);
        EXPECT_EQ(item.originalImageHeight, 1);
        ASSERT_TRUE(item.thumbnailData);
        // A thumbnail is a newly encoded PNG. None of its chunks may be a text chunk copied from
        // the source.
        for (const QByteArray& type : test::hostile::pngChunkTypes(*item.thumbnailData))
            EXPECT_TRUE(type != "tEXt" && type != "zTXt" && type != "iTXt") << type.constData();
    }
    // Beside the batch: the decoders' small buffers, the allocator, a
    // sanitizer's shadow of the memory.
    constexpr qint64 slack = qint64(48) << 20;
    if (growth) {
        EXPECT_LE(*growth, FileImportService::maxBatchWeight + slack);
    }
}

// The plan reads a text in pieces to see whether it is UTF-8; the verdict
// is the one of the whole file, also where a character or an error lies
// across the border of two pieces.
TEST_F(FileImportServiceTest, theUtf8CheckOfThePlanAgreesWithTheWholeFile) {
    // The first piece ends one byte after these 'a's, so the next byte is the piece's last byte.
    // For example, the three-byte "\xe4\xb8\xad" starts there and ends two bytes into the second
    // piece.
    const QByteArray before((1 << 20) - 1, 'a');  // a piece is 1 MiB
    struct Case {
        const char* name;
        QByteArray bytes;
        bool utf8;
    };
    // "broken" and "cut" lack a continuation byte, "stray" has one with no lead byte, and "late"
    // puts an invalid byte near the end of the second piece, after a clean first piece.
    const Case cases[] = {
        {"across", before + "\xe4\xb8\xad and on", true},
        {"emoji", before + "\xf0\x9f\x98\x80 end", true},
        {"broken", before + "\xe4\xb8 and on", false},
        {"cut", before + "\xe4\xb8", false},
        {"stray", before + "\x80", false},
        {"late", before + before + "\xff", false},
    };
    for (const Case& c : cases) write(QStringLiteral("Work/%1.txt").arg(c.name), c.bytes);
    const FileImportService::ImportPlan plan =
        FileImportService::planImport(work(), {{"Work", "g"}});
    QStringList planned;
    for (const auto& candidate : plan.candidates)
        planned.append(QFileInfo(candidate.path).completeBaseName());
    // Only the valid files remain, in name order. The four invalid ones are skipped by the plan
    // itself.
    EXPECT_EQ(planned, QStringList({"across", "emoji"}));
    EXPECT_EQ(plan.skipped, 4);
    const auto built = FileImportService::buildItems(plan.candidates, context);
    EXPECT_EQ(titles(built.items), planned);
    // Building the planned files skips none, so the build's check agrees with the plan's.
    EXPECT_EQ(built.skipped, 0);
}

// Batches end at 64 files or at 64 MiB of weight, whichever comes first; a
// file heavier than a whole batch makes one of its own.
TEST(FileImportServiceBatches, aBatchHoldsAtMostItsFilesAndWeight) {
    using Candidate = FileImportService::Candidate;
    // Returns each batch's end index. A file's weight here is the Candidate's last field.
    const auto batchesOf = [](const std::vector<qint64>& weights) {
        std::vector<Candidate> candidates;
        for (const qint64 weight : weights) candidates.push_back({"f", "g", "txt", weight});
        std::vector<size_t> ends;
        for (size_t start = 0; start < candidates.size();) {
            start = FileImportService::batchEnd(candidates, start);
            ends.push_back(start);
        }
        return ends;
    };
    constexpr qint64 full = FileImportService::maxBatchWeight;
    // 100 light files: the count limit ends the first batch at 64, and the rest form a second
    // batch.
    EXPECT_EQ(batchesOf(std::vector<qint64>(100, 10)), (std::vector<size_t>{64, 100}));
    // Two halves fill exactly maxBatchWeight and share a batch, so a batch may reach the bound.
    // The third file starts a new one.
    EXPECT_EQ(batchesOf({full / 2, full / 2, 1}), (std::vector<size_t>{2, 3}));
    // A file three times the bound sits alone between its neighbours.
    EXPECT_EQ(batchesOf({1, 3 * full, 1}), (std::vector<size_t>{1, 2, 3}));
    EXPECT_EQ(batchesOf({3 * full}), (std::vector<size_t>{1}));
    EXPECT_EQ(batchesOf({}), (std::vector<size_t>{}));
}

// A file that changed between the plan and the build gives no item.
TEST_F(FileImportServiceTest, aFileChangedSinceThePlanIsSkipped) {
    write("Work/a.txt", "fine");
    write("Work/b.txt", "fine too");
    const FileImportService::ImportPlan plan =
        FileImportService::planImport(work(), {{"Work", "g"}});
    ASSERT_EQ(plan.candidates.size(), 2u);
    // a.txt is no longer UTF-8 and b.txt is now over the text limit. The build checks each file
    // again instead of trusting the plan.
    write("Work/a.txt", QByteArray("caf\xe9", 4));
    ASSERT_TRUE(QFile::resize(path("Work/b.txt"), CaptureLimits::maxTextBytes + 1));
    const auto built = FileImportService::buildItems(plan.candidates, context);
    EXPECT_TRUE(built.items.empty());
    EXPECT_EQ(built.skipped, 2);
}

TEST_F(FileImportServiceTest, itemsAreNewPublicDirtyItemsOfThisDeviceAndProgram) {
    write("Work/a.txt", "a");
    const auto result = scan({{"Work", "group-work"}});
    ASSERT_EQ(result.items.size(), 1u);
    const ClipboardItem& item = result.items[0];
    // 36 characters: the length of a UUID in its hyphenated text form.
    EXPECT_EQ(item.id.size(), 36);
    // The user stays empty; the caller sets it, as the round-trip test does before inserting.
    EXPECT_EQ(item.userId, QString());
    EXPECT_EQ(item.groupId, "group-work");
    EXPECT_EQ(item.visibilityType, VisibilityType::public_);
    EXPECT_EQ(item.sortOrder, 0);
    EXPECT_FALSE(item.rtfData);
    EXPECT_EQ(item.sourceAppBundleId, QString("Corvantile"));
    EXPECT_EQ(item.createdDeviceOS, QString("Linux"));
    EXPECT_EQ(item.lastModifiedDeviceOS, QString("Linux"));
    EXPECT_EQ(item.createdDeviceId, DeviceInfo::deviceId());
    EXPECT_EQ(item.lastModifiedDeviceId, DeviceInfo::deviceId());
    // Both times come from the context's clock.
    EXPECT_EQ(item.createdAt, clock.nowMs());
    EXPECT_EQ(item.lastModifiedAt, clock.nowMs());
    EXPECT_EQ(item.dirty, 1);
    EXPECT_EQ(item.isDeleted, 0);
    EXPECT_FALSE(item.deletedAt);
    EXPECT_EQ(item.remoteVersion, 0);
    EXPECT_EQ(item.blobStatus, "none");
    EXPECT_FALSE(item.blobSize || item.blobSha256 || item.blobUrl || item.blobFailReason);
}

TEST_F(FileImportServiceTest, unmappedFoldersContributeNothingAndTwoScansMakeNewIds) {
    write("Work/a.txt", "a");
    write("Travel/b.txt", "b");
    write("Travel/c.md", "c");
    // With no mapping, nothing is built and nothing is skipped, including Travel's unsupported
    // c.md.
    EXPECT_EQ(scan({}).items.size(), 0u);
    EXPECT_EQ(scan({}).skipped, 0);

    const auto first = scan({{"Work", "g"}});
    const auto second = scan({{"Work", "g"}});
    ASSERT_EQ(first.items.size(), 1u);
    ASSERT_EQ(second.items.size(), 1u);
    EXPECT_EQ(first.skipped + second.skipped, 0);
    // Each build makes fresh ids, so importing the same folder twice gives two distinct items.
    EXPECT_NE(first.items[0].id, second.items[0].id);
}

TEST_F(FileImportServiceTest, aLinkedSubfolderIsNeverRead) {
    write("outside/secret.txt", "outside the work folder");
    const QString target = root.filePath("target");
    ASSERT_TRUE(QDir().mkpath(target));
    QFile(target + "/x.txt").open(QIODevice::WriteOnly);
    // "Work" is a link to a folder outside the work folder, and the mapping names it.
    ASSERT_TRUE(QFile::link(target, path("Work")));
    const auto result = scan({{"Work", "g"}, {"outside", "o"}});
    // Only the real folder is read. The linked folder's x.txt is neither read nor counted as
    // skipped.
    EXPECT_EQ(titles(result.items), QStringList({"secret"}));
    EXPECT_EQ(result.skipped, 0);
}

TEST_F(FileImportServiceTest, backgroundPlanAndBuildGiveTheSameResultInOrder) {
    for (int i = 0; i < 12; ++i) {
        // Zero-padded names keep name order equal to number order: 12 pictures and 12 texts.
        write(QStringLiteral("Work/%1.png").arg(i, 2, 10, QLatin1Char('0')),
              encoded("PNG", {64, 48}));
        write(QStringLiteral("Work/%1.txt").arg(i, 2, 10, QLatin1Char('0')), QByteArray::number(i));
    }
    // The broken GIF is rejected when planning, so the plan skips 1 and the build skips none.
    write("Work/zz.gif", "broken");
    const auto manifests = test::awaitTask(FileImportService::listSubfoldersInBackground(work()));
    EXPECT_EQ(manifests, FileImportService::listSubfolders(work()));

    const FileImportService::ImportPlan plan =
        test::awaitTask(FileImportService::planImportInBackground(work(), {{"Work", "g"}}));
    EXPECT_EQ(plan.skipped, 1);
    const auto result =
        test::awaitTask(FileImportService::buildItemsInBackground(plan.candidates, context));
    // Compares titles in order, so the background build keeps the order of the candidates.
    EXPECT_EQ(titles(result.items), titles(scan({{"Work", "g"}}).items));
    EXPECT_EQ(result.items.size(), 24u);
    EXPECT_EQ(result.skipped, 0);

    EXPECT_THROW(
        test::awaitTask(FileImportService::planImportInBackground(root.filePath("missing"), {})),
        FileSystemError);
}

// Group names arrive from other devices: folders made for ".." and
// "a/../../x" stay inside the work folder, and what is dropped into them
// goes back to those groups.
TEST_F(FileImportServiceTest, unsafeGroupNamesRoundTripThroughARealStore) {
    // Provides the key used below for the store's items.
    test::KeyStoreScope keys;
    test::TempDir data;
    SQLitePersistence store(data.filePath("corvantile.db"), data.filePath("local_blobs"));
    const QString user = QStringLiteral("user-1");
    // Adds the system temporary group, the third of the three groups fetched below.
    store.ensureSystemTemporaryGroup(user);
    for (const auto& [id, name] :
         {std::pair<QString, QString>{"0190a1b2-0000-7000-8000-00000000d0d0", ".."},
          {"0190a1b2-0000-7000-8000-0000000000a7", "a/../../x"}}) {
        ClipboardGroup g = group(id, name);
        g.userId = user;
        g.sortOrder = 1;
        store.insertGroup(g);
    }
    const std::vector<ClipboardGroup> groups = store.fetchAllGroups(user);
    // The two unsafe names as stored, plus the system group.
    ASSERT_EQ(groups.size(), 3u);

    const QStringList folders = FileImportService::initializeWorkDirectory(work(), groups);
    for (const QString& folder : folders) {
        // Each folder's parent, with links and ".." resolved, is the work folder itself.
        EXPECT_EQ(QFileInfo(folder).canonicalPath(), QFileInfo(work()).canonicalFilePath());
        // Each file holds its folder's name, so the item can be traced back to the group whose
        // folder it was dropped into.
        QFile file(folder + "/from " + QFileInfo(folder).fileName() + ".txt");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QFileInfo(folder).fileName().toUtf8());
    }

    QStringList names;
    for (const Manifest& manifest : FileImportService::listSubfolders(work())) {
        EXPECT_EQ(manifest.importableFileCount, 1);
        names.append(manifest.name);
    }
    const auto mapping = FileImportService::mapFoldersToGroups(names, groups);
    ASSERT_EQ(mapping.size(), 3);
    FileImportService::ItemContext storeContext{clock, keys.key()};
    auto result = importThroughBatches(work(), mapping, storeContext);
    ASSERT_EQ(result.items.size(), 3u);
    // Built items carry no user, so one is set before the store takes them.
    for (auto& item : result.items) item.userId = user;
    store.insertItems(result.items);

    for (const ClipboardGroup& g : groups) {
        const auto items = store.fetchAllItems(g.id, user);
        ASSERT_EQ(items.size(), 1u) << g.name.toStdString();
        // Each group gets exactly one item, whose text is the safe name of that group's own
        // folder.
        EXPECT_EQ(items[0].textContent, FileExportService::sanitizeFileName(g.name));
    }
}

}  // namespace
