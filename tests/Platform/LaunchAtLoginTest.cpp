/*
 * Checks LaunchAtLogin against a throwaway config home. Each fixture test points XDG_CONFIG_HOME
 * at a fresh TempDir through EnvironmentOverride, so the autostart entry lands inside that folder,
 * where the helpers read or plant the entry file directly. The tests cover where the entry goes,
 * writing and removing it, and entries switched off by Hidden or X-GNOME-Autostart-enabled. They
 * also cover a folder that cannot be made, how the Exec line quotes and escapes, and whether
 * GLib's launcher, run through gio, starts a program whose path is full of shell-significant
 * characters.
 */
#include "Platform/LaunchAtLogin.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

using corvantile::LaunchAtLogin;
using corvantile::test::TempDir;

namespace {

// An awkward install folder: a blank, both quotes, a dollar sign, a backquote
// and a backslash, each of which a careless Exec line would get wrong.
const QString kAwkwardFolder = QStringLiteral("a b'\"$x`y\\w");

// Points XDG_CONFIG_HOME (and HOME) at a temporary folder for one test.
class EnvironmentOverride {
public:
    // The old value and whether the variable was set at all are taken before it is overwritten, so
    // the destructor can restore it exactly. Unset and set-but-empty are different states, and
    // autostartDirectory treats an empty value as a fallback case.
    EnvironmentOverride(const char* name, const QByteArray& value)
        : m_name(name), m_had(qEnvironmentVariableIsSet(name)), m_old(qgetenv(name)) {
        qputenv(name, value);
    }
    // Restores or unsets in reverse of the constructor, so nested overrides of one variable undo
    // cleanly as their scopes close.
    ~EnvironmentOverride() {
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }

private:
    // Only the pointer is kept, so the name must outlive the object; every use here passes a
    // string literal.
    const char* m_name;
    bool m_had;
    QByteArray m_old;
};

// m_config is declared before m_configHome, so the folder exists when its path goes into the
// environment. Members are destroyed in reverse order, so the variable is restored before the
// folder is removed.
class LaunchAtLoginTest : public ::testing::Test {
protected:
    TempDir m_config;
    EnvironmentOverride m_configHome{"XDG_CONFIG_HOME", QFile::encodeName(m_config.path())};

    // Built independently of LaunchAtLogin, so the first test can check entryPath against the
    // expected location.
    QString entryFile() const {
        return m_config.path() + QStringLiteral("/autostart/corvantile.desktop");
    }
    QByteArray readEntry() const {
        // A missing file reads as an empty array; tests that need to know about absence use
        // QFile::exists instead.
        QFile file(entryFile());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    void writeEntry(const QByteArray& contents) const {
        // The folder is made here so an entry can be planted before registerEntry has ever run.
        QDir().mkpath(m_config.path() + QStringLiteral("/autostart"));
        QFile file(entryFile());
        // In a void helper, a failed ASSERT records a fatal failure and leaves only this helper;
        // the calling test goes on.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(contents);
    }
};

TEST_F(LaunchAtLoginTest, registerWritesTheEntryAndUnregisterRemovesIt) {
    const LaunchAtLogin launch(QStringLiteral("/opt/corvantile/bin/corvantile"));
    EXPECT_EQ(LaunchAtLogin::entryPath(), entryFile());
    EXPECT_EQ(launch.status(), LaunchAtLogin::Status::notRegistered);

    launch.registerEntry();
    EXPECT_EQ(launch.status(), LaunchAtLogin::Status::enabled);
    const QByteArray entry = readEntry();
    EXPECT_TRUE(entry.startsWith("[Desktop Entry]\n"));
    EXPECT_TRUE(entry.contains("\nType=Application\n"));
    EXPECT_TRUE(entry.contains("\nExec=\"/opt/corvantile/bin/corvantile\"\n"));

    // Byte-for-byte equality shows that the second registration replaces the file rather than
    // appending to it.
    launch.registerEntry();  // again: rewritten, still one entry
    EXPECT_EQ(readEntry(), entry);

    launch.unregisterEntry();
    EXPECT_FALSE(QFile::exists(entryFile()));
    EXPECT_EQ(launch.status(), LaunchAtLogin::Status::notRegistered);
    // Removing an entry that is already gone must not throw.
    EXPECT_NO_THROW(launch.unregisterEntry());
}

TEST_F(LaunchAtLoginTest, anEntrySwitchedOffIsNotEnabled) {
    const LaunchAtLogin launch(QStringLiteral("/usr/bin/corvantile"));
    // These are the two keys that switch an entry off; the loop overwrites the same file for each
    // case.
    const QByteArray cases[] = {
        "[Desktop Entry]\nType=Application\nExec=corvantile\nHidden=true\n",
        "[Desktop Entry]\nType=Application\nExec=corvantile\nX-GNOME-Autostart-enabled=false\n",
    };
    for (const QByteArray& contents : cases) {
        writeEntry(contents);
        EXPECT_EQ(launch.status(), LaunchAtLogin::Status::notRegistered) << contents.constData();
    }
    // A key of another group does not switch the entry off.
    writeEntry("[Desktop Entry]\nExec=corvantile\n[Desktop Action x]\nHidden=true\n");
    // The Hidden key lies under [Desktop Action x], so only keys of the [Desktop Entry] group
    // count.
    EXPECT_EQ(launch.status(), LaunchAtLogin::Status::enabled);
}

TEST_F(LaunchAtLoginTest, aFolderThatCannotBeMadeIsAnError) {
    // A plain file named autostart makes creating the folder fail, so registerEntry throws and no
    // entry is left behind.
    QFile blocker(m_config.filePath(QStringLiteral("autostart")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));  // a file where the folder should be
    blocker.close();
    const LaunchAtLogin launch(QStringLiteral("/usr/bin/corvantile"));
    EXPECT_THROW(launch.registerEntry(), LaunchAtLogin::Error);
    EXPECT_EQ(launch.status(), LaunchAtLogin::Status::notRegistered);
}

TEST(LaunchAtLoginFolder, followsXdgConfigHomeOrFallsBackToDotConfig) {
    const QString fallback = QDir::homePath() + QStringLiteral("/.config/autostart");
    {
        EnvironmentOverride set("XDG_CONFIG_HOME", "/somewhere/config");
        EXPECT_EQ(LaunchAtLogin::autostartDirectory(),
                  QStringLiteral("/somewhere/config/autostart"));
    }
    {
        // Set but empty counts as unset and falls back to the home folder.
        EnvironmentOverride empty("XDG_CONFIG_HOME", "");
        EXPECT_EQ(LaunchAtLogin::autostartDirectory(), fallback);
    }
    {
        // A relative value is ignored, following the XDG base directory rule that only absolute
        // paths count.
        EnvironmentOverride relative("XDG_CONFIG_HOME", "relative/config");
        EXPECT_EQ(LaunchAtLogin::autostartDirectory(), fallback);
    }
}

struct ExecCase {
    QString program;
    QStringList arguments;
    QString exec;
};

TEST(LaunchAtLoginExec, quotesEveryArgumentAndEscapesInTheRightOrder) {
    // Escaping runs in two stages. For /x/back\slash, quoting turns the backslash into two, then
    // key-file escaping doubles each of those, giving four. A newline or tab becomes the
    // two-character sequences \n and \t.
    const ExecCase cases[] = {
        {QStringLiteral("/usr/bin/corvantile"), {}, QStringLiteral(R"("/usr/bin/corvantile")")},
        {QStringLiteral("/opt/my apps/corvantile"),
         {QStringLiteral("--flag")},
         QStringLiteral(R"("/opt/my apps/corvantile" "--flag")")},
        // Inside quotes " ` $ \ get a backslash; then the key file doubles
        // every backslash.
        {QStringLiteral("/x/a\"b"), {}, QStringLiteral(R"("/x/a\\"b")")},
        {QStringLiteral("/x/$HOME`id`"), {}, QStringLiteral(R"("/x/\\$HOME\\`id\\`")")},
        {QStringLiteral("/x/back\\slash"), {}, QStringLiteral(R"("/x/back\\\\slash")")},
        {QStringLiteral("/x/it's"), {}, QStringLiteral(R"("/x/it's")")},
        // A percent sign is not a field code.
        {QStringLiteral("/x/100%u"), {}, QStringLiteral(R"("/x/100%%u")")},
        {QStringLiteral("/x/new\nline\ttab"), {}, QStringLiteral(R"("/x/new\nline\ttab")")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program.toStdString());
        EXPECT_EQ(LaunchAtLogin::execLine(c.program, c.arguments), c.exec);
    }
}

// A desktop-entry reader of the desktop (GLib's, through `gio launch`) runs
// the entry we wrote: the awkward path must reach exec unchanged.
TEST_F(LaunchAtLoginTest, theDesktopsReaderRunsTheProgramFromAnAwkwardPath) {
    const QString gio = QStandardPaths::findExecutable(QStringLiteral("gio"));
    // The test is skipped rather than failed on machines without GLib's command-line tool.
    if (gio.isEmpty()) GTEST_SKIP() << "gio is not installed";

    TempDir install;
    const QString folder = install.filePath(kAwkwardFolder);
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString program = folder + QStringLiteral("/corvantile");
    const QString output = install.filePath(QStringLiteral("ran.txt"));
    QFile script(program);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    // The script writes to a temporary name and then moves it into place, so the file the test
    // polls for only appears once it is complete.
    script.write(
        "#!/bin/sh\nprintf '%s\\n' \"$0\" > \"$CORVANTILE_TEST_OUT.tmp\"\n"
        "mv \"$CORVANTILE_TEST_OUT.tmp\" \"$CORVANTILE_TEST_OUT\"\n");
    script.close();
    // Owner-only read, write and execute lets gio run the script directly.
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    const LaunchAtLogin launch(program);
    launch.registerEntry();
    // Set before gio is started, so the launched script inherits it through gio.
    EnvironmentOverride out("CORVANTILE_TEST_OUT", QFile::encodeName(output));
    ASSERT_EQ(QProcess::execute(gio, {QStringLiteral("launch"), entryFile()}), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(output); }, 5000));
    QFile result(output);
    ASSERT_TRUE(result.open(QIODevice::ReadOnly));
    // $0 is the path the script was run as, so exact equality shows that every awkward character
    // survived Exec parsing.
    EXPECT_EQ(QString::fromUtf8(result.readAll()), program + u'\n');
}

}  // namespace
