#include "Platform/SystemClipboard.h"

#include <QClipboard>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMimeData>
#include <QSignalSpy>
#include <QTest>
#include <QtConcurrent>

#include <gtest/gtest.h>

#include <thread>

namespace corvantile::pasteboard_test {
namespace {

// The toolkit's clipboard, as the offscreen platform keeps it in-process.
class SystemClipboardTest : public ::testing::Test {
protected:
    void TearDown() override { QGuiApplication::clipboard()->clear(); }

    template <typename F>
    auto onWorker(F read) {
        auto future = QtConcurrent::run(read);
        // The GUI thread answers the worker's request while this waits.
        EXPECT_TRUE(QTest::qWaitFor([&] { return future.isFinished(); }, 5000));
        return future.result();
    }

    SystemClipboard clipboard{500};
};

TEST_F(SystemClipboardTest, WriteIsCountedOnceAndReadsBackFromAWorker) {
    QSignalSpy changed(&clipboard, &Pasteboard::changed);
    const qint64 before = clipboard.changeCount();
    ASSERT_TRUE(clipboard.write({{"text/rtf", "{\\rtf1 Hi}"}, {"text/plain", "Hi — 你好"}}));
    EXPECT_EQ(clipboard.changeCount(), before + 1);
    EXPECT_EQ(changed.count(), 1);

    EXPECT_EQ(onWorker([&] { return clipboard.string(); }), QStringLiteral("Hi — 你好"));
    EXPECT_EQ(onWorker([&] { return clipboard.data("text/rtf"); }), QByteArray("{\\rtf1 Hi}"));
    EXPECT_EQ(onWorker([&] { return clipboard.data("image/png"); }), std::nullopt);
    const QStringList types = onWorker([&] { return clipboard.types(); });
    EXPECT_TRUE(types.contains("text/plain"));
    EXPECT_TRUE(types.contains("text/rtf"));
}

TEST_F(SystemClipboardTest, AnotherWritersChangeIsCounted) {
    const qint64 before = clipboard.changeCount();
    QGuiApplication::clipboard()->setText("someone else");
    EXPECT_EQ(clipboard.changeCount(), before + 1);
    clipboard.clear();
    EXPECT_EQ(clipboard.changeCount(), before + 2);
    EXPECT_EQ(clipboard.types(), QStringList{});
}

TEST_F(SystemClipboardTest, WorkerGivesUpWhenTheGuiThreadDoesNotAnswer) {
    clipboard.write({{"text/plain", "x"}});
    std::optional<QString> result = QStringLiteral("not read");
    QElapsedTimer waited;
    waited.start();
    // The GUI thread is busy (it runs no event loop while it joins) for longer
    // than the worker's read waits.
    std::thread worker([&] { result = clipboard.string(); });
    worker.join();
    EXPECT_EQ(result, std::nullopt);
    EXPECT_GE(waited.elapsed(), 450);
    EXPECT_LT(waited.elapsed(), 2000);
    // The late answer is dropped without harm: a call queued after it onto
    // this thread runs once it has.
    bool passed = false;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [&] { passed = true; }, Qt::QueuedConnection);
    EXPECT_TRUE(QTest::qWaitFor([&] { return passed; }, 2000));
}

TEST(SystemClipboardDecodingTest, OnlyValidUtf8IsText) {
    EXPECT_EQ(SystemClipboard::decodeUtf8("plain"), QStringLiteral("plain"));
    EXPECT_EQ(SystemClipboard::decodeUtf8(QStringLiteral("中文").toUtf8()), QStringLiteral("中文"));
    EXPECT_EQ(SystemClipboard::decodeUtf8(""), QString());
    EXPECT_EQ(SystemClipboard::decodeUtf8(QByteArray("caf\xE9", 4)), std::nullopt);
    EXPECT_EQ(SystemClipboard::decodeUtf8(QByteArray("\xED\xA0\x80", 3)),
              std::nullopt);  // a lone surrogate
}

}  // namespace
}  // namespace corvantile::pasteboard_test
