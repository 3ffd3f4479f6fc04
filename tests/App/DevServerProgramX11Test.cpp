// The program as `scripts/run` starts it on a machine with no server
// configured: the launcher brings up the local account server, makes the
// account and prints it; the built program signs in to it through the
// development trust rule. xdotool types and presses the keys, xclip copies as
// another program would, and a peer process with a real text field receives
// the paste.

#include "Account/Auth/KeychainStore.h"
#include "Platform/X11HotKeyGrabber.h"
#include "support/DevServerProcess.h"
#include "support/FakeX11Peer.h"
#include "support/RunningProgram.h"
#include "support/Screenshots.h"
#include "support/TestPaths.h"
#include "support/WindowWaits.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>
#include <sys/stat.h>

namespace corvantile::test {
namespace {

const QString kText = QStringLiteral("本地服务器 local server");
const QString kSignInTitle = QStringLiteral("登录 Corvantile");
const QString kPanelTitle = QStringLiteral("^Corvantile$");

// The first column of the first row of `sql` in the SQLite file, -1 when it
// cannot be read.
int countIn(const QString& path, const char* sql) {
    sqlite3* db = nullptr;
    int result = -1;
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr) ==
        SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW)
            result = sqlite3_column_int(statement, 0);
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return result;
}

class DevServerProgramX11Test : public ::testing::Test {
protected:
    void SetUp() override {
        if (!X11HotKeyGrabber::isX11()) GTEST_SKIP() << "needs an X server";
        ASSERT_TRUE(home.isValid());
        for (const char* folder : {"data", "config", "cache", "run", "state"})
            ASSERT_TRUE(QDir(home.path()).mkpath(QString::fromLatin1(folder)));
        ::chmod(QFile::encodeName(home.filePath("run")).constData(), 0700);
        KeychainStore::shared().deleteCredentials();

        environment = QProcessEnvironment::systemEnvironment();
        environment.insert("XDG_DATA_HOME", home.filePath("data"));
        environment.insert("XDG_CONFIG_HOME", home.filePath("config"));
        environment.insert("XDG_CACHE_HOME", home.filePath("cache"));
        environment.insert("XDG_RUNTIME_DIR", home.filePath("run"));
        environment.insert("XDG_STATE_HOME", home.filePath("state"));
        environment.insert("QT_QPA_PLATFORM", "xcb");
        for (const char* name :
             {"CORVANTILE_SERVER_BASE_URL", "CORVANTILE_ENV", "CORVANTILE_DEV_CA_FILE"})
            environment.remove(name);

        // scripts/run without its build step: the tree is built already.
        QFile launcher(launcherPath());
        ASSERT_TRUE(launcher.open(QIODevice::WriteOnly));
        launcher.write("#!/usr/bin/env bash\nset -euo pipefail\nexport CORVANTILE_BUILD_DIR='" +
                       QFile::encodeName(test::paths::buildDir()) + "'\nsource '" +
                       QFile::encodeName(test::paths::sourceDir()) +
                       "/scripts/lib.sh'\ncorvantile_launch \"$@\"\n");
        launcher.close();
        ::chmod(QFile::encodeName(launcherPath()).constData(), 0700);
    }

    void TearDown() override {
        for (RunningProgram* running : {&run, &app}) {
            if (!running->isRunning()) continue;
            running->terminate();
            running->waitForExit(15000);
        }
        DevServerProcess(stateFolder()).run({"stop"});
        KeychainStore::shared().deleteCredentials();
    }

    QString launcherPath() const { return home.filePath("launch"); }
    QString stateFolder() const { return home.filePath("state/corvantile-devserver"); }
    QString programDatabase() const { return home.filePath("data/Corvantile/corvantile.db"); }
    int liveItemCount() const {
        return countIn(programDatabase(),
                       "SELECT COUNT(*) FROM clipboard_items WHERE is_deleted = 0");
    }

    // The line the launcher prints: e-mail, password and address.
    struct SignInLine {
        QString email, password, address;
    };
    SignInLine signInLine(RunningProgram& program) {
        const int at = program.waitForLog("Corvantile: sign in as");
        if (at < 0) return {};
        static const QRegularExpression pattern(QStringLiteral(
            "sign in as (\\S+) with password (\\S+) \\(local account server (\\S+)\\)"));
        const QRegularExpressionMatch match = pattern.match(program.logLines().at(at));
        if (!match.hasMatch()) return {};
        return {match.captured(1), match.captured(2), match.captured(3)};
    }

    void signIn(const QString& email, const QString& password) {
        ASSERT_TRUE(windowShows(kSignInTitle, true));
        xdotool({"windowactivate", "--sync", visibleWindows(kSignInTitle).front()});
        bool typed = false;
        xdotool({"type", "--delay", "20", "--", email}, &typed);
        ASSERT_TRUE(typed);
        xdotool({"key", "Tab"});
        xdotool({"type", "--delay", "20", "--", password});
        xdotool({"key", "Return"});
    }

    void screenshot(const QString& name) {
        saveScreenshot(QGuiApplication::primaryScreen()->grabWindow(0).toImage(), name);
    }

    QTemporaryDir home;
    QProcessEnvironment environment;
    RunningProgram run;
    RunningProgram app;
};

TEST_F(DevServerProgramX11Test, ScriptsRunSignsInToTheLocalServerCapturesAndPastes) {
    ASSERT_TRUE(run.start(launcherPath(), environment));
    const SignInLine line = signInLine(run);
    ASSERT_EQ(line.email, "me@localhost") << run.logLines().join('\n').toStdString();
    EXPECT_TRUE(line.address.startsWith("https://127.0.0.1:")) << line.address.toStdString();
    const QByteArray authority = DevServerProcess(stateFolder()).authorityPem();
    ASSERT_FALSE(authority.isEmpty());

    // The sign-in window, then the workspace.
    signIn(line.email, line.password);
    const int ready = run.waitForLog("WorkspaceState: marked READY");
    ASSERT_GE(ready, 0) << run.logLines().join('\n').toStdString();
    // The ready workspace gets its first sync with the server.
    EXPECT_GE(run.waitForLog("SyncService.runSyncCycle: success", 15000, ready), 0)
        << run.logLines().join('\n').toStdString();
    ASSERT_TRUE(windowShows(kSignInTitle, false));
    if (windowShows(kPanelTitle, true, 5000)) {
        xdotool({"key", "Escape"});
        ASSERT_TRUE(windowShows(kPanelTitle, false));
    }

    // A copy in another program becomes a card; the hot key and Return paste
    // it into that program's field.
    FakeX11Peer peer;
    ASSERT_TRUE(peer.start(FakeX11Peer::Role::field, "CorvantileFront"));
    bool copied = false;
    runCommand("xclip", {"-selection", "clipboard", "-i"}, &copied, kText.toUtf8());
    ASSERT_TRUE(copied);
    ASSERT_TRUE(QTest::qWaitFor([&] { return liveItemCount() == 1; }, 15000)) << liveItemCount();
    xdotool({"key", "ctrl+shift+v"});
    ASSERT_TRUE(windowShows(kPanelTitle, true)) << run.logLines().join('\n').toStdString();
    screenshot("DevServerProgramPanel");
    xdotool({"key", "Return"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return peer.fieldText() == kText; }, 10000))
        << peer.fieldText().toStdString();
    // The copy goes to the server unasked: the change's trigger follows it
    // after its debounce.
    EXPECT_GE(run.waitForLog("ItemSyncCoordinator item push sent=1 acks=1", 15000, ready), 0)
        << run.logLines().join('\n').toStdString();

    // A second run while the first one's program runs hands over to it and
    // ends; the server stays up for the first.
    RunningProgram handOver;
    ASSERT_TRUE(handOver.start(launcherPath(), environment));
    ASSERT_TRUE(handOver.waitForExit(20000));
    EXPECT_EQ(handOver.exitCode(), 0);
    const DevServerProcess::Outcome status = DevServerProcess(stateFolder()).run({"status"});
    EXPECT_EQ(status.exitCode, 0);
    EXPECT_EQ(status.out, line.address);

    // Quitting the program stops the server it started.
    run.terminate();
    ASSERT_TRUE(run.waitForExit(15000));
    EXPECT_EQ(run.exitCode(), 0);
    EXPECT_EQ(DevServerProcess(stateFolder()).run({"status"}).exitCode, 1);

    // Run again: still signed in, the history kept, the same account and
    // authority.
    RunningProgram again;
    ASSERT_TRUE(again.start(launcherPath(), environment));
    const SignInLine second = signInLine(again);
    EXPECT_EQ(second.password, line.password);
    const int readyAgain = again.waitForLog("WorkspaceState: marked READY");
    ASSERT_GE(readyAgain, 0) << again.logLines().join('\n').toStdString();
    // The launch's sync finds the server holding the first run's copy.
    EXPECT_GE(again.waitForLog("SyncService.runSyncCycle: success", 15000, readyAgain), 0)
        << again.logLines().join('\n').toStdString();
    EXPECT_EQ(countIn(stateFolder() + "/server.db",
                      "SELECT COUNT(*) FROM sync_rows WHERE resource = 'items'"),
              1);
    EXPECT_TRUE(visibleWindows(kSignInTitle).isEmpty());
    EXPECT_EQ(liveItemCount(), 1);
    EXPECT_EQ(countIn(stateFolder() + "/server.db", "SELECT COUNT(*) FROM accounts"), 1);
    EXPECT_EQ(DevServerProcess(stateFolder()).authorityPem(), authority);
    again.terminate();
    ASSERT_TRUE(again.waitForExit(15000));
    EXPECT_EQ(DevServerProcess(stateFolder()).run({"status"}).exitCode, 1);
}

TEST_F(DevServerProgramX11Test, WithoutTheDevelopmentSettingTheLocalAuthorityIsRefused) {
    DevServerProcess server(stateFolder());
    const QString password = server.addAccount("me@localhost");
    ASSERT_FALSE(password.isEmpty());
    ASSERT_TRUE(server.start());

    // The CA file is named, but CORVANTILE_ENV is not set: the system's CAs
    // alone decide, and they do not know the local authority.
    environment.insert("CORVANTILE_SERVER_BASE_URL", server.origin().toString());
    environment.insert("CORVANTILE_DEV_CA_FILE", stateFolder() + "/ca.pem");
    ASSERT_TRUE(app.start(test::paths::program(), environment));
    signIn("me@localhost", password);
    EXPECT_GE(app.waitForLog("APIClient retry code=-1200 attempt=2"), 0)
        << app.logLines().join('\n').toStdString();
    // The third attempt fails 1.5 s later, and the form shows why: in red,
    // the message and its icon.
    const QStringList signInWindows = visibleWindows(kSignInTitle);
    if (!signInWindows.isEmpty()) {
        const QRect form = windowRect(signInWindows.front());
        waitForScreen([&](const QImage& shot) {
            return pixelsNear(shot, form, QColor(0xFF, 0x3B, 0x30), 12) > 20;
        });
    }
    screenshot("DevServerCertificateRefused");
    EXPECT_LT(app.waitForLog("WorkspaceState: marked READY", 100), 0);
    EXPECT_TRUE(windowShows(kSignInTitle, true));
}

}  // namespace
}  // namespace corvantile::test
