/*
 * Checks how the device info store picks the app version and device name it reports. The pure
 * choosers get fixed inputs and must return exact answers, while the live values depend on the
 * machine and are only checked for bounds. The pretty host name is read from a machine-info file
 * written in a temporary directory.
 */
#include "Account/Auth/DeviceInfoStore.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <QFile>

using corvantile::DeviceInfoStore;

namespace {

TEST(DeviceInfoStoreTest, AppVersionTakesTheFirstNonBlankSourceAsItStands) {
    struct Case {
        QString builtIn;
        std::optional<QString> environment;
        QString expected;
    };
    // A source of only whitespace counts as blank and falls through, but a non-blank one comes
    // back untrimmed. With no usable source the answer is "0", and 40 sevens come back as 32, so
    // versions are cut to 32 characters.
    const Case cases[] = {
        {" 1.2.3 ", "9.9", " 1.2.3 "},  // spaces kept
        {"   ", "2.0.0", "2.0.0"},      // blank falls through
        {"", "\n", "0"},
        {"", std::nullopt, "0"},
        {QString(40, u'7'), std::nullopt, QString(32, u'7')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.builtIn.toStdString());
        EXPECT_EQ(DeviceInfoStore::chooseAppVersion(c.builtIn, c.environment), c.expected);
    }
    // The live version depends on the build and the environment, so only its being non-empty and
    // the 32-character cap are checked.
    const QString version = DeviceInfoStore::clientAppVersion();
    EXPECT_FALSE(version.isEmpty());
    EXPECT_LE(version.size(), 32);
}

TEST(DeviceInfoStoreTest, DeviceNameIsThePrettyNameElseTheHostNameElseLinux) {
    // 70 characters come back as 64. The host name, and then "Linux", are used only when every
    // earlier choice is empty.
    EXPECT_EQ(DeviceInfoStore::chooseDeviceName(QString(70, u'n'), "host"), QString(64, u'n'));
    EXPECT_EQ(DeviceInfoStore::chooseDeviceName("", "host"), QString("host"));
    EXPECT_EQ(DeviceInfoStore::chooseDeviceName("", ""), QString("Linux"));
    const QString name = DeviceInfoStore::deviceName();
    EXPECT_FALSE(name.isEmpty());
    EXPECT_LE(name.size(), 64);
}

TEST(DeviceInfoStoreTest, PrettyHostNameIsReadFromMachineInfo) {
    corvantile::test::TempDir dir;
    const QString path = dir.path() + "/machine-info";
    const auto write = [&](const QByteArray& content) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
    };
    // The key follows another line and is double-quoted with escaped quotes inside; the reader is
    // expected to drop the outer quotes and undo the escapes.
    write("CHASSIS=laptop\nPRETTY_HOSTNAME=\"Lena's \\\"Desk\\\"\"\n");
    EXPECT_EQ(DeviceInfoStore::prettyHostName(path), QString("Lena's \"Desk\""));
    write("PRETTY_HOSTNAME='书房电脑'\n");
    EXPECT_EQ(DeviceInfoStore::prettyHostName(path), QString("书房电脑"));
    // A file without the key and a missing file both give an empty string.
    write("ICON_NAME=computer\n");
    EXPECT_EQ(DeviceInfoStore::prettyHostName(path), QString());
    EXPECT_EQ(DeviceInfoStore::prettyHostName(dir.path() + "/missing"), QString());
}

}  // namespace
