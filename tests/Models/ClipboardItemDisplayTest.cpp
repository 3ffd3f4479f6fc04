/*
 * Checks how a ClipboardItem presents itself: titles, preview text, the metadata label, the
 * relative-time subtitle, and the source-application icon found through desktop entry files. The
 * display fixture sets the process-wide default locale to Chinese (China) in SetUp and puts the
 * saved one back in TearDown, so expected strings are the Chinese forms unless a test switches
 * locale itself. The title-extraction and own-title tests use no fixture and no locale-dependent
 * text. The icon fixture points the XDG data variables at a temporary directory, so only entries
 * written by writeEntry can be found.
 */
#include "Models/ClipboardItem.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QLocale>
#include <QPixmap>

using namespace corvantile;

namespace {

// Builds a text item whose textContent may be absent; every other field keeps its default value.
ClipboardItem displayedTextItem(std::optional<QString> text) {
    ClipboardItem item;
    item.contentType = ContentType::text;
    item.textContent = std::move(text);
    return item;
}

// An image item with no bytes, size, dimensions or file name, so its title falls back to a byte
// count of zero.
ClipboardItem imageItem() {
    ClipboardItem item;
    item.contentType = ContentType::image;
    return item;
}

}  // namespace

class ClipboardItemDisplayTest : public ::testing::Test {
protected:
    // setDefault affects every later QLocale in the process, which is why TearDown must restore it
    // before other tests run.
    void SetUp() override { QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China)); }
    void TearDown() override { QLocale::setDefault(m_saved); }

private:
    // Constructed with the fixture, before SetUp runs, so it captures the default locale in force
    // beforehand.
    QLocale m_saved;
};

TEST_F(ClipboardItemDisplayTest, TitleAndPreviewOfTexts) {
    struct Case {
        std::optional<QString> text;
        QString title;
        QString preview;
    };
    // 700 characters exceed both limits, so the title expects the first 200 and the preview the
    // first 600.
    const QString longLine = QString(700, QLatin1Char('x'));
    // Absent text and text of only blanks (including the ideographic space U+3000) give the same
    // placeholder for title and preview. The title keeps 200 characters and the preview 600, and
    // trimming comes after that cut. In the last case the title keeps 200 grapheme clusters: 199
    // letters plus "e" with its combining accent, 201 UTF-16 units in all.
    const Case cases[] = {
        {std::nullopt, "空白文本", "空白文本"},
        {QStringLiteral(" \n\t\u3000 "), "空白文本", "空白文本"},
        {QStringLiteral("  hello \n"), "hello", "hello"},
        // The cut comes before the trimming: 250 blanks leave nothing in the title.
        {QString(250, QLatin1Char(' ')) + QStringLiteral("abc"), "空白文本", "abc"},
        {longLine, longLine.left(200), longLine.left(600)},
        // Characters are what a reader sees: an accent stays with its letter.
        {QString(199, QLatin1Char('a')) + QStringLiteral("e\u0301z"),
         QString(199, QLatin1Char('a')) + "e\u0301",
         QString(199, QLatin1Char('a')) + QStringLiteral("e\u0301z")},
    };
    for (const Case& c : cases) {
        const ClipboardItem item = displayedTextItem(c.text);
        EXPECT_EQ(item.title(), c.title);
        EXPECT_EQ(item.previewText(), c.preview);
    }
}

TEST_F(ClipboardItemDisplayTest, TitleOfImagesAndCustomTitles) {
    ClipboardItem image = imageItem();
    // With no size known at all, the title reports 0 bytes and the preview is a fixed image label.
    EXPECT_EQ(image.title(), QStringLiteral("图片（0 字节）"));
    EXPECT_EQ(image.previewText(), QStringLiteral("已复制的图片"));
    // The thumbnail size is used only while no larger source is known; 999 bytes stays in plain
    // bytes.
    image.thumbnailData = QByteArray(999, 'x');
    EXPECT_EQ(image.title(), QStringLiteral("图片（999 字节）"));
    // imageData takes precedence over the thumbnail, and 2000 bytes shows as "2 kB", a 1000-based
    // unit.
    image.imageData = QByteArray(2000, 'x');
    EXPECT_EQ(image.title(), QStringLiteral("图片（2 kB）"));
    // originalImageByteCount takes precedence over both byte arrays; 1,234,567 rounds to one
    // decimal, "1.2 MB".
    image.originalImageByteCount = 1'234'567;
    EXPECT_EQ(image.title(), QStringLiteral("图片（1.2 MB）"));
    // A file name replaces the size title but leaves the preview unchanged.
    image.sourceFileName = QStringLiteral("shot.png");
    EXPECT_EQ(image.title(), QStringLiteral("shot.png"));
    EXPECT_EQ(image.previewText(), QStringLiteral("已复制的图片"));
    // A present but empty file name is used as the title as is; the size fallback does not return.
    image.sourceFileName = QString();
    EXPECT_EQ(image.title(), QString());
}

TEST_F(ClipboardItemDisplayTest, MetadataLabel) {
    ClipboardItem image = imageItem();
    image.originalImageByteCount = 123'456;
    image.originalImageWidth = 800;
    image.originalImageHeight = 600;
    // The size and the dimensions are joined with middle dots; 123,456 bytes shows as "123 kB".
    EXPECT_EQ(image.metadataLabel(), QStringLiteral("图片 · 123 kB · 800×600"));
    // The dimensions appear only when width and height are both present and nonzero; otherwise the
    // size part remains alone.
    image.originalImageWidth = 0;
    EXPECT_EQ(image.metadataLabel(), QStringLiteral("图片 · 123 kB"));
    image.originalImageWidth = 800;
    image.originalImageHeight = std::nullopt;
    EXPECT_EQ(image.metadataLabel(), QStringLiteral("图片 · 123 kB"));

    // Absent text counts as zero characters. The next string is "a", a family emoji joined by
    // zero-width joiners, and "e" plus a combining accent, which gives 3 grapheme clusters.
    EXPECT_EQ(displayedTextItem(std::nullopt).metadataLabel(), QStringLiteral("文本 · 0 字符"));
    // A family emoji is one character; so is an accented letter.
    EXPECT_EQ(
        displayedTextItem(QStringLiteral("a\U0001F468\u200D\U0001F469\u200D\U0001F467e\u0301"))
            .metadataLabel(),
        QStringLiteral("文本 · 3 字符"));
}

TEST_F(ClipboardItemDisplayTest, SubtitleIsRelativeToNow) {
    // subtitle takes "now" in milliseconds, like createdAt, so each case subtracts agoSeconds
    // times 1000.
    const qint64 now = 1'700'000'000'000;
    ClipboardItem item = displayedTextItem(QStringLiteral("x"));
    struct Case {
        qint64 agoSeconds;
        QString text;
    };
    // The largest whole unit is chosen: 3 days stays in days, 14 days becomes 2 weeks, and 400
    // days becomes 1 year.
    const Case cases[] = {
        {5, "5秒钟前"},
        {180, "3分钟前"},
        {7200, "2小时前"},
        {3 * 86400, "3天前"},
        {14 * 86400, "2周前"},
        {400 * 86400, "1年前"},
        // A creation time after "now" (a clock read a moment apart, a
        // device a little ahead) is now: never a time to come.
        {0, "0秒钟前"},
        {-120, "0秒钟前"},
    };
    for (const Case& c : cases) {
        item.createdAt = now - c.agoSeconds * 1000;
        EXPECT_EQ(item.subtitle(now), c.text);
    }
    // The C locale gives abbreviated English units. TearDown restores the saved locale afterwards.
    QLocale::setDefault(QLocale::c());
    item.createdAt = now - 180'000;
    EXPECT_EQ(item.subtitle(now), QStringLiteral("3 min. ago"));
    // Creation times 0 to 120,000 ms ahead of now all read as zero seconds ago; streaming the
    // offset labels any failing case.
    for (qint64 after : {0, 5, 999, 120'000}) {
        item.createdAt = now + after;
        EXPECT_EQ(item.subtitle(now), QStringLiteral("0 sec. ago")) << after;
    }
}

// extractTitle returns the trimmed first line, or nullopt when it is empty. An empty first line
// does not fall through to the second. CRLF, U+2028, U+0085 and form feed all end the line.
// Exactly 50 characters stay whole, and anything longer is cut to 50 plus an ellipsis.
TEST(ClipboardItemExtractTitleTest, FirstLineTrimmedAndShortened) {
    const QString fifty(50, QLatin1Char('b'));
    struct Case {
        QString text;
        std::optional<QString> title;
    };
    const Case cases[] = {
        {"", std::nullopt},
        {"\nLine two", std::nullopt},
        {"   \t\nLine two", std::nullopt},
        {"Line one\r\nLine two", QStringLiteral("Line one")},
        {"  padded \u2028next", QStringLiteral("padded")},
        {"a\u0085b", QStringLiteral("a")},
        {"form\ffeed", QStringLiteral("form")},
        {fifty, fifty},
        {fifty + "c", fifty + QStringLiteral("…")},
        {fifty + "cdef\nmore", fifty + QStringLiteral("…")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ClipboardItem::extractTitle(c.text), c.title) << c.text.toStdString();
}

// A title that only repeats the start of the text (what capture and the
// editor take when no title was given) is no title of the item's own.
TEST(ClipboardItemOwnTitleTest, DerivedTitlesAreToldFromGivenOnes) {
    const QString fifty(50, QLatin1Char('b'));
    const QString texts[] = {
        "Line one\r\nLine two", "  padded \u2028next", fifty + "cdef\nmore",
        "密码 9931\n第二行",    "\t tab first\nx",
    };
    // Every text has a non-empty first line, so dereferencing the extractTitle result below is
    // valid.
    for (const QString& text : texts) {
        SCOPED_TRACE(text.toStdString());
        ClipboardItem item;
        item.contentType = ContentType::text;
        item.textContent = text;
        // As capture titles it, and as the editor does with an empty title.
        for (const std::optional<QString>& derived :
             {ClipboardItem::extractTitle(text), std::optional<QString>(text.left(50))}) {
            item.sourceFileName = derived;
            EXPECT_TRUE(ClipboardItem::titleRepeatsText(*derived, text));
            EXPECT_EQ(item.ownTitle(), std::nullopt);
        }
        // A given title is kept even when it equals a later line of the text or the whole text
        // with one character added.
        for (const QString& given : {QStringLiteral("工资单"), QStringLiteral("Line two"),
                                     QStringLiteral("notes.txt"), text + "!"}) {
            item.sourceFileName = given;
            EXPECT_EQ(item.ownTitle(), given) << given.toStdString();
        }
        // A title of only blanks, or no title at all, counts as no title of the item's own.
        item.sourceFileName = QStringLiteral("   ");
        EXPECT_EQ(item.ownTitle(), std::nullopt);
        item.sourceFileName.reset();
        EXPECT_EQ(item.ownTitle(), std::nullopt);
    }
    // An image's title repeats no text.
    ClipboardItem image;
    image.contentType = ContentType::image;
    // For images, ownTitle returns the stored title unchanged, even one shaped like a generated
    // size label.
    image.sourceFileName = QStringLiteral("图片（12 KB）");
    EXPECT_EQ(image.ownTitle(), QStringLiteral("图片（12 KB）"));
}

class ClipboardItemIconTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_savedHome = qgetenv("XDG_DATA_HOME");
        m_savedDirs = qgetenv("XDG_DATA_DIRS");
        // XDG_DATA_DIRS names a path that is never created, so system-wide desktop entries cannot
        // satisfy a lookup.
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_home.path()));
        qputenv("XDG_DATA_DIRS", QFile::encodeName(m_home.filePath(QStringLiteral("none"))));
        QDir(m_home.path()).mkpath(QStringLiteral("applications"));
        // A 64×64 icon lets the test check that a 32-pixel request yields a 32×32 pixmap.
        QImage icon(64, 64, QImage::Format_ARGB32);
        icon.fill(Qt::red);
        m_iconPath = m_home.filePath(QStringLiteral("icon.png"));
        ASSERT_TRUE(icon.save(m_iconPath));
    }
    void TearDown() override {
        qputenv("XDG_DATA_HOME", m_savedHome);
        qputenv("XDG_DATA_DIRS", m_savedDirs);
    }

    // The main group points at the real icon. The trailing Desktop Action group carries a missing
    // icon path and a different StartupWMClass, so a match drawn from that group would not give a
    // usable icon.
    QString writeEntry(const QString& fileName, const QString& extraLines) {
        const QString path = m_home.filePath(QStringLiteral("applications/") + fileName);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(("[Desktop Entry]\nType=Application\nName=Test\nIcon=" + m_iconPath + "\n" +
                    extraLines +
                    "\n[Desktop Action New]\nIcon=/nowhere.png\nStartupWMClass=Wrong\n")
                       .toUtf8());
        return path;
    }

    // Only sourceAppBundleId is set; it holds the window class that sourceAppIcon looks up.
    static ClipboardItem from(const QString& windowClass) {
        ClipboardItem item;
        item.sourceAppBundleId = windowClass;
        return item;
    }

    test::TempDir m_home;
    QString m_iconPath;

private:
    QByteArray m_savedHome;
    QByteArray m_savedDirs;
};

TEST_F(ClipboardItemIconTest, FindsTheApplicationByWindowClassOrFileNameAndCachesIt) {
    // Matched through its StartupWMClass line. The second entry has no such line and is matched by
    // its file name.
    const QString entry = writeEntry(QStringLiteral("org.example.Editor.desktop"),
                                     QStringLiteral("StartupWMClass=IconTestEditor"));
    writeEntry(QStringLiteral("icontestviewer.desktop"), QString());

    const std::optional<QIcon> sized = from(QStringLiteral("IconTestEditor")).sourceAppIcon(32);
    ASSERT_TRUE(sized);
    EXPECT_EQ(sized->pixmap(QSize(32, 32)).size(), QSize(32, 32));
    EXPECT_TRUE(from(QStringLiteral("IconTestViewer")).sourceAppIcon());  // file name, any case
    EXPECT_FALSE(ClipboardItem().sourceAppIcon(32));                      // no source application

    // A second call with the same class and size is served from the cache.
    ASSERT_TRUE(QFile::remove(entry));
    EXPECT_TRUE(from(QStringLiteral("IconTestEditor")).sourceAppIcon(32));
}

TEST_F(ClipboardItemIconTest, UnknownApplicationsAreNotCached) {
    // A failed lookup stores nothing, so the same class and size succeed once a matching entry
    // exists.
    EXPECT_FALSE(from(QStringLiteral("IconTestLateApp")).sourceAppIcon(16));
    writeEntry(QStringLiteral("late.desktop"), QStringLiteral("StartupWMClass=IconTestLateApp"));
    EXPECT_TRUE(from(QStringLiteral("IconTestLateApp")).sourceAppIcon(16));
}
