#include "Platform/Relaunch.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTest>

using corvantile::Relaunch;
using corvantile::test::TempDir;

namespace {

// Writes a program into a folder whose name a shell would misread (a blank,
// both quotes, a dollar sign, a backquote, a backslash, a semicolon). The
// program records its own path, its arguments and the relaunch mark.
QString writeRecorder(const TempDir& dir, const QString& output) {
    const QString folder = dir.filePath(QStringLiteral("a b'\"$x`y\\z;w"));
    if (!QDir().mkpath(folder)) return {};
    const QString program = folder + QStringLiteral("/prog $(id)");
    QFile script(program);
    if (!script.open(QIODevice::WriteOnly)) return {};
    const QByteArray out = QFile::encodeName(output);
    // The output path is a plain temporary path; the script quotes it anyway.
    script.write(
        "#!/bin/sh\n{ printf '%s\\n' \"$0\" \"$@\"; printf 'mark=%s\\n' "
        "\"$CORVANTILE_RELAUNCHED\"; } > '" +
        out + ".tmp'\nmv '" + out + ".tmp' '" + out + "'\n");
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return program;
}

TEST(Relaunch, startsTheSameProgramWithTheSameArgumentsFromAnAwkwardPath) {
    TempDir dir;
    const QString output = dir.filePath(QStringLiteral("argv.txt"));
    const QString program = writeRecorder(dir, output);
    ASSERT_FALSE(program.isEmpty());
    const QStringList arguments{QStringLiteral("--flag"),         QStringLiteral("two words"),
                                QStringLiteral("$HOME"),          QStringLiteral("`id`"),
                                QStringLiteral("\"; rm -rf x\""), QString()};

    ASSERT_TRUE(Relaunch::start(program, arguments));
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(output); }, 5000));

    QFile file(output);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QStringList expected =
        QStringList{program} + arguments + QStringList{QStringLiteral("mark=1"), QString()};
    EXPECT_EQ(QString::fromUtf8(file.readAll()).split(u'\n'), expected);
}

TEST(Relaunch, aProgramThatCannotStartIsReported) {
    TempDir dir;
    EXPECT_FALSE(Relaunch::start(dir.filePath(QStringLiteral("missing program")), {}));
}

TEST(Relaunch, theCurrentCommandIsThisProgramAndItsArguments) {
    EXPECT_EQ(Relaunch::currentProgram(), QCoreApplication::applicationFilePath());
    EXPECT_EQ(Relaunch::currentArguments(), QCoreApplication::arguments().mid(1));
}

TEST(Relaunch, theMarkIsTakenOnce) {
    qputenv(Relaunch::markerVariable, "1");
    EXPECT_TRUE(Relaunch::takeRelaunchMark());
    EXPECT_FALSE(qEnvironmentVariableIsSet(Relaunch::markerVariable));
    EXPECT_FALSE(Relaunch::takeRelaunchMark());
}

}  // namespace
