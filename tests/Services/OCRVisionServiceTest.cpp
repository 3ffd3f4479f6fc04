// Text recognition with the real engine on small pictures drawn at test time
// with the CJK fonts.

#include "Models/DeclaredPictures.h"
#include "Services/OCREngineError.h"
#include "Services/OCRError.h"
#include "Services/OCRVisionService.h"
#include "support/AwaitTask.h"
#include "support/TempDir.h"
#include "support/TextPicture.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImageReader>

#include <thread>

#include <pthread.h>

using namespace corvantile;

namespace {

using test::textPicture;

// A bound for a stuck recognition, not a speed goal: the Chinese model is
// slow to load, and a loaded two-core runner may take a minute or more.
constexpr int kRecognitionBoundMs = 240'000;

// How many threads of this process bear `name`. A thread is named after the
// thread that started it until it names itself (as Qt's own threads do).
int threadsNamed(const QByteArray& name) {
    int count = 0;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& id : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(id + QStringLiteral("/comm")));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == name) ++count;
    }
    return count;
}

QString recognize(const QByteArray& bytes) {
    return test::awaitTask(OCRVisionService().recognizeText(bytes), kRecognitionBoundMs);
}

TEST(OCRVisionServiceTest, linesOfChineseAndEnglishComeBackTopToBottom) {
    // Drawn bottom line first: the order comes from the positions.
    const QByteArray bytes = textPicture({{QStringLiteral("Hello World 2025"), {40, 170}},
                                          {QStringLiteral("剪贴板历史记录"), {40, 80}}});
    EXPECT_EQ(recognize(bytes), QStringLiteral("剪贴板历史记录\nHello World 2025"));
}

TEST(OCRVisionServiceTest, transparentPicturesAreReadOnWhite) {
    const QByteArray bytes =
        textPicture({{QStringLiteral("Transparent"), {40, 120}}}, QSize(400, 200), Qt::transparent);
    EXPECT_EQ(recognize(bytes), QStringLiteral("Transparent"));
}

TEST(OCRVisionServiceTest, jpegAndOtherFormatsAreRead) {
    const QByteArray bytes =
        textPicture({{QStringLiteral("JPEG text"), {40, 120}}}, QSize(400, 200), Qt::white, "JPG");
    EXPECT_EQ(recognize(bytes), QStringLiteral("JPEG text"));
}

TEST(OCRVisionServiceTest, aPictureWithoutTextGivesEmptyText) {
    EXPECT_EQ(recognize(textPicture({})), QString());
}

TEST(OCRVisionServiceTest, bytesThatAreNoPictureAreInvalidImageData) {
    for (const QByteArray& bytes : {QByteArray("plain text bytes, not a picture"), QByteArray(),
                                    textPicture({{"cut off", {10, 50}}}).left(40)}) {
        try {
            recognize(bytes);
            FAIL() << "recognised " << bytes.size() << " bytes that are no picture";
        } catch (const OCRError& error) {
            EXPECT_EQ(error.kind(), OCRError::Kind::invalidImageData);
            EXPECT_EQ(error.description(), QStringLiteral("无法解析图片数据"));
        }
    }
}

// Pictures are read within bounds, and the decoding of the rest of the
// program is left as it was: one declaring more than the pixel budget is no
// picture, one too large to hold whole is read scaled down, and Qt's
// allowance for one decoded picture stays what it was.
TEST(OCRVisionServiceTest, picturesAreReadWithinBoundsAndLeaveQtsAllowanceAlone) {
    const int allowance = QImageReader::allocationLimit();
    try {
        recognize(declared_pictures::pngDeclaring(20000, 20000));
        FAIL() << "a picture declaring 400 megapixels was read";
    } catch (const OCRError& error) {
        EXPECT_EQ(error.kind(), OCRError::Kind::invalidImageData);
    }
    EXPECT_EQ(recognize(textPicture({{QStringLiteral("Allowance"), {40, 120}}})),
              QStringLiteral("Allowance"));
    EXPECT_EQ(QImageReader::allocationLimit(), allowance);

    // 800 × 400 × 4 bytes are more than 1 MB.
    QImageReader::setAllocationLimit(1);
    const QByteArray large = textPicture({{QStringLiteral("Scaled"), {40, 200}}}, QSize(800, 400));
    QString text;
    EXPECT_NO_THROW(text = recognize(large));
    QImageReader::setAllocationLimit(allowance);
    EXPECT_EQ(text, QStringLiteral("Scaled"));
}

TEST(OCRVisionServiceTest, missingLanguageDataIsAnEngineError) {
    OCRVisionService::releaseEngines();
    test::TempDir empty;
    try {
        test::awaitTask(
            OCRVisionService(empty.path()).recognizeText(textPicture({{"x", {10, 50}}})),
            kRecognitionBoundMs);
        FAIL() << "recognised without language data";
    } catch (const OCREngineError& error) {
        EXPECT_EQ(error.kind(), OCREngineError::Kind::engineUnavailable);
    }
    EXPECT_EQ(OCRVisionService::keptEngines(), 0) << "an engine that did not start is not kept";
    // The failure is not kept: the installed data still works afterwards.
    EXPECT_EQ(recognize(textPicture({{QStringLiteral("Again"), {40, 120}}})),
              QStringLiteral("Again"));
}

// Loading the models takes seconds: the engine is kept for the next picture,
// whichever thread reads it, and the end of the thread that made it frees
// nothing (the process frees it when the application object goes, before the
// engine's library ends). A release gives the memory back; the next picture
// loads an engine again.
TEST(OCRVisionServiceTest, anEngineOutlivesItsThreadAndServesTheNextPicture) {
    OCRVisionService::releaseEngines();
    const QByteArray bytes = textPicture({{QStringLiteral("Again"), {40, 120}}});
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        QString text;
        std::thread reader([&] {
            try {
                text = OCRVisionService().recognizeTextBlocking(bytes);
            } catch (...) {
                text = QStringLiteral("(failed)");
            }
        });
        reader.join();
        EXPECT_EQ(text, QStringLiteral("Again"));
        EXPECT_EQ(OCRVisionService::keptEngines(), 1);
    }
    OCRVisionService::releaseEngines();
    EXPECT_EQ(OCRVisionService::keptEngines(), 0);
    EXPECT_EQ(recognize(bytes), QStringLiteral("Again"));
    EXPECT_EQ(OCRVisionService::keptEngines(), 1);
}

// A recognition runs on the worker that asked for it, alone: the engine would
// otherwise spread each page over a team of threads of its own that spin at
// every step, which beside the program's other workers oversubscribes the
// processor and, on a busy machine, made a page take minutes instead of a
// tenth of a second. Such a team stays, waiting for the next page, until the
// thread that made it ends; so the threads the reader started are counted
// while it still runs, after its page, with the engine loaded for that page
// and with one kept from the page before.
TEST(OCRVisionServiceTest, aRecognitionRunsOnItsWorkerAndStartsNoThreads) {
    OCRVisionService::releaseEngines();
    const QByteArray bytes = textPicture({{QStringLiteral("Hello World 2025"), {40, 170}},
                                          {QStringLiteral("剪贴板历史记录"), {40, 80}}});
    const QByteArray name("ocr-reader");
    for (const char* engine : {"loaded for the page", "kept from the page before"}) {
        SCOPED_TRACE(engine);
        QString text;
        int namedAfter = 0;
        std::thread reader([&] {
            pthread_setname_np(pthread_self(), name.constData());
            try {
                text = OCRVisionService().recognizeTextBlocking(bytes);
            } catch (...) {
                text = QStringLiteral("(failed)");
            }
            namedAfter = threadsNamed(name);
        });
        reader.join();
        EXPECT_EQ(text, QStringLiteral("剪贴板历史记录\nHello World 2025"));
        EXPECT_EQ(namedAfter, 1) << "the reader and the threads it started";
    }
}

}  // namespace
