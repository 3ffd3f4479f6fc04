// scripts/run on a machine where no Secret Service answers: the program runs
// with a keyring of its own inside its data folder, unlocked by a password
// file beside it that only its owner reads, and the user's own keyrings are
// left alone. The program here is a stand-in that keeps a secret through the
// Secret Service it finds and reads it back, as the data key is kept.

#include "support/FileContents.h"
#include "support/TestPaths.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <string>

namespace corvantile::test {
namespace {

class LaunchKeyringFallbackTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"dbus-run-session", "gnome-keyring-daemon", "secret-tool"}) {
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                GTEST_SKIP() << tool << " is not installed";
        }
        ASSERT_TRUE(home.isValid());
        ASSERT_TRUE(QDir().mkpath(home.filePath("build/src")));
        ASSERT_TRUE(QDir().mkpath(home.filePath("run")));
        ::chmod(QFile::encodeName(home.filePath("run")).constData(), 0700);
        // The program: stores a secret as the data key is stored (unless it
        // is asked to read only) as soon as it starts, as the program asks
        // for its data key, then reads it back; and notes the command line
        // of the process that answers as the Secret Service.
        QFile app(home.filePath("build/src/corvantile"));
        ASSERT_TRUE(app.open(QIODevice::WriteOnly));
        app.write(
            "#!/usr/bin/env bash\nset -e\n"
            "if [ \"$1\" != read ]; then printf %s \"$1\" | secret-tool store --label=key "
            "service corvantile-test account data-key; fi\n"
            "secret-tool lookup service corvantile-test account data-key\n"
            "owner=$(dbus-send --session --print-reply --dest=org.freedesktop.DBus "
            "/org/freedesktop/DBus org.freedesktop.DBus.GetConnectionUnixProcessID "
            "string:org.freedesktop.secrets | awk '/uint32/ { print $2 }')\n"
            "{ tr '\\0' ' ' </proc/\"$owner\"/cmdline; echo; } >>\"$HOME/answering\"\n");
        app.close();
        ::chmod(QFile::encodeName(app.fileName()).constData(), 0700);
        // A login keyring of the user's own, which the fallback must not use.
        ASSERT_TRUE(QDir().mkpath(home.filePath("data/keyrings")));
        QFile login(home.filePath("data/keyrings/login.keyring"));
        ASSERT_TRUE(login.open(QIODevice::WriteOnly));
        login.write("the user's own keyring");
    }

    // Runs corvantile_start_app, with `extra` added to the environment, and
    // waits for the stand-in.
    struct Run {
        int exitCode = -1;
        std::string output;
        std::string errors;
    };
    Run launchWith(const QString& secret, const QProcessEnvironment& extra = {}) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // No session bus: no Secret Service answers.
        environment.remove("DBUS_SESSION_BUS_ADDRESS");
        environment.insert("HOME", home.path());
        environment.insert("XDG_DATA_HOME", home.filePath("data"));
        environment.insert("XDG_RUNTIME_DIR", home.filePath("run"));
        environment.insert("CORVANTILE_BUILD_DIR", home.filePath("build"));
        environment.insert(extra);
        QProcess script;
        script.setProcessEnvironment(environment);
        script.start("bash", {"-c",
                              "set -euo pipefail; source \"$0/scripts/lib.sh\"; "
                              "corvantile_start_app \"$1\"; corvantile_wait_app",
                              test::paths::sourceDir(), secret});
        EXPECT_TRUE(script.waitForFinished(60000));
        return {script.exitStatus() == QProcess::NormalExit ? script.exitCode() : -1,
                script.readAllStandardOutput().trimmed().toStdString(),
                script.readAllStandardError().toStdString()};
    }
    // The stand-in's output, after a launch that ended well.
    std::string launch(const QString& secret) {
        const Run run = launchWith(secret);
        EXPECT_EQ(run.exitCode, 0) << run.errors;
        return run.output;
    }

    // In each of `runs` runs, the Secret Service that answered was the
    // unlocked daemon the launcher started, and nothing else came up: a
    // daemon that D-Bus starts from its service file (when the program asks
    // before the unlocked one took the name) prints its environment to the
    // output, which launch() compares whole, and would use the user's own
    // keyring folder, which keeps exactly what it held.
    void expectOnlyTheUnlockedKeyringAnswered(int runs) {
        const QStringList owners = QString::fromUtf8(fileBytes(home.filePath("answering")))
                                       .split('\n', Qt::SkipEmptyParts);
        EXPECT_EQ(owners.size(), runs) << owners.join('\n').toStdString();
        for (const QString& owner : owners) {
            EXPECT_TRUE(
                owner.contains("gnome-keyring-daemon --unlock --components=secrets "
                               "--control-directory=" +
                               home.filePath("run/corvantile-keyring.")))
                << owner.toStdString();
        }
        EXPECT_EQ(fileBytes(home.filePath("data/keyrings/login.keyring")),
                  QByteArray("the user's own keyring"));
        EXPECT_EQ(QDir(home.filePath("data/keyrings"))
                      .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  QStringList{"login.keyring"});
    }

    QTemporaryDir home;
};

TEST_F(LaunchKeyringFallbackTest, TheKeyringIsTheProgramsOwnAndOutlivesARestart) {
    EXPECT_EQ(launch("first-key"), "first-key");
    const QString data = home.filePath("data/Corvantile");
    EXPECT_TRUE(QFile::exists(data + "/keyring/keyrings/login.keyring"));
    EXPECT_EQ(fileMode(data + "/keyring"), 0700);
    const QString password = data + "/keyring-password";
    EXPECT_EQ(fileMode(password), 0600);
    EXPECT_EQ(fileBytes(password).size(), 64);
    expectOnlyTheUnlockedKeyringAnswered(1);

    // Started again, the same keyring opens with the same password and
    // holds what the first run kept.
    const QByteArray passwordBefore = fileBytes(password);
    EXPECT_EQ(launch("read"), "first-key");
    EXPECT_EQ(fileBytes(password), passwordBefore);
    expectOnlyTheUnlockedKeyringAnswered(2);
}

// A keyring daemon that never takes the Secret Service name: the launcher
// waits its bound, says so and ends without starting the program, whose first
// call would have had D-Bus start a daemon on the user's own keyrings.
TEST_F(LaunchKeyringFallbackTest, ADaemonThatNeverTakesTheNameStopsTheLaunchWithAMessage) {
    // Found on the path before the real one: takes the password, unlocks
    // nothing and owns no name.
    ASSERT_TRUE(QDir().mkpath(home.filePath("bin")));
    QFile daemon(home.filePath("bin/gnome-keyring-daemon"));
    ASSERT_TRUE(daemon.open(QIODevice::WriteOnly));
    daemon.write("#!/bin/sh\ncat >/dev/null\n");
    daemon.close();
    ::chmod(QFile::encodeName(daemon.fileName()).constData(), 0700);
    QProcessEnvironment extra;
    extra.insert("PATH", home.filePath("bin") + ":" + qEnvironmentVariable("PATH"));
    extra.insert("CORVANTILE_KEYRING_WAIT_SECONDS", "1");

    const Run run = launchWith("first-key", extra);
    EXPECT_NE(run.exitCode, 0);
    EXPECT_EQ(run.output, "");
    EXPECT_NE(run.errors.find("the keyring daemon did not take org.freedesktop.secrets"),
              std::string::npos)
        << run.errors;
    // The program never ran, and nothing answered in its place.
    EXPECT_FALSE(QFile::exists(home.filePath("answering")));
    EXPECT_EQ(fileBytes(home.filePath("data/keyrings/login.keyring")),
              QByteArray("the user's own keyring"));
    EXPECT_EQ(QDir(home.filePath("data/keyrings"))
                  .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{"login.keyring"});
}

}  // namespace
}  // namespace corvantile::test
