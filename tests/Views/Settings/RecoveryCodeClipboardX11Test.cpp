// The recovery code's copy on a real X server: what other clients see on
// CLIPBOARD (the text and the password-manager hint), PRIMARY left alone
// (also by a selection in the code box), no history item from the real
// clipboard monitor, and the clear a minute later on a manual clock.
#include "Platform/FrontApplicationX11.h"
#include "Platform/X11Clipboard.h"
#include "Services/ClipboardMonitor.h"
#include "Services/PasteboardService.h"
#include "Views/Settings/RecoveryCodeBox.h"
#include "Views/Settings/RecoveryCodeClipboard.h"
#include "support/CaptureWatch.h"
#include "support/DataKeyScope.h"
#include "support/NextPoll.h"
#include "support/TempDir.h"
#include "support/WindowWaits.h"
#include "support/X11ClipboardTesting.h"

#include <QFile>
#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

namespace corvantile {
namespace {

using test::DataKeyScope;

const QString kCode =
    QStringLiteral("00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff");

class RecoveryCodeClipboardX11Test : public ::testing::Test {
protected:
    void SetUp() override {
        pasteboard = test::makeTestX11Clipboard();
        ASSERT_NE(pasteboard, nullptr) << "no X server with XFIXES on DISPLAY";
        service = std::make_shared<PasteboardService>(pasteboard, keys.store(), Clock::system(),
                                                      FrontApplicationX11::create());
        monitor = std::make_shared<ClipboardMonitor>(service, pasteboard, pasteboard->changeCount(),
                                                     polls);
        monitor->setOnNewItem([this](const ClipboardItem& item) { items.append(item); });
        captures.emplace(*monitor, *pasteboard);
        monitor->start();
        parts = RecoveryCodeClipboard::Parts{pasteboard, monitor, &keys.store(), &manual};
        owns("primary", "UTF8_STRING", "primary before");
    }
    void TearDown() override {
        monitor.reset();
        for (QProcess* owner : {&primaryOwner, &clipboardOwner}) {
            if (owner->state() != QProcess::NotRunning) {
                owner->kill();
                owner->waitForFinished(2000);
            }
        }
    }

    // xclip owns a selection with one target until another owner comes.
    void owns(const QString& selection, const QString& target, const QByteArray& bytes) {
        QProcess& owner = selection == "primary" ? primaryOwner : clipboardOwner;
        QFile file(files.filePath(selection));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();
        const qint64 before = pasteboard->changeCount();
        owner.start("xclip",
                    {"-quiet", "-selection", selection, "-t", target, "-i", file.fileName()});
        ASSERT_TRUE(owner.waitForStarted(5000));
        // Owned once others read it there (a change seen alone can be our
        // own copy's, announced late); the clipboard's change is seen too.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return read(selection, target) == bytes &&
                       (selection != "clipboard" || pasteboard->changeCount() > before);
            },
            5000));
    }

    static QByteArray read(const QString& selection, const QString& target = "UTF8_STRING") {
        return test::readSelection(selection, target);
    }

    // Lets the monitor read the latest change.
    QList<ClipboardItem> settle() {
        EXPECT_TRUE(test::waitForNextPoll(*captures, polls, 10000));
        return items;
    }

    DataKeyScope keys;
    test::TempDir files;
    ManualClock manual;
    // The monitor's: its polls are counted.
    test::CountingClock polls;
    std::shared_ptr<X11Clipboard> pasteboard;
    std::shared_ptr<PasteboardService> service;
    std::shared_ptr<ClipboardMonitor> monitor;
    RecoveryCodeClipboard::Parts parts;
    QProcess primaryOwner;
    QProcess clipboardOwner;
    QList<ClipboardItem> items;
    std::optional<test::CaptureWatch> captures;
};

TEST_F(RecoveryCodeClipboardX11Test, OtherClientsSeeTheCodeWithTheHintOnClipboardOnly) {
    ASSERT_TRUE(RecoveryCodeClipboard::copy(parts, kCode));
    const QByteArray targets = read("clipboard", "TARGETS");
    EXPECT_TRUE(targets.contains("text/plain")) << targets.toStdString();
    EXPECT_TRUE(targets.contains("x-kde-passwordManagerHint")) << targets.toStdString();
    EXPECT_EQ(read("clipboard", "x-kde-passwordManagerHint"), QByteArray("secret"));
    EXPECT_EQ(read("clipboard", "text/plain"), kCode.toUtf8());
    EXPECT_EQ(read("primary"), QByteArray("primary before"));
    EXPECT_TRUE(settle().isEmpty()) << "the code became a history item";

    // A minute later the clipboard is empty again.
    manual.advance(RecoveryCodeClipboard::clearDelayMs);
    EXPECT_TRUE(QTest::qWaitFor([&] { return pasteboard->types().isEmpty(); }, 5000));
    EXPECT_EQ(read("primary"), QByteArray("primary before"));
}

TEST_F(RecoveryCodeClipboardX11Test, AnotherCopyMeanwhileStaysAndTheFirstClearCountsForTwo) {
    ASSERT_TRUE(RecoveryCodeClipboard::copy(parts, kCode));
    owns("clipboard", "UTF8_STRING", "copied by someone else");
    manual.advance(RecoveryCodeClipboard::clearDelayMs);
    // The clear reads the clipboard on a worker and, finding another copy,
    // ends without a trace: no event marks that it is done, so this waits a
    // while for a clear that must not come.
    QTest::qWait(300);
    EXPECT_EQ(read("clipboard"), QByteArray("copied by someone else"));
    settle();

    clipboardOwner.kill();
    clipboardOwner.waitForFinished(2000);
    ASSERT_TRUE(RecoveryCodeClipboard::copy(parts, kCode));
    manual.advance(30'000);
    ASSERT_TRUE(RecoveryCodeClipboard::copy(parts, kCode));
    manual.advance(30'000);
    EXPECT_TRUE(QTest::qWaitFor([&] { return pasteboard->types().isEmpty(); }, 5000));
}

TEST_F(RecoveryCodeClipboardX11Test, ASelectionInTheCodeBoxNeverReachesPrimary) {
    RecoveryCodeBox box;
    box.setCode(kCode);
    box.resize(460, box.heightForWidth(460));
    box.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
    QTest::mousePress(&box, Qt::LeftButton, {}, QPoint(12, 12));
    QTest::mouseMove(&box, QPoint(200, 14));
    QTest::mouseRelease(&box, Qt::LeftButton, {}, QPoint(200, 14));
    EXPECT_FALSE(box.selectedText().isEmpty());
    QTest::mouseDClick(&box, Qt::LeftButton, {}, QPoint(30, 12));
    EXPECT_EQ(box.selectedText(), kCode);
    // Whatever the selection asked of the server has been done by now.
    test::flushToServer();
    EXPECT_EQ(read("primary"), QByteArray("primary before"));
    box.wipe();
    EXPECT_TRUE(box.code().isEmpty());
}

}  // namespace
}  // namespace corvantile
