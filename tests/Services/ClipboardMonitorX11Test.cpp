// Capture end to end on a real X server: another client copies, the monitor
// polls the real clipboard, the pasteboard service reads it on a worker, and
// the item arrives on the GUI thread. A watchdog on the GUI thread's event
// loop checks that nothing here ever holds that thread up.
#include "Services/ClipboardMonitor.h"

#include "Platform/AppDataFolder.h"
#include "Platform/FrontApplicationX11.h"
#include "Platform/SecretStore.h"
#include "Platform/SystemLog.h"
#include "Platform/X11Clipboard.h"
#include "Security/EncryptionKeyStore.h"
#include "Services/PasteboardService.h"
#include "support/CaptureWatch.h"
#include "support/DataKeyScope.h"
#include "support/FakeX11Peer.h"
#include "support/HostilePictures.h"
#include "support/NextPoll.h"
#include "support/TempDir.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <QtConcurrent>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <array>

namespace corvantile {
namespace {

using test::FakeX11Peer;

using test::DataKeyScope;

// Records the longest pause between two turns of the GUI thread's event loop,
// and when (since the watch began) it ended.
class EventLoopWatchdog {
public:
    EventLoopWatchdog() {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 gap = m_sinceLast.restart();
            if (gap > m_maxGapMs) {
                m_maxGapMs = gap;
                m_maxGapEndedAtMs = m_sinceStart.elapsed();
            }
        });
        restart();
        m_timer.start();
    }
    // Forgets what came before: the test's own preparations on this thread
    // are not the code under test.
    void restart() {
        m_maxGapMs = 0;
        m_maxGapEndedAtMs = 0;
        m_sinceLast.start();
        m_sinceStart.start();
    }
    qint64 maxGapMs() const { return m_maxGapMs; }
    qint64 maxGapEndedAtMs() const { return m_maxGapEndedAtMs; }

private:
    QTimer m_timer;
    QElapsedTimer m_sinceLast;
    QElapsedTimer m_sinceStart;
    qint64 m_maxGapMs = 0;
    qint64 m_maxGapEndedAtMs = 0;
};

// A PNG of width × height black pixels written by hand: its zlib stream is one
// fixed-Huffman block of back references, so even 100 megapixels take a few
// megabytes and no time to make.
QByteArray blackPng(quint32 width, quint32 height) {
    std::array<quint32, 256> table{};
    for (quint32 n = 0; n < 256; ++n) {
        quint32 c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    auto crc = [&](const QByteArray& bytes) {
        quint32 c = 0xFFFFFFFFu;
        for (char b : bytes) c = table[(c ^ quint8(b)) & 0xFF] ^ (c >> 8);
        return c ^ 0xFFFFFFFFu;
    };
    auto be32 = [](quint32 v) {
        const char bytes[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
        return QByteArray(bytes, 4);
    };
    auto chunk = [&](const char* type, const QByteArray& data) {
        const QByteArray body = QByteArray(type) + data;
        return be32(quint32(data.size())) + body + be32(crc(body));
    };

    const quint64 rawSize = quint64(height) * (1 + quint64(width) * 3);  // all zero bytes
    QByteArray deflate;
    quint64 bits = 0;
    int bitCount = 0;
    auto put = [&](quint32 value, int count) {  // least significant bit first
        bits |= quint64(value) << bitCount;
        bitCount += count;
        while (bitCount >= 8) {
            deflate.append(char(bits & 0xFF));
            bits >>= 8;
            bitCount -= 8;
        }
    };
    auto code = [&](quint32 value, int count) {  // Huffman codes go most significant bit first
        quint32 reversed = 0;
        for (int i = 0; i < count; ++i) reversed |= ((value >> i) & 1) << (count - 1 - i);
        put(reversed, count);
    };
    put(1, 1);      // final block
    put(1, 2);      // fixed Huffman codes
    code(0x30, 8);  // literal 0
    const quint64 matches = (rawSize - 1) / 258;
    for (quint64 i = 0; i < matches; ++i) {
        code(0xC5, 8);  // length 258
        code(0, 5);     // distance 1
    }
    for (quint64 i = 0; i < (rawSize - 1) % 258; ++i) code(0x30, 8);
    code(0, 7);  // end of block
    if (bitCount > 0) put(0, 8 - bitCount);
    const quint32 adler = (quint32(rawSize % 65521) << 16) | 1;

    QByteArray ihdr = be32(width) + be32(height);
    ihdr.append(char(8)).append(char(2)).append(char(0)).append(char(0)).append(char(0));
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) +
           chunk("IDAT", QByteArray("\x78\x01", 2) + deflate + be32(adler)) + chunk("IEND", {});
}

QByteArray encodedImage(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(30, 120, 200));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

class ClipboardMonitorX11Test : public ::testing::Test {
protected:
    void SetUp() override {
        X11Clipboard::Options options;
        options.timeouts.stepTimeoutMs = 500;
        options.maxReadBytes = maxReadBytes;
        pasteboard = X11Clipboard::create(options);
        ASSERT_NE(pasteboard, nullptr) << "no X server with XFIXES on DISPLAY";
        service = std::make_shared<PasteboardService>(pasteboard, keys.store(), Clock::system(),
                                                      FrontApplicationX11::create());
        monitor = std::make_unique<ClipboardMonitor>(service, pasteboard, pasteboard->changeCount(),
                                                     polls);
        captures.emplace(*monitor, *pasteboard);
        monitor->setOnNewItem([this](const ClipboardItem& item) {
            items.append(item);
            arrivals.append(clock.elapsed());
        });
        clock.start();
        monitor->start();
        // The application "in front" while the copies are made.
        ASSERT_TRUE(front.start(FakeX11Peer::Role::window, "CorvantileSource"));
        watchdog.restart();
    }

    void TearDown() override {
        // Reading or sealing a large copy on the GUI thread stops it for
        // seconds; a busy runner's scheduler alone can pause it for a tenth.
        EXPECT_LT(watchdog.maxGapMs(), 500) << "the GUI thread stood still until "
                                            << watchdog.maxGapEndedAtMs() << " ms into the watch";
        monitor.reset();
        if (xclip.state() != QProcess::NotRunning) {
            xclip.kill();
            xclip.waitForFinished(2000);
        }
    }

    QString writeFile(const QString& name, const QByteArray& bytes) {
        QFile file(files.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return file.fileName();
    }

    // Another client copies: xclip owns `target`. Returns when the clipboard
    // has changed hands (the moment a capture may start from).
    qint64 xclipCopies(const QString& target, QByteArray bytes) {
        const QString path = writeFile("xclip-input", bytes);
        bytes = QByteArray();
        const qint64 before = pasteboard->changeCount();
        xclip.start("xclip", {"-quiet", "-selection", "clipboard", "-t", target, "-i", path});
        // Starting a process (fork) and preparing the data are the test's own
        // work on this thread: the watch begins after them.
        watchdog.restart();
        EXPECT_TRUE(QTest::qWaitFor([&] { return pasteboard->changeCount() > before; }, 5000));
        return clock.elapsed();
    }

    // Waits until the monitor finished reading the latest change; returns the
    // items captured by then.
    QList<ClipboardItem> settle(int timeoutMs = 3000) {
        EXPECT_TRUE(captures->waitForLatestCapture(timeoutMs));
        // One more poll: a change is never read twice.
        EXPECT_TRUE(test::waitForNextPoll(*captures, polls, timeoutMs));
        return items;
    }

    void expectOneItemSoon(qint64 copiedAt, qint64 allowanceMs) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return !items.isEmpty(); }, int(allowanceMs) + 3000));
        EXPECT_LE(arrivals.first() - copiedAt, allowanceMs);
        EXPECT_TRUE(test::waitForNextPoll(*captures, polls, 3000));
        EXPECT_EQ(items.size(), 1);
    }

    // What one read may take; a fixture may lower it before SetUp.
    qint64 maxReadBytes = Pasteboard::maxReadBytes;
    EventLoopWatchdog watchdog;
    DataKeyScope keys;
    test::TempDir files;
    QElapsedTimer clock;
    // The monitor's: its polls are counted.
    test::CountingClock polls;
    std::shared_ptr<X11Clipboard> pasteboard;
    std::shared_ptr<PasteboardService> service;
    std::unique_ptr<ClipboardMonitor> monitor;
    std::optional<test::CaptureWatch> captures;
    FakeX11Peer front;
    QProcess xclip;
    QList<ClipboardItem> items;
    QList<qint64> arrivals;
};

// One poll interval, plus a little for the read.
constexpr qint64 captureAllowanceMs = ClipboardMonitor::pollIntervalMs + 500;

TEST_F(ClipboardMonitorX11Test, TextCopiedByAnotherClient) {
    const qint64 copiedAt = xclipCopies("UTF8_STRING", "Meeting notes — 会议记录\nsecond line");
    expectOneItemSoon(copiedAt, captureAllowanceMs);
    const ClipboardItem& item = items.first();
    EXPECT_EQ(item.contentType, ContentType::text);
    EXPECT_EQ(item.textContent, QStringLiteral("Meeting notes — 会议记录\nsecond line"));
    EXPECT_EQ(item.sourceFileName, QStringLiteral("Meeting notes — 会议记录"));
    EXPECT_EQ(item.sourceAppBundleId, QStringLiteral("CorvantileSource"));
    EXPECT_FALSE(item.rtfData.has_value());
    EXPECT_TRUE(item.duplicateKey.startsWith("text:"));
}

TEST_F(ClipboardMonitorX11Test, TextWithRichTextFromAnOwnerOfSeveralTypes) {
    const qint64 before = pasteboard->changeCount();
    FakeX11Peer owner;
    ASSERT_TRUE(owner.start(
        FakeX11Peer::Role::owner, "CorvantileWriter",
        {{"text/rtf", "{\\rtf1\\ansi {\\b Bold} text}"}, {"UTF8_STRING", "Bold text"}}));
    watchdog.restart();
    ASSERT_TRUE(QTest::qWaitFor([&] { return pasteboard->changeCount() > before; }, 3000));
    expectOneItemSoon(clock.elapsed(), captureAllowanceMs);
    const ClipboardItem& item = items.first();
    EXPECT_EQ(item.textContent, QStringLiteral("Bold text"));
    EXPECT_EQ(item.rtfData, QByteArray("{\\rtf1\\ansi {\\b Bold} text}"));
    EXPECT_EQ(item.sourceFileName, QStringLiteral("Bold text"));
    // The owner's window is the one in front now.
    EXPECT_EQ(item.sourceAppBundleId, QStringLiteral("CorvantileWriter"));
}

TEST_F(ClipboardMonitorX11Test, PngCopiedByAnotherClient) {
    const QByteArray png = encodedImage(640, 480);
    const qint64 copiedAt = xclipCopies("image/png", png);
    expectOneItemSoon(copiedAt, captureAllowanceMs);
    const ClipboardItem& item = items.first();
    EXPECT_EQ(item.contentType, ContentType::image);
    EXPECT_EQ(item.imageData, png);
    EXPECT_EQ(item.sourceFileName, PasteboardService::pastedImageTitle(png.size()));
    EXPECT_EQ(item.originalImageWidth, 640);
    EXPECT_EQ(item.originalImageHeight, 480);
    EXPECT_TRUE(item.thumbnailData.has_value());
    EXPECT_EQ(item.sourceAppBundleId, QStringLiteral("CorvantileSource"));
}

// Many programs write a BMP's rows from the top down (its header gives a
// negative height): the copy is kept as it came, at the size it shows, and its
// thumbnail stands upright.
TEST_F(ClipboardMonitorX11Test, TopDownBmpCopiedByAnotherClient) {
    QImage picture(480, 320, QImage::Format_RGB32);
    picture.fill(QColor(220, 60, 40));
    for (int y = picture.height() / 2; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) picture.setPixel(x, y, qRgb(30, 90, 210));
    }
    const QByteArray bmp = test::hostile::bmpTopDown(picture);
    const qint64 copiedAt = xclipCopies("image/bmp", bmp);
    expectOneItemSoon(copiedAt, captureAllowanceMs);
    ASSERT_FALSE(items.isEmpty());
    const ClipboardItem& item = items.first();
    EXPECT_EQ(item.contentType, ContentType::image);
    EXPECT_EQ(item.imageData, bmp);
    EXPECT_EQ(item.originalImageWidth, 480);
    EXPECT_EQ(item.originalImageHeight, 320);
    ASSERT_TRUE(item.thumbnailData.has_value());
    const QImage thumbnail = QImage::fromData(*item.thumbnailData, "PNG");
    ASSERT_EQ(thumbnail.size(), QSize(300, 200));
    EXPECT_EQ(thumbnail.pixelColor(150, 10), QColor(220, 60, 40));
    EXPECT_EQ(thumbnail.pixelColor(150, 190), QColor(30, 90, 210));
}

TEST_F(ClipboardMonitorX11Test, ImageFileCopiedInAFileManager) {
    const QByteArray png = encodedImage(64, 48);
    const QString path = writeFile("Screenshot 1.png", png);
    const qint64 copiedAt =
        xclipCopies("text/uri-list", QUrl::fromLocalFile(path).toEncoded() + "\r\n");
    expectOneItemSoon(copiedAt, captureAllowanceMs);
    const ClipboardItem& item = items.first();
    EXPECT_EQ(item.contentType, ContentType::image);
    EXPECT_EQ(item.imageData, png);
    EXPECT_EQ(item.sourceFileName, QStringLiteral("Screenshot 1.png"));
}

TEST_F(ClipboardMonitorX11Test, OwnWritesAreNotCapturedAgain) {
    ClipboardItem text;
    text.textContent = QStringLiteral("written by us");
    text.duplicateKey = ClipboardItem::computeDuplicateKey(ContentType::text, text.textContent,
                                                           std::nullopt, keys.hasher());
    monitor->suppressNextCapture(text.duplicateKey);
    ASSERT_TRUE(service->write(text));
    EXPECT_TRUE(settle().isEmpty());

    // The plain-text copy of an image puts "已复制的图片" on the clipboard:
    // that text's key is the one to suppress.
    ClipboardItem image;
    image.contentType = ContentType::image;
    image.imageData = encodedImage(32, 32);
    monitor->suppressNextCapture(PasteboardService::plainTextDuplicateKey(image, keys.hasher()));
    service->writePlainText(image);
    EXPECT_TRUE(settle().isEmpty());

    // The suppressions are used up: the next copy of anyone is captured.
    xclipCopies("UTF8_STRING", "written by us");
    ASSERT_TRUE(QTest::qWaitFor([&] { return items.size() == 1; }, 3000));
    EXPECT_EQ(items.first().duplicateKey, text.duplicateKey);
}

TEST_F(ClipboardMonitorX11Test, WrittenItemsReadBackWithTheSameKey) {
    monitor->stop();
    ClipboardItem text;
    text.textContent = QStringLiteral("round trip — 往返");
    text.rtfData = QByteArray("{\\rtf1 round trip}");
    ClipboardItem image;
    image.contentType = ContentType::image;
    image.imageData = encodedImage(200, 100);
    for (ClipboardItem* item : {&text, &image}) {
        item->duplicateKey = ClipboardItem::computeDuplicateKey(
            item->contentType, item->textContent, item->imageData, keys.hasher());
    }
    // Making the items and their keys is the test's own work on this thread:
    // the watch begins after it.
    watchdog.restart();
    for (const ClipboardItem& item : {text, image}) {
        ASSERT_TRUE(service->write(item));
        auto future = QtConcurrent::run([this] { return service->makeClipboardItem(); });
        ASSERT_TRUE(QTest::qWaitFor([&] { return future.isFinished(); }, 5000));
        const std::optional<ClipboardItem> readBack = future.result();
        ASSERT_TRUE(readBack.has_value());
        EXPECT_EQ(readBack->duplicateKey, item.duplicateKey);
        EXPECT_EQ(readBack->textContent, item.textContent);
        EXPECT_EQ(readBack->rtfData, item.rtfData);
        EXPECT_EQ(readBack->imageData, item.imageData);
    }
}

// --- Content that is handled or skipped, never a crash or a frozen GUI ---

TEST_F(ClipboardMonitorX11Test, OwnerThatNeverAnswersIsSkipped) {
    FakeX11Peer silent;
    ASSERT_TRUE(silent.start(FakeX11Peer::Role::silentOwner, "CorvantileSilent"));
    watchdog.restart();
    EXPECT_GE(silent.waitForLine("request TARGETS", 3000), 0);
    EXPECT_TRUE(settle().isEmpty());
    // The monitor goes on capturing.
    xclipCopies("UTF8_STRING", "after the silent one");
    ASSERT_TRUE(QTest::qWaitFor([&] { return items.size() == 1; }, 4000));
    EXPECT_EQ(items.first().textContent, QStringLiteral("after the silent one"));
}

TEST_F(ClipboardMonitorX11Test, ImageOfOneHundredMegapixels) {
    const QByteArray png = blackPng(10000, 10000);
    xclipCopies("image/png", png);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !items.isEmpty(); }, 15000));
    const ClipboardItem& item = items.first();
    EXPECT_EQ(item.imageData, png);
    EXPECT_EQ(item.originalImageWidth, 10000);
    EXPECT_EQ(item.originalImageHeight, 10000);
    EXPECT_EQ(item.originalImageByteCount, png.size());
}

TEST_F(ClipboardMonitorX11Test, FiftyMegabytesOfText) {
    constexpr qsizetype size = 50 * 1000 * 1000;
    QByteArray text(size, 'x');
    for (qsizetype i = 79; i < text.size(); i += 80) text[i] = '\n';
    xclipCopies("UTF8_STRING", std::move(text));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !items.isEmpty(); }, 30000));
    EXPECT_EQ(items.first().textContent->size(), size);
    EXPECT_EQ(items.first().sourceFileName, QString(50, 'x') + QStringLiteral("…"));
}

TEST_F(ClipboardMonitorX11Test, SkippedContent) {
    const QString fifo = files.filePath("pipe.png");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // A PNG and then zeros (a hole in a sparse file) up to one byte too many.
    const QString large = writeFile("large.png", encodedImage(16, 16));
    ASSERT_TRUE(QFile::resize(large, PasteboardService::maxImageFileBytes + 1));
    struct Case {
        const char* name;
        QString target;
        QByteArray bytes;
    };
    const Case cases[] = {
        {"NotUtf8", "UTF8_STRING", QByteArray("caf\xE9 \xFF", 6)},
        {"MissingFile", "text/uri-list",
         QUrl::fromLocalFile(files.filePath("gone.png")).toEncoded()},
        {"FileThatCannotBeRead", "text/uri-list", QUrl::fromLocalFile(fifo).toEncoded()},
        {"ImageFileOver20MiB", "text/uri-list", QUrl::fromLocalFile(large).toEncoded()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        xclipCopies(c.target, c.bytes);
        EXPECT_TRUE(settle().isEmpty());
        xclip.kill();
        EXPECT_TRUE(QTest::qWaitFor([&] { return xclip.state() == QProcess::NotRunning; }, 2000));
    }
}

// A vector picture is never read. Offered first, it is passed over for the
// raster picture offered beside it (the SVG here would draw a picture of this
// computer into the history); under a raster type it is no picture at all.
// One that draws a pipe held a capture thread for good: copied one after the
// other, more times than the capture has threads, each is captured to its
// end, and the capture goes on.
TEST_F(ClipboardMonitorX11Test, VectorPicturesAreNeverRead) {
    QImage secret(16, 16, QImage::Format_RGB32);
    secret.fill(QColor(1, 2, 250));
    const QString secretPath = files.filePath("secret.png");
    ASSERT_TRUE(secret.save(secretPath));
    test::hostile::Fifo fifo(files.filePath("pipe.png"));
    ASSERT_TRUE(fifo.made());
    QByteArray jpeg;
    {
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        ASSERT_TRUE(secret.scaled(64, 48).save(&buffer, "JPEG"));
    }

    auto ownerOffers = [&](const QList<FakeX11Peer::Target>& targets) {
        const qint64 before = pasteboard->changeCount();
        auto owner = std::make_unique<FakeX11Peer>();
        EXPECT_TRUE(owner->start(FakeX11Peer::Role::owner, "CorvantileDrawing", targets));
        watchdog.restart();
        EXPECT_TRUE(QTest::qWaitFor([&] { return pasteboard->changeCount() > before; }, 3000));
        return owner;
    };

    {
        const auto owner = ownerOffers(
            {{"image/svg+xml", test::hostile::svgDrawing(secretPath)}, {"image/jpeg", jpeg}});
        ASSERT_TRUE(QTest::qWaitFor([&] { return !items.isEmpty(); }, 4000));
        EXPECT_EQ(items.first().imageData, jpeg);
        EXPECT_TRUE(captures->waitForLatestCapture(3000));
    }
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        const auto owner = ownerOffers({{"image/png", test::hostile::svgDrawing(fifo.path())},
                                        {"image/svg+xml", test::hostile::svgDrawing(fifo.path())}});
        ASSERT_TRUE(captures->waitForLatestCapture(4000)) << "the capture did not end";
    }
    EXPECT_EQ(items.size(), 1);
    xclipCopies("UTF8_STRING", "after the pictures");
    ASSERT_TRUE(QTest::qWaitFor([&] { return items.size() == 2; }, 4000));
    EXPECT_EQ(items.last().textContent, QStringLiteral("after the pictures"));
}

TEST_F(ClipboardMonitorX11Test, EmptyClipboard) {
    xclipCopies("UTF8_STRING", "something");
    ASSERT_TRUE(QTest::qWaitFor([&] { return items.size() == 1; }, 3000));
    const qint64 before = pasteboard->changeCount();
    pasteboard->clear();
    ASSERT_TRUE(QTest::qWaitFor([&] { return pasteboard->changeCount() > before; }, 3000));
    EXPECT_EQ(settle().size(), 1);
}

}  // namespace
}  // namespace corvantile

namespace corvantile {
namespace {

// --- Secrets: a copy its owner marked secret, and our own protected cards ---

TEST_F(ClipboardMonitorX11Test, ACopyMarkedSecretByItsOwnerIsNeverKept) {
    SystemLog::Capture log;
    const qint64 before = pasteboard->changeCount();
    FakeX11Peer vault;
    ASSERT_TRUE(vault.start(FakeX11Peer::Role::owner, "CorvantileVault",
                            {{"x-kde-passwordManagerHint", "secret"},
                             {"UTF8_STRING", "hunter2-from-the-vault"},
                             {"text/plain", "hunter2-from-the-vault"}}));
    watchdog.restart();
    ASSERT_TRUE(QTest::qWaitFor([&] { return pasteboard->changeCount() > before; }, 3000));
    EXPECT_TRUE(settle().isEmpty());
    EXPECT_EQ(log.count("PasteboardService: skipped a copy marked secret by its owner"), 1);
    // Only the list of targets and the mark were asked for, never the secret.
    for (const QString& line : vault.lines()) {
        if (!line.startsWith("request ")) continue;
        EXPECT_TRUE(line == "request TARGETS" || line == "request x-kde-passwordManagerHint")
            << line.toStdString();
    }
    for (const QString& line : log.lines())
        EXPECT_FALSE(line.contains("hunter2")) << line.toStdString();

    // The next ordinary copy is kept.
    xclipCopies("UTF8_STRING", "after the vault");
    ASSERT_TRUE(QTest::qWaitFor([&] { return items.size() == 1; }, 4000));
    EXPECT_EQ(items.first().textContent, QStringLiteral("after the vault"));
}

TEST_F(ClipboardMonitorX11Test, ProtectedCardsWeWriteAreMarkedSecretForOtherHistories) {
    // Another client reads; this thread keeps serving the clipboard meanwhile.
    const auto read = [](const char* target) {
        QProcess reader;
        reader.start("xclip", {"-o", "-selection", "clipboard", "-t", QString::fromLatin1(target)});
        const bool ended =
            QTest::qWaitFor([&] { return reader.state() == QProcess::NotRunning; }, 5000);
        if (!ended || reader.exitCode() != 0) return QStringLiteral("<none>");
        return QString::fromUtf8(reader.readAllStandardOutput()).trimmed();
    };
    struct Case {
        const char* name;
        VisibilityType visibility;
        bool marked;
    };
    const Case cases[] = {{"private", VisibilityType::private_, true},
                          {"semi-private", VisibilityType::semiPrivate, true},
                          {"public", VisibilityType::public_, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClipboardItem text;
        text.textContent = QStringLiteral("card of ") + QString::fromLatin1(c.name);
        text.visibilityType = c.visibility;
        text.duplicateKey = ClipboardItem::computeDuplicateKey(ContentType::text, text.textContent,
                                                               std::nullopt, keys.hasher());
        monitor->suppressNextCapture(text.duplicateKey);
        ASSERT_TRUE(service->write(text));
        settle();
        EXPECT_EQ(read("TARGETS").split('\n').contains("x-kde-passwordManagerHint"), c.marked);
        if (c.marked) {
            EXPECT_EQ(read("x-kde-passwordManagerHint"), QStringLiteral("secret"));
        }
        EXPECT_EQ(read("UTF8_STRING"), *text.textContent) << "the content still pastes";
    }
    // None of them came back as a new card.
    EXPECT_TRUE(items.isEmpty());
}

// --- Size limit: copies over it are skipped whole ---

class ClipboardMonitorSizeLimitX11Test : public ClipboardMonitorX11Test {
protected:
    // Below the size from which xclip hands its data over incrementally
    // (about a megabyte on this server), so both ways are reached.
    ClipboardMonitorSizeLimitX11Test() { maxReadBytes = 512 * 1024; }
};

TEST_F(ClipboardMonitorSizeLimitX11Test, ACopyOverTheLimitIsSkippedWholeWithItsSizeLogged) {
    struct Case {
        const char* name;
        const char* target;
        QByteArray bytes;
        bool kept;
        QString logged;  // the size in the log line
    };
    const QByteArray png = encodedImage(16, 16);
    const Case cases[] = {
        {"TextAtTheLimit", "UTF8_STRING", QByteArray(512 * 1024, 'a'), true, {}},
        {"TextOneByteOver", "UTF8_STRING", QByteArray(512 * 1024 + 1, 'b'), false,
         QStringLiteral("524289")},
        {"IncrementalTextOver", "UTF8_STRING", QByteArray(3 * 1024 * 1024, 'c'), false, {}},
        {"IncrementalImageOver", "image/png", png + QByteArray(3 * 1024 * 1024, '\0'), false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        items.clear();
        SystemLog::Capture log;
        xclipCopies(QString::fromLatin1(c.target), c.bytes);
        const QList<ClipboardItem> captured = settle(5000);
        ASSERT_EQ(captured.size(), c.kept ? 1 : 0);
        if (c.kept) {
            EXPECT_EQ(captured.first().textContent->toUtf8(), c.bytes);
        } else {
            EXPECT_EQ(log.count("PasteboardService: skipped a copy over the size limit"), 1)
                << log.lines().join('\n').toStdString();
            if (!c.logged.isEmpty()) {
                EXPECT_TRUE(log.contains("(" + c.logged + " bytes or more)"))
                    << log.lines().join('\n').toStdString();
            }
        }
        xclip.kill();
        EXPECT_TRUE(QTest::qWaitFor([&] { return xclip.state() == QProcess::NotRunning; }, 2000));
    }
}

TEST_F(ClipboardMonitorSizeLimitX11Test, RichTextOverTheLimitSkipsTheTextItCameWith) {
    const qint64 before = pasteboard->changeCount();
    FakeX11Peer owner;
    ASSERT_TRUE(owner.start(FakeX11Peer::Role::owner, "CorvantileWriter",
                            {{"text/rtf", "{\\rtf1 " + QByteArray(600 * 1024, 'r') + "}"},
                             {"UTF8_STRING", "short text"}}));
    watchdog.restart();
    ASSERT_TRUE(QTest::qWaitFor([&] { return pasteboard->changeCount() > before; }, 3000));
    EXPECT_TRUE(settle().isEmpty()) << "never the text without its rich form";
}

}  // namespace
}  // namespace corvantile
