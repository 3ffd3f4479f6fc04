// The whole program as a user meets it: the built `corvantile` started as a
// process of its own against the fake account server (trusted through the
// development rule: CORVANTILE_ENV "development", a loopback address and
// CORVANTILE_DEV_CA_FILE), in the test's D-Bus session with its throwaway
// keyring, with private XDG folders. xdotool signs in and presses the keys,
// xclip copies as another program would, and a peer process with a real text
// field receives the paste.

#include "Account/Auth/KeychainStore.h"
#include "Models/ClipboardGroup.h"
#include "Platform/Database/Connection.h"
#include "Platform/FrontApplicationX11.h"
#include "Platform/SecretStore.h"
#include "Platform/X11HotKeyGrabber.h"
#include "Platform/X11KeyboardFocus.h"
#include "Security/EncryptionKeyStore.h"
#include "Services/History/HistoryProblem.h"
#include "Stores/SQLitePersistence.h"
#include "support/CardsOnScreen.h"
#include "support/DamagedDatabase.h"
#include "support/FakeServerThread.h"
#include "support/FakeX11Peer.h"
#include "support/RunningProgram.h"
#include "support/Screenshots.h"
#include "support/TestPaths.h"
#include "support/WindowWaits.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHash>
#include <QImage>
#include <QPainter>
#include <QPair>
#include <QRect>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <fcntl.h>
#include <linux/capability.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>

// Last: Xlib's macros would clash with the headers above.
#include "support/OtherX11Client.h"

#include <X11/keysym.h>

namespace corvantile::test {
namespace {

const QString kEmail = QStringLiteral("e2e@corvantile.test");
const QString kPassword = QStringLiteral("correct-horse-42");
const QString kFirst = QStringLiteral("第一条 first");
const QString kSecond = QStringLiteral("second");
const QString kSignInTitle = QStringLiteral("登录 Corvantile");
// The orange of the panel's warning signs (light appearance).
const QColor kWarningOrange(0xFF, 0x95, 0x00);
const QString kPanelTitle = QStringLiteral("^Corvantile$");
const QString kSecretSkipped =
    QStringLiteral("PasteboardService: skipped a copy marked secret by its owner");

// Takes the capability to trace any process away from this process and what
// it executes, as no ordinary user's process has it. Safe between fork and
// exec.
bool dropTracingCapability() {
    if (::prctl(PR_CAPBSET_DROP, CAP_SYS_PTRACE, 0, 0, 0) != 0) return false;
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (::syscall(SYS_capget, &header, data) != 0) return false;
    data[CAP_SYS_PTRACE / 32].effective &= ~(1u << (CAP_SYS_PTRACE % 32));
    data[CAP_SYS_PTRACE / 32].permitted &= ~(1u << (CAP_SYS_PTRACE % 32));
    return ::syscall(SYS_capset, &header, data) == 0;
}

// Whether another process of the same user, with the same capabilities,
// may look into `pid` (here: where its working folder is): the kernel allows
// it only while `pid` is dumpable. Both sides lack the tracing capability.
bool readableByAnotherProcessOfTheUser(qint64 pid) {
    const QByteArray path = "/proc/" + QByteArray::number(pid) + "/cwd";
    const pid_t child = ::fork();
    if (child == 0) {
        if (!dropTracingCapability()) ::_exit(2);
        char target[4096];
        ::_exit(::readlink(path.constData(), target, sizeof target) >= 0 ? 0 : 1);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return true;
    EXPECT_NE(WEXITSTATUS(status), 2) << "could not drop the capability";
    return WEXITSTATUS(status) == 0;
}

// The "Max core file size" line of /proc/<pid>/limits.
QString coreSizeLimit(qint64 pid) {
    QFile limits(QStringLiteral("/proc/%1/limits").arg(pid));
    if (!limits.open(QIODevice::ReadOnly)) return {};
    for (const QByteArray& line : limits.readAll().split('\n')) {
        if (line.startsWith("Max core file size")) return QString::fromLatin1(line).simplified();
    }
    return {};
}

// The SHA-256 of a file's bytes; empty for anything that is no readable file.
QByteArray digestOfFile(const QString& path) {
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly)) return {};
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
}

// The panel window's place on the screen, from the window manager's record.
QRect panelGeometry() {
    const QStringList panels = visibleWindows(kPanelTitle);
    if (panels.isEmpty()) return {};
    const QString shell = xdotool({"getwindowgeometry", "--shell", panels.front()});
    QHash<QString, int> values;
    for (const QString& line : shell.split('\n')) {
        const QStringList pair = line.split('=');
        if (pair.size() == 2) values.insert(pair[0], pair[1].toInt());
    }
    return QRect(values.value("X"), values.value("Y"), values.value("WIDTH"),
                 values.value("HEIGHT"));
}

class ProgramX11Test : public ::testing::Test {
protected:
    void SetUp() override {
        if (!X11HotKeyGrabber::isX11()) GTEST_SKIP() << "needs an X server";
        ASSERT_TRUE(home.isValid());
        for (const char* folder : {"data", "config", "cache", "run"})
            ASSERT_TRUE(QDir(home.path()).mkpath(QString::fromLatin1(folder)));
        ::chmod(QFile::encodeName(home.filePath("run")).constData(), 0700);

        server.withServer([&](FakeServer& fake) {
            userId = fake.contract().addAccount(kEmail, kPassword);
            origin = fake.origin();
            QFile ca(home.filePath("ca.pem"));
            ASSERT_TRUE(ca.open(QIODevice::WriteOnly));
            for (const QSslCertificate& certificate : fake.caCertificates())
                ca.write(certificate.toPem());
        });
        // Nobody is signed in at the first start.
        KeychainStore::shared().deleteCredentials();

        environment = QProcessEnvironment::systemEnvironment();
        environment.insert("XDG_DATA_HOME", home.filePath("data"));
        environment.insert("XDG_CONFIG_HOME", home.filePath("config"));
        environment.insert("XDG_CACHE_HOME", home.filePath("cache"));
        environment.insert("XDG_RUNTIME_DIR", home.filePath("run"));
        environment.insert("QT_QPA_PLATFORM", "xcb");
        environment.insert("CORVANTILE_ENV", "development");
        environment.insert("CORVANTILE_SERVER_BASE_URL", origin.toString());
        environment.insert("CORVANTILE_DEV_CA_FILE", home.filePath("ca.pem"));
    }

    void TearDown() override { KeychainStore::shared().deleteCredentials(); }

    QString databasePath() const { return home.filePath("data/Corvantile/corvantile.db"); }

    // The live items of the signed-in user, read from the program's file.
    int liveItemCount() const {
        sqlite3* db = nullptr;
        int count = -1;
        if (sqlite3_open_v2(QFile::encodeName(databasePath()).constData(), &db,
                            SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_stmt* statement = nullptr;
            const char* sql =
                "SELECT COUNT(*) FROM clipboard_items WHERE user_id = ? AND is_deleted = 0";
            if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK) {
                const QByteArray user = userId.toUtf8();
                sqlite3_bind_text(statement, 1, user.constData(), int(user.size()),
                                  SQLITE_TRANSIENT);
                if (sqlite3_step(statement) == SQLITE_ROW) count = sqlite3_column_int(statement, 0);
            }
            sqlite3_finalize(statement);
        }
        sqlite3_close(db);
        return count;
    }

    // Items of the user whose text, duplicate key or rich text holds `text`
    // as it is.
    int rowsHoldingInClear(const QString& text) const {
        return count(
            "SELECT COUNT(*) FROM clipboard_items WHERE instr(text_content, ?1) > 0 "
            "OR instr(duplicate_key, ?1) > 0 OR instr(CAST(rtf_data AS TEXT), ?1) > 0",
            text);
    }
    // Files of the data folder (database, its log and index, images) that hold
    // `text`'s bytes anywhere.
    QStringList filesHoldingInClear(const QString& text) const {
        QStringList holding;
        const QByteArray needle = text.toUtf8();
        QDirIterator files(QFileInfo(databasePath()).absolutePath(), QDir::Files | QDir::Hidden,
                           QDirIterator::Subdirectories);
        while (files.hasNext()) {
            QFile file(files.next());
            if (file.open(QIODevice::ReadOnly) && file.readAll().contains(needle))
                holding << file.fileName();
        }
        return holding;
    }
    int count(const char* sql, const QString& argument) const {
        sqlite3* db = nullptr;
        int result = -1;
        if (sqlite3_open_v2(QFile::encodeName(databasePath()).constData(), &db,
                            SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_stmt* statement = nullptr;
            if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK) {
                const QByteArray bytes = argument.toUtf8();
                sqlite3_bind_text(statement, 1, bytes.constData(), int(bytes.size()),
                                  SQLITE_TRANSIENT);
                if (sqlite3_step(statement) == SQLITE_ROW)
                    result = sqlite3_column_int(statement, 0);
            }
            sqlite3_finalize(statement);
        }
        sqlite3_close(db);
        return result;
    }

    bool waitForItems(int count) {
        return QTest::qWaitFor([&] { return liveItemCount() == count; }, 15000);
    }

    // Copies as another program does; xclip stays the clipboard's owner.
    static bool copy(const QString& text) {
        bool ok = false;
        runCommand("xclip", {"-selection", "clipboard", "-i"}, &ok, text.toUtf8());
        return ok;
    }
    // Copies as a password manager does: its owner marks it secret, so the
    // program reads it, keeps nothing and logs kSecretSkipped.
    static bool copySecret() {
        bool ok = false;
        runCommand("xclip", {"-selection", "clipboard", "-t", "x-kde-passwordManagerHint", "-i"},
                   &ok, "secret");
        return ok;
    }

    void signIn() {
        ASSERT_TRUE(windowShows(kSignInTitle, true)) << first.logLines().join('\n').toStdString();
        const QString window = visibleWindows(kSignInTitle).front();
        xdotool({"windowactivate", "--sync", window});
        bool typed = false;
        xdotool({"type", "--delay", "20", kEmail}, &typed);
        ASSERT_TRUE(typed);
        xdotool({"key", "Tab"});
        xdotool({"type", "--delay", "20", kPassword});
        xdotool({"key", "Return"});
    }

    // A screenshot once the panel shows three cards or more, the first with
    // its picture drawn (its thumbnail is decoded after the panel shows).
    static QImage shotOfCards(const QRect& panel, QColor picture) {
        return waitForScreen([&](const QImage& shot) {
            const QList<QRect> cards = cardsOnScreen(shot, panel);
            return cards.size() >= 3 && pixelsNear(shot, cards[0], picture) > 5000;
        });
    }

    QString screenshotOfPanel(const QString& name) {
        const QStringList panels = visibleWindows(kPanelTitle);
        if (panels.isEmpty()) return {};
        QScreen* screen = QGuiApplication::primaryScreen();
        const QImage image = screen->grabWindow(0).toImage();
        return saveScreenshot(image, name);
    }

    // The program's first run signed in, the panel the sign-in opened closed.
    void startFirstSignedIn() {
        ASSERT_TRUE(first.start(test::paths::program(), environment));
        signIn();
        ASSERT_GE(first.waitForLog("WorkspaceState: marked READY"), 0)
            << first.logLines().join('\n').toStdString();
        ASSERT_NO_FATAL_FAILURE(closePanelIfItShows(5000));
    }
    void closePanelIfItShows(int waitMs) {
        if (windowShows(kPanelTitle, true, waitMs)) {
            xdotool({"key", "Escape"});
            ASSERT_TRUE(windowShows(kPanelTitle, false));
        }
    }
    // The program's first run: signed in, `text` copied, ended.
    void firstRunWith(const QString& text) {
        ASSERT_NO_FATAL_FAILURE(startFirstSignedIn());
        ASSERT_TRUE(copy(text));
        ASSERT_TRUE(waitForItems(1)) << liveItemCount();
        first.terminate();
        ASSERT_TRUE(first.waitForExit(10000));
    }
    // A later run, signed in from the keyring.
    void startAgain(RunningProgram& program) {
        ASSERT_TRUE(program.start(test::paths::program(), environment));
        ASSERT_GE(program.waitForLog("WorkspaceState: marked READY"), 0)
            << program.logLines().join('\n').toStdString();
        ASSERT_NO_FATAL_FAILURE(closePanelIfItShows(3000));
    }
    // The hot key, and the panel on screen once it has slid into place:
    // how many of its pixels have the orange of the warning signs (the
    // unreadable history's, 40 pixels wide; the notice of copies not saved,
    // 16), once the panel shows at least `atLeast` of them or after a while.
    int openPanelAndCountWarningPixels(const QString& name, int atLeast) {
        xdotool({"key", "ctrl+shift+v"});
        if (!windowShows(kPanelTitle, true)) return -1;
        waitForSheetInPlace(visibleWindows(kPanelTitle).front());
        const QRect panel = panelGeometry();
        int warning = 0;
        const QImage shot = waitForScreen(
            [&](const QImage& screen) {
                warning = pixelsNear(screen, panel, kWarningOrange, 24);
                return warning >= atLeast;
            },
            3000);
        saveScreenshot(shot, name);
        return warning;
    }
    void closePanel() {
        xdotool({"key", "Escape"});
        EXPECT_TRUE(windowShows(kPanelTitle, false));
    }
    QString dataFolder() const { return home.filePath("data/Corvantile"); }
    // Copies the program's whole write-ahead log into its file and cuts the
    // log to nothing, waiting for the program's readers and writes to let it.
    bool emptyTheLog() const {
        db::Connection folding(databasePath(), false, 5000);
        return QTest::qWaitFor(
            [&] {
                int logFrames = -1;
                int copied = -1;
                return sqlite3_wal_checkpoint_v2(folding.handle(), "main",
                                                 SQLITE_CHECKPOINT_TRUNCATE, &logFrames,
                                                 &copied) == SQLITE_OK &&
                       logFrames == 0;
            },
            15000);
    }
    // Takes every block the data folder's file system has left into `path`.
    bool fillEveryBlock(const QString& path) const {
        const int fd = ::open(QFile::encodeName(path).constData(),
                              O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd < 0) return false;
        bool full = true;
        for (const int size : {1 << 20, 64 << 10, 4096, 1}) {
            const QByteArray block(size, 'f');
            while (::write(fd, block.constData(), size_t(size)) > 0) {
            }
            full = full && errno == ENOSPC;
        }
        ::close(fd);
        struct statvfs room {};
        return full && ::statvfs(QFile::encodeName(dataFolder()).constData(), &room) == 0 &&
               room.f_bavail == 0;
    }
    // The key store of the keyring the program uses (the test's own session).
    static std::shared_ptr<EncryptionKeyStore> programKeys(std::shared_ptr<SecretStore> keyring) {
        return std::make_shared<EncryptionKeyStore>(
            std::move(keyring), EncryptionKeyStore::defaultService(),
            EncryptionKeyStore::defaultAccount(), QStringLiteral("/nonexistent/corvantile/.key"));
    }

    QTemporaryDir home;
    FakeServerThread server;
    QString userId;
    QUrl origin;
    QProcessEnvironment environment;
    RunningProgram first;
};

TEST_F(ProgramX11Test, SignInCaptureAndPasteFromTheStoreThenRestartSignedIn) {
    const QString program = test::paths::program();
    ASSERT_TRUE(first.start(program, environment));

    // The sign-in window; after the sign-in it goes and the workspace is ready.
    signIn();
    ASSERT_GE(first.waitForLog("WorkspaceState: marked READY"), 0)
        << first.logLines().join('\n').toStdString();
    ASSERT_TRUE(windowShows(kSignInTitle, false));
    // The sign-in opened the workspace; Escape closes it.
    if (windowShows(kPanelTitle, true, 5000)) {
        xdotool({"key", "Escape"});
        ASSERT_TRUE(windowShows(kPanelTitle, false));
    }

    // Another program in front, with a focused text field.
    FakeX11Peer peer;
    ASSERT_TRUE(peer.start(FakeX11Peer::Role::field, "CorvantileFront"));
    ASSERT_TRUE(windowShows(kPanelTitle, false));

    ASSERT_TRUE(copy(kFirst));
    ASSERT_TRUE(waitForItems(1)) << liveItemCount();
    ASSERT_TRUE(copy(kSecond));
    ASSERT_TRUE(waitForItems(2)) << liveItemCount();

    // The hot key opens the panel; the second card is the older copy.
    xdotool({"key", "ctrl+shift+v"});
    ASSERT_TRUE(windowShows(kPanelTitle, true)) << first.logLines().join('\n').toStdString();
    screenshotOfPanel("ProgramPanelAfterTwoCopies");
    xdotool({"key", "Right", "Return"});

    // The older text arrived: it came from the store, not from the clipboard,
    // which held the second copy.
    ASSERT_TRUE(QTest::qWaitFor([&] { return peer.fieldText() == kFirst; }, 10000))
        << peer.fieldText().toStdString();
    EXPECT_TRUE(windowShows(kPanelTitle, false));
    EXPECT_EQ(X11KeyboardFocus::inputFocus(), peer.windowId());

    // The paste was not captured again: a copy made after it, which its
    // owner marks secret, is read and left out; by then the paste's change
    // has been read.
    ASSERT_TRUE(copySecret());
    ASSERT_GE(first.waitForLog(kSecretSkipped, 15000), 0)
        << first.logLines().join('\n').toStdString();
    EXPECT_EQ(liveItemCount(), 2);
    // The texts, their duplicate keys and their titles (a text's first line)
    // are sealed: no column and no file of the data folder holds them.
    for (const QString& text : {kFirst, kSecond}) {
        EXPECT_EQ(rowsHoldingInClear(text), 0) << text.toStdString();
        EXPECT_EQ(filesHoldingInClear(text), QStringList()) << text.toStdString();
    }

    // A second start hands over to the first, which shows the panel.
    RunningProgram second;
    ASSERT_TRUE(second.start(program, environment));
    ASSERT_TRUE(second.waitForExit(10000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_TRUE(windowShows(kPanelTitle, true));

    // SIGTERM ends the first like the tray's quit, and frees the hot key.
    first.terminate();
    ASSERT_TRUE(first.waitForExit(10000));
    EXPECT_EQ(first.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first.exitCode(), 0);
    {
        OtherX11Client other;
        EXPECT_TRUE(other.grab(XK_v));
        other.ungrabAll();
    }

    // Started again: still signed in, both cards on the panel.
    RunningProgram again;
    ASSERT_TRUE(again.start(program, environment));
    ASSERT_GE(again.waitForLog("WorkspaceState: marked READY"), 0)
        << again.logLines().join('\n').toStdString();
    EXPECT_TRUE(visibleWindows(kSignInTitle).isEmpty());
    xdotool({"key", "ctrl+shift+v"});
    ASSERT_TRUE(windowShows(kPanelTitle, true));
    screenshotOfPanel("ProgramPanelAfterRestart");
    EXPECT_EQ(liveItemCount(), 2);
    // SIGINT quits the same way as SIGTERM.
    ::kill(pid_t(again.processId()), SIGINT);
    ASSERT_TRUE(again.waitForExit(10000));
    EXPECT_EQ(again.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(again.exitCode(), 0);
    {
        OtherX11Client other;
        EXPECT_TRUE(other.grab(XK_v));
        other.ungrabAll();
    }
}

TEST_F(ProgramX11Test, ThePanelAsAUserMeetsItWithAnImageFileThatKeepsItsThumbnailAfterARestart) {
    const QString program = test::paths::program();
    ASSERT_NO_FATAL_FAILURE(startFirstSignedIn());
    FakeX11Peer peer;
    ASSERT_TRUE(peer.start(FakeX11Peer::Role::field, "CorvantileFront"));

    // A text of several lines, a line to paste, and an image file copied in a
    // file manager: magenta, a colour nothing else on the panel has.
    const QString lines = QStringLiteral(
        "第1行：中文内容测试。\n第2行：second line\n第3行：third\n\n第5行 after an empty line");
    const QString single = QStringLiteral("粘贴这一行 paste me");
    const QColor magenta(255, 0, 255);
    QImage picture(320, 200, QImage::Format_RGB32);
    picture.fill(magenta);
    QPainter(&picture).fillRect(0, 90, 320, 20, Qt::darkGreen);
    const QString file = home.filePath("holiday.png");
    ASSERT_TRUE(picture.save(file, "PNG"));
    ASSERT_TRUE(copy(lines));
    ASSERT_TRUE(waitForItems(1));
    ASSERT_TRUE(copy(single));
    ASSERT_TRUE(waitForItems(2));
    bool copied = false;
    runCommand("xclip", {"-selection", "clipboard", "-t", "text/uri-list", "-i"}, &copied,
               QUrl::fromLocalFile(file).toEncoded() + "\r\n");
    ASSERT_TRUE(copied);
    ASSERT_TRUE(waitForItems(3)) << liveItemCount();

    QScreen* screen = QGuiApplication::primaryScreen();
    xdotool({"key", "ctrl+shift+v"});
    ASSERT_TRUE(windowShows(kPanelTitle, true)) << first.logLines().join('\n').toStdString();
    waitForSheetInPlace(visibleWindows(kPanelTitle).front());
    QRect panel = panelGeometry();
    QImage shot = shotOfCards(panel, magenta);
    saveScreenshot(shot, "ProgramPanelWithThreeCards");
    QList<QRect> cards = cardsOnScreen(shot, panel);
    ASSERT_GE(cards.size(), 3) << panel.x() << "," << panel.y();
    EXPECT_GT(pixelsNear(shot, cards[0], magenta), 5000);

    // The card's menu by a right click, closed with Escape: the keys are the
    // panel's again, Right selects the next card and Return pastes it into
    // the window that was in front.
    const QStringList beforeMenu = windowsOfProcess(first.processId());
    xdotool({"mousemove", QString::number(cards[0].center().x()),
             QString::number(cards[0].center().y()), "click", "3"});
    const QString menu = waitForNewWindow(first.processId(), beforeMenu);
    saveScreenshot(screen->grabWindow(0).toImage(), "ProgramCardMenu");
    xdotool({"key", "Escape"});
    if (!menu.isEmpty()) waitForWindowGone(menu);
    ASSERT_TRUE(windowShows(kPanelTitle, true, 1000));
    // The keys reach the panel in the order they are typed.
    xdotool({"key", "Right"});
    xdotool({"key", "Return"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return peer.fieldText() == single; }, 10000))
        << peer.fieldText().toStdString();
    EXPECT_TRUE(windowShows(kPanelTitle, false));

    // Every press of the hot key opens or closes the panel.
    for (bool shown : {true, false, true, false, true}) {
        SCOPED_TRACE(shown);
        xdotool({"key", "ctrl+shift+v"});
        ASSERT_TRUE(windowShows(kPanelTitle, shown, 5000));
        if (shown) {
            waitForSheetInPlace(visibleWindows(kPanelTitle).front());
        } else {
            // The press that closed the panel may have lost its release to
            // the window in front; a press within the server's auto-repeat
            // window after it then counts as the key held down. A person's
            // next press comes later, and only a while tells: the server's
            // clock is no event here.
            QTest::qWait(700);
        }
    }
    // A click in the window in front closes it, and the keys go there again.
    xdotool({"mousemove", "--window", QString::number(peer.windowId()), "5", "5", "click", "1"});
    EXPECT_TRUE(windowShows(kPanelTitle, false, 5000));
    xdotool({"type", "z"});
    EXPECT_TRUE(QTest::qWaitFor([&] { return peer.fieldText() == single + "z"; }, 5000))
        << peer.fieldText().toStdString();

    // After a restart the image file's card still shows its picture.
    first.terminate();
    ASSERT_TRUE(first.waitForExit(10000));
    RunningProgram again;
    ASSERT_TRUE(again.start(program, environment));
    ASSERT_GE(again.waitForLog("WorkspaceState: marked READY"), 0)
        << again.logLines().join('\n').toStdString();
    // The window in front fills the screen: the sheet's corners lie over it,
    // not over the black root window, where a black corner would not show.
    const QString front = QString::number(peer.windowId());
    const int linesBefore = int(peer.lines().size());
    xdotool({"windowmove", front, "0", "0"});
    xdotool({"windowsize", front, "1920", "1080"});
    // Taken once that window has painted itself at its new size.
    ASSERT_GE(peer.waitForLine("painted 1920x1080", 20000, linesBefore), 0);
    const QImage desktop = screen->grabWindow(0).toImage();
    xdotool({"key", "ctrl+shift+v"});
    ASSERT_TRUE(windowShows(kPanelTitle, true));
    waitForSheetInPlace(visibleWindows(kPanelTitle).front());
    panel = panelGeometry();
    shot = shotOfCards(panel, magenta);
    saveScreenshot(shot, "ProgramPanelAfterRestartWithAnImageFile");
    cards = cardsOnScreen(shot, panel);
    ASSERT_GE(cards.size(), 3);
    saveScreenshot(shot.copy(cards[0]), "ProgramImageFileCardAfterRestart");
    saveScreenshot(shot.copy(cards[2]), "ProgramMultiLineTextCard");
    EXPECT_GT(pixelsNear(shot, cards[0], magenta), 5000);

    // The sheet's rounded top corners show the desktop, not black.
    saveScreenshot(shot.copy(panel.left(), panel.top() - 20, 240, 120), "ProgramPanelCornerLeft");
    saveScreenshot(shot.copy(panel.right() - 239, panel.top() - 20, 240, 120),
                   "ProgramPanelCornerRight");
    for (const QPoint corner : {panel.topLeft() + QPoint(1, 1), panel.topRight() + QPoint(-1, 1)}) {
        SCOPED_TRACE(corner.x());
        EXPECT_NE(qGray(desktop.pixel(corner)), 0);
        EXPECT_EQ(shot.pixel(corner), desktop.pixel(corner));
    }
    again.terminate();
    EXPECT_TRUE(again.waitForExit(10000));
}

TEST_F(ProgramX11Test, TheRunningProgramCannotBeDumpedOrReadByOtherProcesses) {
    // Started as an ordinary user's process, without the tracing capability.
    ASSERT_TRUE(
        first.start(test::paths::program(), environment, true, [] { dropTracingCapability(); }));
    ASSERT_TRUE(windowShows(kSignInTitle, true)) << first.logLines().join('\n').toStdString();
    ASSERT_TRUE(first.isRunning());
    const qint64 pid = first.processId();
    EXPECT_EQ(coreSizeLimit(pid), QStringLiteral("Max core file size 0 0 bytes"));
    EXPECT_FALSE(readableByAnotherProcessOfTheUser(pid));

    // The same check passes an ordinary process of the user: it is the
    // program's own setting that closes it.
    QProcess ordinary;
    ordinary.setChildProcessModifier([] { dropTracingCapability(); });
    ordinary.start(QStringLiteral("sleep"), {QStringLiteral("30")});
    ASSERT_TRUE(ordinary.waitForStarted());
    EXPECT_TRUE(readableByAnotherProcessOfTheUser(ordinary.processId()));
    ordinary.kill();
    ordinary.waitForFinished();

    first.terminate();
    EXPECT_TRUE(first.waitForExit(10000));
}

// A store that cannot be opened (a folder where the file belongs, a file that
// is no database) ends the program with status 1, once the user has closed
// the message that says why and where the data folder is; the log line comes
// once, whether the log echoes to the terminal or not, and the file is left
// as it was.
TEST_F(ProgramX11Test, AStoreThatCannotOpenSaysWhyThenEndsWithStatusOne) {
    const QString title = HistoryProblem::openFailureTitle();
    const struct {
        const char* name;
        std::function<void()> arrange;
        bool echoLog;
    } cases[] = {
        {"not-a-file", [&] { ASSERT_TRUE(QDir().mkpath(databasePath())); }, false},
        {"damaged",
         [&] {
             ASSERT_TRUE(QDir().rmdir(databasePath()));
             QFile file(databasePath());
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
             file.write(QByteArray(8192, char(0x5A)));
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        const QByteArray before = digestOfFile(databasePath());
        // A key an earlier test left down on this display would close the
        // message as soon as it shows.
        xdotool({"keyup", "Return", "Escape"});
        RunningProgram program;
        ASSERT_TRUE(program.start(test::paths::program(), environment, c.echoLog));
        ASSERT_TRUE(windowShows(title, true)) << program.logLines().join('\n').toStdString();
        const QStringList shown = visibleWindows(title);
        ASSERT_FALSE(shown.isEmpty()) << "the message closed by itself";
        saveScreenshot(QGuiApplication::primaryScreen()->grabWindow(0).toImage(),
                       QStringLiteral("program-store-open-failure-%1").arg(c.name));
        EXPECT_TRUE(program.isRunning()) << "it waits for the message to be read";
        xdotool({"windowactivate", "--sync", shown.front()});
        xdotool({"key", "Return"});
        ASSERT_TRUE(program.waitForExit(15000));
        EXPECT_EQ(program.exitCode(), 1);
        EXPECT_EQ(program.logLines()
                      .filter(QStringLiteral("Corvantile: Failed to initialize SQLite database"))
                      .size(),
                  1)
            << program.logLines().join('\n').toStdString();
        EXPECT_EQ(digestOfFile(databasePath()), before);
    }
}

// The keyring lost the data key between two runs (it was reset, or another
// keyring daemon answered): the history shows as unreadable with what to do,
// a copy is not saved and no new key is made; with the key back in the same
// run the panel shows the cards, copies are saved again, and every row opens
// with the key the history began with.
TEST_F(ProgramX11Test, AKeyringThatLostTheDataKeyShowsTheHistoryAsUnreadableAndForksNothing) {
    firstRunWith(kFirst);
    auto keyring = std::make_shared<KeychainSecretStore>();
    const QString service = EncryptionKeyStore::defaultService();
    const QString account = EncryptionKeyStore::defaultAccount();
    const std::optional<QByteArray> key = keyring->read(service, account);
    ASSERT_TRUE(key);
    keyring->remove(service, account);

    RunningProgram again;
    startAgain(again);
    ASSERT_TRUE(copy(kSecond));
    ASSERT_GE(again.waitForLog("ClipboardHistoryStore: insertItem failed"), 0)
        << again.logLines().join('\n').toStdString();
    EXPECT_EQ(liveItemCount(), 1);
    EXPECT_FALSE(keyring->read(service, account)) << "a new key was made";
    // The unreadable state's sign, not the empty history's icon.
    EXPECT_GE(openPanelAndCountWarningPixels("ProgramHistoryUnreadableKeyMissing", 400), 400);
    EXPECT_GE(again.waitForLog("loadFirstPage failed — 系统密钥环中没有", 15000, 0), 0)
        << again.logLines().join('\n').toStdString();
    closePanel();

    keyring->write(service, account, *key);
    const int back = int(again.logLines().size());
    openPanelAndCountWarningPixels("ProgramHistoryReadableWithTheKeyBack", 0);
    EXPECT_GE(again.waitForLog("loadFirstPage fetched 1 items", 15000, back), 0)
        << again.logLines().mid(back).join('\n').toStdString();
    closePanel();
    const QString third = QStringLiteral("third, with the key back");
    ASSERT_TRUE(copy(third));
    ASSERT_TRUE(waitForItems(2)) << liveItemCount();
    again.terminate();
    ASSERT_TRUE(again.waitForExit(10000));

    auto original = std::make_shared<InMemorySecretStore>();
    original->write(service, account, *key);
    const auto keys = programKeys(original);
    SQLitePersistence store(databasePath(), QDir(dataFolder()).filePath("local_blobs"), *keys);
    QStringList texts;
    for (const ClipboardItem& item :
         store.fetchItems(ClipboardGroup::systemTemporaryId(), userId, 0, 10))
        texts << item.textContent.value_or(QStringLiteral("<unreadable>"));
    EXPECT_EQ(texts, (QStringList{third, kFirst}));
}

// Pages of the items table overwritten: the panel says the history cannot be
// read, where the data folder is and what to do, never "nothing copied yet".
// From then on the program writes nothing into the file it was told to
// replace from a backup, nor into its log: a copy is not saved, and the end
// of the run folds nothing in.
TEST_F(ProgramX11Test, DamagedPagesShowTheHistoryAsUnreadable) {
    firstRunWith(kFirst);
    {
        // Thirty more rows sealed with the program's own key from its keyring.
        const auto keys = programKeys(std::make_shared<KeychainSecretStore>());
        SQLitePersistence store(databasePath(), QDir(dataFolder()).filePath("local_blobs"), *keys);
        std::vector<ClipboardItem> items;
        for (int i = 0; i < 30; ++i) {
            ClipboardItem item;
            item.id = QStringLiteral("seeded-%1").arg(i);
            item.userId = userId;
            item.textContent = QStringLiteral("seeded text %1 ").arg(i).repeated(40);
            item.groupId = ClipboardGroup::systemTemporaryId();
            item.createdAt = 1000 + i;
            item.lastModifiedAt = item.createdAt;
            item.duplicateKey = QStringLiteral("text:seeded-%1").arg(i);
            items.push_back(item);
        }
        store.insertItems(items);
    }
    {
        db::Connection folding(databasePath(), false);
        folding.queryValue(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
    }
    const auto leaves = DamagedDatabase::leafPagesOf(databasePath(), "clipboard_items");
    ASSERT_GE(leaves.size(), 3u);
    ASSERT_TRUE(DamagedDatabase::overwritePages(databasePath(), {leaves[0], leaves[1]}));

    RunningProgram again;
    startAgain(again);
    EXPECT_GE(openPanelAndCountWarningPixels("ProgramHistoryUnreadableDamaged", 400), 400);
    ASSERT_GE(again.waitForLog("loadFirstPage failed — SQLite error 11", 15000), 0)
        << again.logLines().join('\n').toStdString();
    closePanel();
    const QString log = databasePath() + QStringLiteral("-wal");
    const QByteArray file = digestOfFile(databasePath());
    const QByteArray logged = digestOfFile(log);

    const int before = int(again.logLines().size());
    ASSERT_TRUE(copy(QStringLiteral("copied into a damaged history")));
    EXPECT_GE(again.waitForLog("ClipboardHistoryStore: insertItem failed", 15000, before), 0)
        << again.logLines().mid(before).join('\n').toStdString();
    again.terminate();
    EXPECT_TRUE(again.waitForExit(10000));
    EXPECT_EQ(digestOfFile(databasePath()), file);
    EXPECT_EQ(digestOfFile(log), logged);
}

// The disk fills while the program runs: the copies are not saved, the log
// says why in the system's words, and the panel shows one notice for the run;
// once there is room a copy is saved and the notice goes.
TEST_F(ProgramX11Test, CopiesOnAFullDiskAreNotLostWithoutAWord) {
    if (::geteuid() != 0) GTEST_SKIP() << "a small file system for the data folder needs root";
    ASSERT_TRUE(QDir().mkpath(dataFolder()));
    if (::mount("tmpfs", QFile::encodeName(dataFolder()).constData(), "tmpfs", 0,
                "size=16m,mode=0700") != 0)
        GTEST_SKIP() << "mounting a small file system failed: " << std::strerror(errno);
    struct Unmount {
        QString path;
        ~Unmount() { ::umount2(QFile::encodeName(path).constData(), MNT_DETACH); }
    } unmount{dataFolder()};

    firstRunWith(kFirst);
    RunningProgram again;
    startAgain(again);
    // The disk full in a state nothing frees afterwards: the program's log
    // emptied into its file first (a log of some size is room its next
    // commit writes over without a new block), then every block taken; when
    // the program wrote into the log in between, the same again.
    QFile filler(QDir(dataFolder()).filePath("filler"));
    const QString log = databasePath() + QStringLiteral("-wal");
    for (int attempt = 0;; ++attempt) {
        ASSERT_LT(attempt, 5) << "the program kept writing while the disk was filled";
        ASSERT_TRUE(emptyTheLog());
        ASSERT_TRUE(fillEveryBlock(filler.fileName()));
        if (QFileInfo(log).size() == 0) break;
        ASSERT_TRUE(filler.remove());
    }

    const QString large = QStringLiteral("a long copy that needs room ").repeated(20000);
    ASSERT_TRUE(copy(large));
    const int failed = again.waitForLog("ClipboardHistoryStore: insertItem failed");
    ASSERT_GE(failed, 0) << again.logLines().join('\n').toStdString();
    EXPECT_TRUE(again.logLines()[failed].contains("full") ||
                again.logLines()[failed].contains(QString::fromUtf8(std::strerror(ENOSPC))))
        << again.logLines()[failed].toStdString();
    ASSERT_TRUE(copy(large + QStringLiteral(" again")));
    EXPECT_GE(again.waitForLog("ClipboardHistoryStore: insertItem failed", 15000, failed + 1), 0);
    EXPECT_EQ(liveItemCount(), 1);
    // The notice's sign over the card.
    EXPECT_GE(openPanelAndCountWarningPixels("ProgramCopiesNotSavedOnAFullDisk", 60), 60);
    closePanel();

    ASSERT_TRUE(filler.remove());
    ASSERT_TRUE(copy(kSecond));
    ASSERT_TRUE(waitForItems(2)) << again.logLines().join('\n').toStdString();
    EXPECT_LT(openPanelAndCountWarningPixels("ProgramCopySavedWithRoomAgain", 0), 20);
    closePanel();
    again.terminate();
    EXPECT_TRUE(again.waitForExit(10000));
}

// The sign-in opens the workspace and takes the sign-in window away; the
// window manager then names the window below it active again, the one the
// user works in. That is no reason for the panel to close: it keeps the
// keys, and the paste goes into that window.
TEST_F(ProgramX11Test, ThePanelTheSignInOpensKeepsTheKeysAndPastesIntoTheWindowBelow) {
    FakeX11Peer below;
    ASSERT_TRUE(below.start(FakeX11Peer::Role::field, "CorvantileFront"));
    ASSERT_TRUE(first.start(test::paths::program(), environment));
    signIn();
    ASSERT_TRUE(windowShows(kSignInTitle, false)) << first.logLines().join('\n').toStdString();
    ASSERT_TRUE(windowShows(kPanelTitle, true)) << first.logLines().join('\n').toStdString();
    const std::shared_ptr<FrontApplicationX11> front = FrontApplicationX11::create();
    ASSERT_NE(front, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return front->activeWindow() == below.windowId(); }, 5000));

    // A copy made now shows as the first card; Return pastes it there.
    ASSERT_TRUE(copy(kFirst));
    const QRect panel = panelGeometry();
    const QImage shot = waitForScreen(
        [&](const QImage& screen) { return !cardsOnScreen(screen, panel).isEmpty(); });
    ASSERT_FALSE(cardsOnScreen(shot, panel).isEmpty()) << liveItemCount();
    xdotool({"key", "Return"});
    EXPECT_TRUE(QTest::qWaitFor([&] { return below.fieldText() == kFirst; }, 10000))
        << below.fieldText().toStdString();
    EXPECT_TRUE(windowShows(kPanelTitle, false));

    // The hot key opens it again.
    xdotool({"key", "ctrl+shift+v"});
    EXPECT_TRUE(windowShows(kPanelTitle, true)) << first.logLines().join('\n').toStdString();
}

}  // namespace
}  // namespace corvantile::test
