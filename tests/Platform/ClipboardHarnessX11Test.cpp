// Proves the X test harness: another X client (xclip) and this process share
// the CLIPBOARD selection in both directions under the test's X server.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

namespace {

class ClipboardHarnessX11Test : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(QStandardPaths::findExecutable("xclip").isEmpty())
            << "xclip is missing (scripts/setup installs it)";
    }
    void TearDown() override {
        if (owner.state() != QProcess::NotRunning) {
            owner.kill();
            owner.waitForFinished(2000);
        }
    }

    QProcess owner;  // xclip holding the selection
};

TEST_F(ClipboardHarnessX11Test, TextOwnedByAnotherClientIsReadByQClipboard) {
    const QString text =
        QStringLiteral("from xclip — 剪贴板 %1").arg(QCoreApplication::applicationPid());
    // -quiet keeps xclip in the foreground as the selection owner, so it can be
    // stopped at the end instead of lingering in the background.
    owner.start("xclip", {"-quiet", "-selection", "clipboard"});
    ASSERT_TRUE(owner.waitForStarted(5000));
    owner.write(text.toUtf8());
    owner.closeWriteChannel();

    QClipboard* clipboard = QGuiApplication::clipboard();
    EXPECT_TRUE(QTest::qWaitFor([&] { return clipboard->text() == text; }, 5000))
        << "clipboard holds: " << clipboard->text().toStdString();
}

TEST_F(ClipboardHarnessX11Test, TextSetByQClipboardIsReadByAnotherClient) {
    const QString text =
        QStringLiteral("from Qt — 剪贴板 %1").arg(QCoreApplication::applicationPid());
    QGuiApplication::clipboard()->setText(text);

    // Our event loop must keep running while xclip asks for the selection,
    // so the wait pumps events rather than blocking in waitForFinished().
    QProcess reader;
    reader.start("xclip", {"-o", "-selection", "clipboard"});
    ASSERT_TRUE(reader.waitForStarted(5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return reader.state() == QProcess::NotRunning; }, 5000));
    EXPECT_EQ(reader.exitCode(), 0) << reader.readAllStandardError().toStdString();
    EXPECT_EQ(QString::fromUtf8(reader.readAllStandardOutput()), text);
}

}  // namespace
