/*
 * Checks X11Clipboard against a live X server. Covered are reading the targets and data another
 * client offers, decoding text by the encoding of its target, a bounded wait on an owner that
 * never answers, transfer of large data, its own writes, and change counting. Owners are helper
 * peer processes or xclip. Reads run on a worker thread through onWorker while the main thread
 * keeps processing events, since the clipboard answers requests for its own writes from there.
 * typeForTarget is also checked on its own for how X targets map to types.
 */
#include "Platform/X11Clipboard.h"

#include "support/FakeX11Peer.h"
#include "support/TempDir.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QtConcurrent>

#include <gtest/gtest.h>

namespace corvantile {

namespace {

using test::FakeX11Peer;

class X11ClipboardX11Test : public ::testing::Test {
protected:
    void SetUp() override {
        X11Clipboard::Options options;
        // 400 ms is the per-step wait that the silent-owner test measures against.
        options.timeouts.stepTimeoutMs = 400;
        clipboard = X11Clipboard::create(options);
        // create returns null without an X server that offers XFIXES, and every test in the
        // fixture then fails here.
        ASSERT_NE(clipboard, nullptr) << "no X server with XFIXES on DISPLAY";
    }
    void TearDown() override {
        // Kills the xclip started by xclipOwns if it is still serving the selection; with -quiet
        // it stays in the foreground, so this process is the owner itself.
        if (xclip.state() != QProcess::NotRunning) {
            xclip.kill();
            xclip.waitForFinished(2000);
        }
    }

    // Runs `read` on a worker while the GUI thread keeps serving events (our
    // own writes are answered by it).
    template <typename F>
    auto onWorker(F read) {
        auto future = QtConcurrent::run(read);
        // qWaitFor keeps the GUI thread processing events while the worker reads.
        EXPECT_TRUE(QTest::qWaitFor([&] { return future.isFinished(); }, 10000));
        return future.result();
    }

    // xclip as the owner of one target, fed from a file.
    void xclipOwns(const QString& target, const QByteArray& bytes) {
        const QString path = files.filePath("xclip-input");
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();
        // The count is taken before starting xclip, so the wait below ends only once xclip has
        // taken the selection, and later reads see it as the owner.
        const qint64 before = clipboard->changeCount();
        xclip.start("xclip", {"-quiet", "-selection", "clipboard", "-t", target, "-i", path});
        ASSERT_TRUE(xclip.waitForStarted(5000));
        ASSERT_TRUE(QTest::qWaitFor([&] { return clipboard->changeCount() > before; }, 5000));
    }

    std::unique_ptr<X11Clipboard> clipboard;
    test::TempDir files;
    QProcess xclip;
};

TEST_F(X11ClipboardX11Test, ReadsTheTypesAndDataAnotherClientOffers) {
    FakeX11Peer peer;
    ASSERT_TRUE(peer.start(FakeX11Peer::Role::owner, "CorvantileOwner",
                           {{"UTF8_STRING", "Grüße — 你好"},
                            {"text/plain;charset=utf-8", "Grüße — 你好"},
                            {"text/rtf", "{\\rtf1 Gr\\'fc\\'dfe}"},
                            {"image/png", "\x89PNG..."}}));
    // Four targets become three types: UTF8_STRING and text/plain;charset=utf-8 both map to
    // text/plain and are listed once.
    const QStringList types = onWorker([&] { return clipboard->types(); });
    EXPECT_EQ(types, (QStringList{"text/plain", "text/rtf", "image/png"}));
    EXPECT_EQ(onWorker([&] { return clipboard->string(); }), QStringLiteral("Grüße — 你好"));
    EXPECT_EQ(onWorker([&] { return clipboard->data("text/rtf"); }),
              QByteArray("{\\rtf1 Gr\\'fc\\'dfe}"));
    // A type that is not offered gives nullopt, not an empty array.
    EXPECT_EQ(onWorker([&] { return clipboard->data("image/jpeg"); }), std::nullopt);
}

TEST_F(X11ClipboardX11Test, TextTargetsAreDecodedByTheirEncoding) {
    struct Case {
        const char* name;
        QList<FakeX11Peer::Target> targets;
        std::optional<QString> expected;
    };
    // In BadUtf8FallsBackToString the UTF8_STRING bytes end in 0xE9, which is invalid UTF-8, so
    // string() falls back to STRING read as Latin-1 and gives "café". BadUtf8Alone has no such
    // fallback and gives nullopt.
    const Case cases[] = {
        {"Latin1String", {{"STRING", "caf\xE9"}}, QStringLiteral("café")},
        {"BadUtf8FallsBackToString",
         {{"UTF8_STRING", "caf\xE9"}, {"STRING", "caf\xE9"}},
         QStringLiteral("café")},
        {"BadUtf8Alone", {{"UTF8_STRING", "caf\xE9\xFF"}}, std::nullopt},
        {"NoTextTarget", {{"image/png", "x"}}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeX11Peer peer;
        // Each case starts a new peer that takes ownership; the previous one is destroyed at the
        // end of its iteration.
        ASSERT_TRUE(peer.start(FakeX11Peer::Role::owner, "CorvantileOwner", c.targets));
        EXPECT_EQ(onWorker([&] { return clipboard->string(); }), c.expected);
    }
}

TEST_F(X11ClipboardX11Test, OwnerThatNeverAnswersCostsTheWorkerABoundedWait) {
    FakeX11Peer silent;
    ASSERT_TRUE(silent.start(FakeX11Peer::Role::silentOwner, "CorvantileSilent"));
    QElapsedTimer waited;
    waited.start();
    EXPECT_EQ(onWorker([&] { return clipboard->types(); }), QStringList{});
    // The bounds leave room for timer slack around the 400 ms step timeout and show that the read
    // did not wait much longer than that.
    EXPECT_GE(waited.elapsed(), 350);
    EXPECT_LT(waited.elapsed(), 1500);
    // The peer logged the TARGETS request, so the wait was for a reply that never came, not a
    // request that was never sent.
    EXPECT_GE(silent.waitForLine("request TARGETS"), 0);

    // Once someone else owns the clipboard, reading works again.
    FakeX11Peer owner;
    ASSERT_TRUE(
        owner.start(FakeX11Peer::Role::owner, "CorvantileOwner", {{"UTF8_STRING", "after"}}));
    // A new owner replaces the silent one, and the stuck owner has no lasting effect on reads.
    EXPECT_EQ(onWorker([&] { return clipboard->string(); }), QStringLiteral("after"));
}

TEST_F(X11ClipboardX11Test, LargeDataArrivesIncrementally) {
    QByteArray big(6 * 1024 * 1024, '\0');
    // The repeating alphabet ('a' at index 0, 'b' at index 27) makes any misplaced or dropped
    // chunk show in the comparison.
    for (qsizetype i = 0; i < big.size(); ++i) big[i] = char('a' + i % 26);
    xclipOwns("application/x-corvantile-test", big);
    EXPECT_EQ(onWorker([&] { return clipboard->data("application/x-corvantile-test"); }), big);
}

TEST_F(X11ClipboardX11Test, OwnWriteIsCountedOnceAndReadsBack) {
    const qint64 before = clipboard->changeCount();
    QSignalSpy changed(clipboard.get(), &Pasteboard::changed);
    ASSERT_TRUE(clipboard->write({{"text/rtf", "{\\rtf1 ours}"}, {"text/plain", "ours — 我们的"}}));
    // The count rises asynchronously, once the watcher sees the ownership change on its own
    // connection.
    ASSERT_TRUE(QTest::qWaitFor([&] { return clipboard->changeCount() > before; }, 3000));
    // A second count of the same write would come on the watcher's own
    // connection and thread, which nothing outside it can see past: any later
    // change that could mark it would be counted as well. So a while tells.
    QTest::qWait(200);
    EXPECT_EQ(clipboard->changeCount(), before + 1);
    EXPECT_GE(changed.count(), 1);

    const QStringList types = onWorker([&] { return clipboard->types(); });
    // Only presence is checked, so other types offered alongside do not fail the test.
    EXPECT_TRUE(types.contains("text/plain") && types.contains("text/rtf"))
        << types.join(',').toStdString();
    EXPECT_EQ(onWorker([&] { return clipboard->string(); }), QStringLiteral("ours — 我们的"));
    EXPECT_EQ(onWorker([&] { return clipboard->data("text/rtf"); }), QByteArray("{\\rtf1 ours}"));

    // Another client sees the same.
    QProcess reader;
    // xclip asks for UTF8_STRING as another client would; qWaitFor keeps the event loop running so
    // the clipboard can answer from the main thread.
    reader.start("xclip", {"-o", "-selection", "clipboard", "-t", "UTF8_STRING"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return reader.state() == QProcess::NotRunning; }, 5000));
    EXPECT_EQ(QString::fromUtf8(reader.readAllStandardOutput()), QStringLiteral("ours — 我们的"));
}

TEST_F(X11ClipboardX11Test, ForeignCopiesAndClearingAreCounted) {
    const qint64 start = clipboard->changeCount();
    xclipOwns("UTF8_STRING", "one");
    // xclipOwns has already waited for the count to rise; it must have risen by exactly one.
    EXPECT_EQ(clipboard->changeCount(), start + 1);
    // Clearing gives up the selection, which counts as one more change; afterwards nothing owns
    // it, so types are empty and there is no string.
    clipboard->clear();
    ASSERT_TRUE(QTest::qWaitFor([&] { return clipboard->changeCount() > start + 1; }, 3000));
    EXPECT_EQ(onWorker([&] { return clipboard->types(); }), QStringList{});
    EXPECT_EQ(onWorker([&] { return clipboard->string(); }), std::nullopt);
}

// typeForTarget is static and needs no X server or fixture.
TEST(X11ClipboardTargetTest, TextTargetsAreOneType) {
    EXPECT_EQ(X11Clipboard::typeForTarget("UTF8_STRING"), QStringLiteral("text/plain"));
    EXPECT_EQ(X11Clipboard::typeForTarget("STRING"), QStringLiteral("text/plain"));
    EXPECT_EQ(X11Clipboard::typeForTarget("text/plain;charset=utf-8"),
              QStringLiteral("text/plain"));
    EXPECT_EQ(X11Clipboard::typeForTarget("image/png"), QStringLiteral("image/png"));
    EXPECT_EQ(X11Clipboard::typeForTarget("x-special/gnome-copied-files"),
              QStringLiteral("x-special/gnome-copied-files"));
    // TARGETS and TIMESTAMP describe the selection itself rather than its data, so they map to no
    // type.
    EXPECT_EQ(X11Clipboard::typeForTarget("TARGETS"), std::nullopt);
    EXPECT_EQ(X11Clipboard::typeForTarget("TIMESTAMP"), std::nullopt);
}

}  // namespace
}  // namespace corvantile
