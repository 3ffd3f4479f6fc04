// The folder export against real folders under a temporary directory: the
// layout and names it writes, its counts and errors, and the naming rules as
// tables.

#include "Models/ClipboardGroup.h"
#include "Models/ClipboardItem.h"
#include "Platform/Clock.h"
#include "Services/FileExportService.h"
#include "Services/FileSystemError.h"
#include "support/AwaitTask.h"
#include "support/FileContents.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QThread>

#include <sys/stat.h>

using namespace corvantile;
using ExportError = FileExportService::ExportError;
using GroupItems = FileExportService::GroupItems;

namespace {

// Sets only the id and name. The id is "group-" plus the name, so "a/b" gives "group-a/b". The
// export's folder names below come from the name alone.
ClipboardGroup group(const QString& name) {
    ClipboardGroup g;
    g.id = QStringLiteral("group-") + name;
    g.name = name;
    return g;
}

// The optional title goes into sourceFileName, which resolveBaseName uses first when content
// naming is on. Passing rtf bytes makes the export write a .rtf file beside the .txt.
ClipboardItem textItem(const QString& id, std::optional<QString> text,
                       std::optional<QString> title = std::nullopt,
                       std::optional<QByteArray> rtf = std::nullopt) {
    ClipboardItem item;
    item.id = id;
    item.contentType = ContentType::text;
    item.textContent = std::move(text);
    item.sourceFileName = std::move(title);
    item.rtfData = std::move(rtf);
    return item;
}

// Builds an image item with optional bytes. A missing or empty byte array gives an item with
// nothing to write.
ClipboardItem imageItem(const QString& id, std::optional<QByteArray> data,
                        std::optional<QString> title = std::nullopt) {
    ClipboardItem item;
    item.id = id;
    item.contentType = ContentType::image;
    item.imageData = std::move(data);
    item.sourceFileName = std::move(title);
    return item;
}

// Encodes a 4x3 red image as PNG in memory. The result has a real PNG signature for
// detectImageExtension, and the tests compare written files against it byte for byte.
QByteArray pngBytes() {
    QImage image(4, 3, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Every file below `root`, as paths relative to it, sorted.
QStringList filesBelow(const QString& root) {
    QStringList files;
    const QDir base(root);
    // A std::function, because a lambda cannot name itself to recurse. Hidden entries are listed
    // so dot files show up. Folders are walked into but never listed themselves, so an empty
    // folder leaves no trace and tests check for it with QFileInfo::exists instead.
    std::function<void(const QString&)> walk = [&](const QString& path) {
        const QDir dir(path);
        for (const QFileInfo& info :
             dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)) {
            if (info.isDir())
                walk(info.filePath());
            else
                files.append(base.relativeFilePath(info.filePath()));
        }
    };
    walk(root);
    // QStringList::sort is case-sensitive, so uppercase comes first: "g/NOTE_4.txt" sorts before
    // "g/Note.txt", whatever order the files were written in.
    files.sort();
    return files;
}

// Each test gets a fresh temporary folder as the chosen export destination and a clock fixed at
// 2025-03-02 09:05:03 local time. That clock is why every export folder name here ends in
// "20250302090503".
class FileExportServiceTest : public ::testing::Test {
protected:
    // Uses the user id "u1", so the export folder becomes chosen/<prefix>_u1_<timestamp><suffix>.
    // exportTo throws ExportError or FileSystemError instead of returning when the run cannot
    // start.
    FileExportService::ExportResult run(const std::vector<GroupItems>& grouped,
                                        bool contentNames = true) {
        return FileExportService::exportTo(chosen.path(), QStringLiteral("u1"), grouped,
                                           contentNames, clock);
    }
    // The files the run wrote, relative to its export folder.
    QStringList written(const FileExportService::ExportResult& result) {
        // exportRootURL is a plain local path here; filesBelow opens it as a folder.
        return filesBelow(result.exportRootURL);
    }

    test::TempDir chosen;
    // The QDateTime is local time, matching how timestamp() turns the same date and time into
    // "20250302090503" in the naming test.
    ManualClock clock{QDateTime(QDate(2025, 3, 2), QTime(9, 5, 3)).toMSecsSinceEpoch()};
};

// --- Naming rules ---

TEST(FileExportServiceNamingTest, sanitizeFileNameReplacesTrimsAndFallsBack) {
    struct Case {
        QString name;
        QString safe;
    };
    // "  a/b:c  ": separators become underscores and then outer spaces are trimmed, giving
    // "a_b_c". ". . ." and ".." trim to nothing, so they fall back to "untitled". Leading and
    // trailing stops are stripped but inner ones stay ("a..b"). Line breaks and C0 controls become
    // "_", while DEL and a no-break space are kept.
    const Case cases[] = {
        {"Note", "Note"},
        {"a/b", "a_b"},
        {"a:b", "a_b"},
        {"/:\\*?\"<>|", "_________"},
        {"  a/b:c  ", "a_b_c"},
        {". . .", "untitled"},
        {"", "untitled"},
        {"..", "untitled"},
        {".hidden.", "hidden"},
        {"a..b", "a..b"},
        {"a\r\nb", "a_b"},  // CR LF is one character
        {"a\nb\rc\u000bd\u000ce", "a_b_c_d_e"},
        {QStringLiteral("a\u0085b\u2028c\u2029d"), "a_b_c_d"},
        {"tab\there", "tab_here"},
        {QStringLiteral("nul") + QChar(0) + QStringLiteral("x"), "nul_x"},
        {QStringLiteral("del\u007f"), QStringLiteral("del\u007f")},
        {QStringLiteral("a\u00a0"), QStringLiteral("a\u00a0")},  // only spaces are trimmed
        {QStringLiteral("工作 笔记"), QStringLiteral("工作 笔记")},
        {QStringLiteral("cafe\u0301"), QStringLiteral("cafe\u0301")},
        {QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467"),
         QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467")},
        // A slash carrying a combining mark is still a path separator.
        {QStringLiteral("a/\u0301b"), "a_b"},
        {"a/../../x", "a_.._.._x"},
    };
    for (const Case& c : cases) {
        // The input is streamed into the failure message, so a failing row names its own case.
        EXPECT_EQ(FileExportService::sanitizeFileName(c.name), c.safe) << c.name.toStdString();
    }
}

TEST(FileExportServiceNamingTest, resolveBaseNameFollowsTitleThenContentThenId) {
    // When a text has nothing usable, the fallback is the id's leading "0190a1b2". An image
    // without a title gets the whole id.
    const QString id = QStringLiteral("0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b");
    struct Case {
        const char* what;
        ClipboardItem item;
        bool contentNames;
        QString base;
    };
    // Precedence: with naming off the id is used. Otherwise a non-blank title, then the text, then
    // the short id. Text has its line breaks turned into spaces ("two\nlines\r\n" gives "two
    // lines") and is cut to 20 characters, then trailing spaces or stops are trimmed ("…s tuvwxyz"
    // cut to "…s " gives 19 letters). 25 emoji are 50 UTF-16 units, but 20 characters are kept.
    // The id "../../x" becomes ".._.._x" and then, with leading stops stripped, "_.._x".
    const Case cases[] = {
        {"naming off", textItem(id, "Hello", "Title"), false, id},
        {"title", textItem(id, "Hello", "  a/b:c  "), true, "a_b_c"},
        {"title of stops and spaces", textItem(id, "Hello", " . . "), true, "untitled"},
        {"blank title falls back to the text", textItem(id, "Hello", " \n\t "), true, "Hello"},
        {"text on one line", textItem(id, "two\nlines\r\n"), true, "two lines"},
        {"line breaks only", textItem(id, "\n\n"), true, "0190a1b2"},
        {"no text", textItem(id, std::nullopt), true, "0190a1b2"},
        {"first 20 characters", textItem(id, "abcdefghijklmnopqrstuvwxyz0123"), true,
         "abcdefghijklmnopqrst"},
        {"trailing space among them trimmed", textItem(id, "abcdefghijklmnopqrs tuvwxyz"), true,
         "abcdefghijklmnopqrs"},
        {"trailing stop among them trimmed", textItem(id, "abcdefghijklmnopqrs.tuvwxyz"), true,
         "abcdefghijklmnopqrs"},
        {"characters, not code units", textItem(id, QStringLiteral("\U0001F600").repeated(25)),
         true, QStringLiteral("\U0001F600").repeated(20)},
        {"unsafe text", textItem(id, "a/b?"), true, "a_b_"},
        {"image without title", imageItem(id, pngBytes()), true, id},
        {"image with title", imageItem(id, pngBytes(), "Shot"), true, "Shot"},
        {"an id from elsewhere is made safe", textItem("../../x", "t"), false, "_.._x"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FileExportService::resolveBaseName(c.item, c.contentNames), c.base) << c.what;
    }
}

TEST(FileExportServiceNamingTest, detectImageExtensionByFirstBytes) {
    // Returns a zero-filled buffer of `size` bytes (12 by default) with `head` at the start.
    // Twelve bytes is what the WebP check needs: "RIFF" at 0 and "WEBP" at 8.
    auto bytes = [](std::initializer_list<int> head, int size = 12) {
        QByteArray data(size, '\0');
        int i = 0;
        for (int b : head) data[i++] = char(b);
        return data;
    };
    struct Case {
        const char* what;
        QByteArray data;
        QString ext;
    };
    // Anything not recognised falls back to "png". That includes a JPEG signature in only 11
    // bytes, so input shorter than 12 bytes is never matched. A RIFF header with another form type
    // ("WAVE") also falls back.
    const Case cases[] = {
        {"11 bytes of JPEG", bytes({0xFF, 0xD8, 0xFF}, 11), "png"},
        {"empty", QByteArray(), "png"},
        {"JPEG", bytes({0xFF, 0xD8, 0xFF, 0xE0}), "jpg"},
        {"PNG", pngBytes(), "png"},
        {"GIF", bytes({0x47, 0x49, 0x46, 0x38, 0x39, 0x61}), "gif"},
        {"BMP", bytes({0x42, 0x4D}), "bmp"},
        {"TIFF little-endian", bytes({0x49, 0x49, 0x2A, 0x00}), "tiff"},
        {"TIFF big-endian", bytes({0x4D, 0x4D, 0x00, 0x2A}), "tiff"},
        {"WebP", bytes({0x52, 0x49, 0x46, 0x46, 1, 2, 3, 4, 0x57, 0x45, 0x42, 0x50}), "webp"},
        {"RIFF that is not WebP",
         bytes({0x52, 0x49, 0x46, 0x46, 1, 2, 3, 4, 0x57, 0x41, 0x56, 0x45}), "png"},
        {"unknown", QByteArray("plain text bytes"), "png"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FileExportService::detectImageExtension(c.data), c.ext) << c.what;
    }
}

TEST(FileExportServiceNamingTest, uniqueNamesDifferWithoutCaseAndKeepTheirExtension) {
    // A single UsedNames set is shared by every call, as the export shares one per folder, so each
    // allocation sees the earlier ones.
    FileExportService::UsedNames used;
    QStringList names;
    // Names clash without regard to case but keep their own spelling. "Note" takes Note.txt.
    // "NOTE" finds that taken and gets _2. "note" finds both Note.txt and NOTE_2.txt taken and
    // gets _3.
    for (const char* base : {"Note", "NOTE", "note"})
        names.append(FileExportService::allocateUniqueURL("/f", base, "txt", used));
    // The extension is part of the name, so "a" is free once each as .rtf, .png and .txt.
    for (const char* ext : {"rtf", "png"})
        names.append(FileExportService::allocateUniqueURL("/f", "a", ext, used));
    names.append(FileExportService::allocateUniqueURL("/f", "a", "txt", used));
    EXPECT_EQ(names, QStringList({"/f/Note.txt", "/f/NOTE_2.txt", "/f/note_3.txt", "/f/a.rtf",
                                  "/f/a.png", "/f/a.txt"}));
}

TEST(FileExportServiceNamingTest, timestampIsFourteenDigits) {
    // yyyyMMddHHmmss with zero padding: 9:05:03 becomes "090503".
    EXPECT_EQ(FileExportService::timestamp(QDateTime(QDate(2025, 3, 2), QTime(9, 5, 3))),
              "20250302090503");
    EXPECT_EQ(FileExportService::timestamp(QDateTime(QDate(1999, 12, 31), QTime(23, 59, 59))),
              "19991231235959");
}

// --- Runs ---

TEST_F(FileExportServiceTest, writesTheLayoutWithItsFolderNameAndCounts) {
    // The text item with RTF writes two files and the image one, "Empty" writes none and "a/b"
    // one. That totals 4, so succeeded counts files, not items.
    const std::vector<GroupItems> grouped{
        {group("临时"),
         {textItem("id-1", "Hello", std::nullopt, QByteArray("{\\rtf1 Hello}")),
          imageItem("id-2", pngBytes(), "Shot")}},
        {group("Empty"), {}},
        {group("a/b"), {textItem("id-3", "x", "Note")}},
    };
    // The user id "u/1" is sanitized to "u_1" in the export folder name, the same as group names.
    const auto result =
        FileExportService::exportTo(chosen.path(), QStringLiteral("u/1"), grouped, true, clock);
    EXPECT_EQ(result.exportRootURL,
              chosen.filePath(QStringLiteral("Corvantile_u_1_20250302090503数据导出")));
    EXPECT_EQ(result.succeeded, 4);
    EXPECT_EQ(result.failed, 0);
    EXPECT_EQ(written(result),
              QStringList({"a_b/Note.txt", "临时/Hello.rtf", "临时/Hello.txt", "临时/Shot.png"}));
    EXPECT_EQ(test::fileBytes(result.exportRootURL + "/临时/Hello.txt"), QByteArray("Hello"));
    EXPECT_EQ(test::fileBytes(result.exportRootURL + "/临时/Hello.rtf"),
              QByteArray("{\\rtf1 Hello}"));
    EXPECT_EQ(test::fileBytes(result.exportRootURL + "/临时/Shot.png"), pngBytes());
    // A group without items gets no folder.
    EXPECT_FALSE(QFileInfo::exists(result.exportRootURL + "/Empty"));
}

TEST_F(FileExportServiceTest, textIsUtf8WithoutByteOrderMark) {
    const auto result = run({{group("g"), {textItem("id-1", QStringLiteral("中文 text"), "t")}}});
    // The expected bytes are exactly toUtf8(), so any byte-order mark before the text would fail
    // the comparison.
    EXPECT_EQ(test::fileBytes(result.exportRootURL + "/g/t.txt"),
              QStringLiteral("中文 text").toUtf8());
}

TEST_F(FileExportServiceTest, theExportIsForItsOwnerAloneWhateverTheUmask) {
    // The most open umask: what the files get is the export's own choice.
    const mode_t previous = ::umask(0);
    const auto result = run({{group("g"),
                              {textItem("id-1", "Hello", "t", QByteArray("{\\rtf1 Hello}")),
                               imageItem("id-2", pngBytes(), "Shot")}}});
    ::umask(previous);
    // lstat does not follow a link, and masking with 07777 keeps the setuid, setgid and sticky
    // bits too, so 0700 and 0600 must match exactly.
    auto mode = [](const QString& path) {
        struct stat status {};
        EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &status), 0) << path.toStdString();
        return status.st_mode & 07777;
    };
    EXPECT_EQ(mode(result.exportRootURL), 0700u);
    EXPECT_EQ(mode(result.exportRootURL + "/g"), 0700u);
    for (const QString& file : written(result)) {
        SCOPED_TRACE(file.toStdString());
        EXPECT_EQ(mode(result.exportRootURL + "/" + file), 0600u);
    }
    // Confirms the loop checked all three files: t.txt, t.rtf and Shot.png.
    EXPECT_EQ(written(result).size(), 3);
}

TEST_F(FileExportServiceTest, aFolderWithOnlyDotEntriesCountsAsEmpty) {
    // A hidden file and a hidden folder are the only entries. The export still runs, so entries
    // whose names start with a dot are not counted when checking that the folder is empty.
    QFile(chosen.filePath(".DS_Store")).open(QIODevice::WriteOnly);
    QDir(chosen.path()).mkdir(".git");
    const auto result = run({{group("g"), {textItem("id-1", "x", "a")}}});
    EXPECT_EQ(result.succeeded, 1);
}

TEST_F(FileExportServiceTest, aVisibleEntryFailsBeforeTheDataIsLookedAt) {
    QFile(chosen.filePath("readme")).open(QIODevice::WriteOnly);
    // The empty data set would otherwise be rejected as noData. Getting folderNotEmpty for both
    // inputs shows the folder is checked before the data.
    for (const std::vector<GroupItems>& grouped :
         {std::vector<GroupItems>{}, std::vector<GroupItems>{{group("g"), {textItem("1", "x")}}}}) {
        try {
            run(grouped);
            FAIL() << "exported into a folder that is not empty";
        } catch (const ExportError& error) {
            EXPECT_EQ(error.kind(), ExportError::Kind::folderNotEmpty);
            EXPECT_EQ(error.description(), QStringLiteral("请选择一个空文件夹"));
        }
    }
    // Neither attempt left anything beside the existing file.
    EXPECT_EQ(filesBelow(chosen.path()), QStringList({"readme"}));
}

TEST_F(FileExportServiceTest, groupsWithoutItemsAreNoData) {
    try {
        // Groups that exist but hold no items are rejected just like no groups at all.
        run({{group("a"), {}}, {group("b"), {}}});
        FAIL() << "exported nothing without an error";
    } catch (const ExportError& error) {
        EXPECT_EQ(error.kind(), ExportError::Kind::noData);
        EXPECT_EQ(error.description(), QStringLiteral("没有可导出的数据"));
    }
    // The chosen folder stays empty, so the export root is created only after the data check
    // passes.
    EXPECT_TRUE(
        QDir(chosen.path()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
}

TEST_F(FileExportServiceTest, anUnreadableFolderIsAFileSystemError) {
    try {
        // A path that does not exist fails when the folder is read, and the description embeds
        // that path.
        FileExportService::exportTo(chosen.filePath("missing"), "u1",
                                    {{group("g"), {textItem("1", "x")}}}, true, clock);
        FAIL() << "exported into a missing folder";
    } catch (const FileSystemError& error) {
        EXPECT_EQ(error.kind(), FileSystemError::Kind::folderUnreadable);
        EXPECT_EQ(error.description(), QStringLiteral("无法读取文件夹“") +
                                           chosen.filePath("missing") +
                                           QStringLiteral("”：文件夹不存在"));
    }
}

TEST_F(FileExportServiceTest, equalTitlesInOneGroupGetNumberedNames) {
    // Same title four times: Note, Note, note, NOTE. Items are numbered in their order, so the
    // second "Note" becomes Note_2 and holds "b". The case-sensitive sort of the listing puts
    // NOTE_4 first.
    const auto result = run({{group("g"),
                              {textItem("1", "a", "Note"), textItem("2", "b", "Note"),
                               textItem("3", "c", "note"), textItem("4", "d", "NOTE")}}});
    EXPECT_EQ(written(result),
              QStringList({"g/NOTE_4.txt", "g/Note.txt", "g/Note_2.txt", "g/note_3.txt"}));
    EXPECT_EQ(test::fileBytes(result.exportRootURL + "/g/Note_2.txt"), QByteArray("b"));
}

// Groups whose names make one folder share it without overwriting each other.
TEST_F(FileExportServiceTest, groupsSharingAFolderShareItsNames) {
    // "a/b" and "a:b" both sanitize to "a_b". Their items share one set of used names, so the
    // second "Note" becomes Note_2.txt instead of overwriting the first.
    const auto result = run({{group("a/b"), {textItem("1", "first", "Note")}},
                             {group("a:b"), {textItem("2", "second", "Note")}}});
    EXPECT_EQ(result.succeeded, 2);
    EXPECT_EQ(result.failed, 0);
    EXPECT_EQ(written(result), QStringList({"a_b/Note.txt", "a_b/Note_2.txt"}));
    EXPECT_EQ(test::fileBytes(result.exportRootURL + "/a_b/Note.txt"), QByteArray("first"));
    EXPECT_EQ(test::fileBytes(result.exportRootURL + "/a_b/Note_2.txt"), QByteArray("second"));
}

TEST_F(FileExportServiceTest, itemsWithNothingToWriteCountAsFailures) {
    // A missing or empty image, and a missing or empty text, each count as one failure. Item 5 has
    // no text but has RTF, so only rich.rtf is written: 1 succeeded, 4 failed.
    const auto result = run(
        {{group("g"),
          {imageItem("1", std::nullopt), imageItem("2", QByteArray()), textItem("3", std::nullopt),
           textItem("4", ""), textItem("5", std::nullopt, "rich", QByteArray("{\\rtf1}"))}}});
    EXPECT_EQ(result.succeeded, 1);
    EXPECT_EQ(result.failed, 4);
    EXPECT_EQ(written(result), QStringList({"g/rich.rtf"}));
}

TEST_F(FileExportServiceTest, imageExtensionsComeFromTheBytesNotTheTitle) {
    // A 12-byte JPEG header, long enough for detection.
    const QByteArray jpeg = QByteArray::fromHex("ffd8ffe000104a4649460001");
    const auto result =
        run({{group("g"),
              {imageItem("1", jpeg, "photo.png"), imageItem("2", QByteArray(11, 'x'), "short")}}});
    // The title's inner dot survives sanitizing, so "photo.png" keeps it and gains ".jpg". The 11
    // bytes are too short to match anything, so they fall back to png.
    EXPECT_EQ(written(result), QStringList({"g/photo.png.jpg", "g/short.png"}));
}

TEST_F(FileExportServiceTest, withoutContentNamesEveryFileIsNamedAfterItsItem) {
    // With naming off, the titles "T" and "S" are ignored. Both files of the text item take its
    // full id, and only their extensions differ.
    const auto result = run(
        {{group("g"),
          {textItem("0190a1b2-0000-7000-8000-000000000001", "Hello", "T", QByteArray("{\\rtf1}")),
           imageItem("0190a1b2-0000-7000-8000-000000000002", pngBytes(), "S")}}},
        false);
    EXPECT_EQ(written(result), QStringList({"g/0190a1b2-0000-7000-8000-000000000001.rtf",
                                            "g/0190a1b2-0000-7000-8000-000000000001.txt",
                                            "g/0190a1b2-0000-7000-8000-000000000002.png"}));
}

// Ids arrive from other devices; one shaped like a path stays a file name.
TEST_F(FileExportServiceTest, anIdShapedLikeAPathStaysInItsGroupFolder) {
    // "../../../escaped" becomes ".._.._.._escaped" and then loses its leading stops, so no path
    // separator reaches the file system.
    const auto result = run({{group("g"), {textItem("../../../escaped", "x")}}}, false);
    EXPECT_EQ(written(result), QStringList({"g/_.._.._escaped.txt"}));
    // Counted from the chosen folder itself: the single file written is the one inside the group
    // folder.
    EXPECT_EQ(filesBelow(chosen.path()).size(), 1);
}

TEST_F(FileExportServiceTest, aFileThatCannotBeWrittenIsCountedAndTheRunGoesOn) {
    // A 300-character title gives a file name the file system refuses, so that one write fails.
    const QString tooLong(300, QLatin1Char('x'));
    const auto result =
        run({{group("g"), {textItem("1", "a", tooLong), textItem("2", "b", "fine")}}});
    EXPECT_EQ(result.succeeded, 1);
    EXPECT_EQ(result.failed, 1);
    EXPECT_EQ(written(result), QStringList({"g/fine.txt"}));
}

// The second group's folder name is too long to create. That error aborts the whole run, unlike a
// failed file, which is only counted.
TEST_F(FileExportServiceTest, aGroupFolderThatCannotBeMadeEndsTheRunKeepingWhatWasWritten) {
    const QString tooLong(300, QLatin1Char('g'));
    try {
        run({{group("first"), {textItem("1", "a", "kept")}},
             {group(tooLong), {textItem("2", "b", "lost")}}});
        FAIL() << "a folder that cannot exist was made";
    } catch (const FileSystemError& error) {
        EXPECT_EQ(error.kind(), FileSystemError::Kind::folderNotCreated);
        // Checked by the reason at the end of the description only, since the rest embeds the long
        // path.
        EXPECT_TRUE(error.description().endsWith(QStringLiteral("：名称过长")));
    }
    // The file from the first group stays on disk; nothing is removed when the run aborts.
    EXPECT_EQ(filesBelow(chosen.path()),
              QStringList({"Corvantile_u1_20250302090503数据导出/first/kept.txt"}));
}

// Whatever is already in a folder is never replaced: the item takes the next name.
TEST_F(FileExportServiceTest, writeItemNeverReplacesAFile) {
    QFile existing(chosen.filePath("Note.txt"));
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.write("theirs");
    existing.close();
    // Note_2.txt is a dangling link to a file that does not exist, so it takes the next name
    // without pointing anything outside.
    ASSERT_TRUE(QFile::link(chosen.filePath("elsewhere"), chosen.filePath("Note_2.txt")));
    // A fresh set of used names, so only what is already on disk pushes the item to Note_3.
    FileExportService::UsedNames used;
    const auto counts =
        FileExportService::writeItem(textItem("1", "ours", "Note"), chosen.path(), true, used);
    // The pair is (succeeded, failed) for this one item.
    EXPECT_EQ(counts, std::make_pair(qint64(1), qint64(0)));
    EXPECT_EQ(test::fileBytes(chosen.filePath("Note.txt")), QByteArray("theirs"));
    // The link's target was never created, so writing did not follow the link.
    EXPECT_FALSE(QFileInfo::exists(chosen.filePath("elsewhere")));
    EXPECT_EQ(test::fileBytes(chosen.filePath("Note_3.txt")), QByteArray("ours"));
}

TEST_F(FileExportServiceTest, exportInBackgroundWritesOnAWorkerAndReturnsTheResult) {
    const std::vector<GroupItems> grouped{{group("g"), {textItem("1", "a", "one")}}};
    // awaitTask blocks until the worker finishes and hands back its result.
    const auto result = test::awaitTask(FileExportService::exportInBackground(
        chosen.path(), QStringLiteral("u1"), grouped, true, clock));
    EXPECT_EQ(result.succeeded, 1);
    EXPECT_EQ(written(result), QStringList({"g/one.txt"}));

    // Its errors come back as thrown.
    EXPECT_THROW(test::awaitTask(FileExportService::exportInBackground(
                     chosen.path(), QStringLiteral("u1"), grouped, true, clock)),
                 ExportError);
}

}  // namespace
