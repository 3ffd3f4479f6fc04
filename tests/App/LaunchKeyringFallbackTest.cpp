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
        // is asked to read only), then reads it back.
        QFile app(home.filePath("build/src/corvantile"));
        ASSERT_TRUE(app.open(QIODevice::WriteOnly));
        app.write(
            "#!/usr/bin/env bash\nset -e\n"
            "if [ \"$1\" != read ]; then printf %s \"$1\" | secret-tool store --label=key "
            "service corvantile-test account data-key; fi\n"
            "secret-tool lookup service corvantile-test account data-key\n");
        app.close();
        ::chmod(QFile::encodeName(app.fileName()).constData(), 0700);
        // A login keyring of the user's own, which the fallback must not use.
        ASSERT_TRUE(QDir().mkpath(home.filePath("data/keyrings")));
        QFile login(home.filePath("data/keyrings/login.keyring"));
        ASSERT_TRUE(login.open(QIODevice::WriteOnly));
        login.write("the user's own keyring");
    }

    // Runs corvantile_start_app and waits for the stand-in; its output.
    QString launch(const QString& secret) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // No session bus: no Secret Service answers.
        environment.remove("DBUS_SESSION_BUS_ADDRESS");
        environment.insert("HOME", home.path());
        environment.insert("XDG_DATA_HOME", home.filePath("data"));
        environment.insert("XDG_RUNTIME_DIR", home.filePath("run"));
        environment.insert("CORVANTILE_BUILD_DIR", home.filePath("build"));
        QProcess script;
        script.setProcessEnvironment(environment);
        script.start("bash", {"-c",
                              "set -euo pipefail; source \"$0/scripts/lib.sh\"; "
                              "corvantile_start_app \"$1\"; corvantile_wait_app",
                              test::paths::sourceDir(), secret});
        EXPECT_TRUE(script.waitForFinished(30000));
        EXPECT_EQ(script.exitCode(), 0) << script.readAllStandardError().toStdString();
        return QString::fromUtf8(script.readAllStandardOutput()).trimmed();
    }

    QTemporaryDir home;
};

TEST_F(LaunchKeyringFallbackTest, TheKeyringIsTheProgramsOwnAndOutlivesARestart) {
    EXPECT_EQ(launch("first-key"), QStringLiteral("first-key"));
    const QString data = home.filePath("data/Corvantile");
    EXPECT_TRUE(QFile::exists(data + "/keyring/keyrings/login.keyring"));
    EXPECT_EQ(fileMode(data + "/keyring"), 0700);
    const QString password = data + "/keyring-password";
    EXPECT_EQ(fileMode(password), 0600);
    EXPECT_EQ(fileBytes(password).size(), 64);
    // The user's keyrings are untouched.
    EXPECT_EQ(fileBytes(home.filePath("data/keyrings/login.keyring")),
              QByteArray("the user's own keyring"));
    EXPECT_EQ(QDir(home.filePath("data/keyrings")).entryList(QDir::Files | QDir::Hidden),
              QStringList{"login.keyring"});

    // Started again, the same keyring opens with the same password and
    // holds what the first run kept.
    const QByteArray passwordBefore = fileBytes(password);
    EXPECT_EQ(launch("read"), QStringLiteral("first-key"));
    EXPECT_EQ(fileBytes(password), passwordBefore);
}

}  // namespace
}  // namespace corvantile::test
