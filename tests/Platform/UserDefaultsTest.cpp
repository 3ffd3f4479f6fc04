/*
 * Checks UserDefaults, a key-value store kept in one settings file. Values of several types,
 * including binary data with a NUL and non-Latin text, survive reopening the file without an
 * explicit sync. The file ends up with mode 0600 whatever the umask or its earlier mode.
 * Concurrent setValue and value calls from several threads lose nothing.
 */
#include "Platform/UserDefaults.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QStringList>

#include <sys/stat.h>

#include <thread>
#include <vector>

using corvantile::UserDefaults;
using corvantile::test::TempDir;

namespace {

TEST(UserDefaultsTest, ValuesRoundTripAndSurviveReopening) {
    TempDir temp;
    const QString file = temp.filePath("defaults.ini");
    // The explicit length keeps the embedded NUL and "tail": the JSON part is 20 bytes, plus 1 NUL
    // and 4 more, giving 25. Without it the array would end at the NUL.
    const QByteArray lockout("{\"failedAttempts\":3}\0tail", 25);
    {
        UserDefaults defaults(file);
        EXPECT_FALSE(defaults.contains("Corvantile.gpuRendering"));
        // The key is absent, so boolValue returns the fallback that was passed in, true.
        EXPECT_TRUE(defaults.boolValue("Corvantile.gpuRendering", true));  // fallback

        defaults.setValue("Corvantile.gpuRendering", false);
        defaults.setValue("Corvantile.isAccountDisabled", true);
        defaults.setValue("com.corvantile.auth.recentLoginEmails",
                          QStringList{"a@example.com", "b@example.com"});
        defaults.setValue("com.corvantile.auth.loginLockout", lockout);
        defaults.setValue("name", QStringLiteral("临时"));
        defaults.setValue("gone", 1);
        // Set and then removed in the same session, so the reopened file must not contain it.
        defaults.remove("gone");
    }

    UserDefaults reopened(file);  // written through without an explicit sync()
    EXPECT_TRUE(reopened.contains("Corvantile.gpuRendering"));
    EXPECT_FALSE(reopened.boolValue("Corvantile.gpuRendering", true));
    EXPECT_TRUE(reopened.boolValue("Corvantile.isAccountDisabled"));
    EXPECT_EQ(reopened.value("com.corvantile.auth.recentLoginEmails").toStringList(),
              (QStringList{"a@example.com", "b@example.com"}));
    EXPECT_EQ(reopened.dataValue("com.corvantile.auth.loginLockout"), lockout);
    EXPECT_EQ(reopened.stringValue("name"), QStringLiteral("临时"));
    EXPECT_FALSE(reopened.contains("gone"));
    EXPECT_EQ(reopened.stringValue("gone", "fallback"), "fallback");
}

// The file names the accounts that signed in: its owner alone reads it,
// whatever the umask, and also when an older version left it readable.
TEST(UserDefaultsTest, TheFileIsForItsOwnerAlone) {
    TempDir temp;
    auto mode = [](const QString& path) {
        struct stat status {};
        EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &status), 0);
        return status.st_mode & 07777;
    };
    // With umask 0 nothing is masked off, so a 0600 result shows that the mode is set explicitly
    // rather than taken from the umask.
    const mode_t previous = ::umask(0);
    // The parent folders of this path do not exist yet; the stat checks below succeed only if
    // setValue creates them along with the file.
    const QString fresh = temp.filePath("config/Corvantile/Corvantile.conf");
    const QString older = temp.filePath("older.conf");
    {
        QFile file(older);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("[General]\nkept=1\n");
    }
    ::chmod(QFile::encodeName(older).constData(), 0644);
    for (const QString& file : {fresh, older}) {
        SCOPED_TRACE(file.toStdString());
        UserDefaults defaults(file);
        defaults.setValue("com.corvantile.auth.recentLoginEmails", QStringList{"a@example.com"});
        EXPECT_EQ(mode(file), 0600u);
        defaults.setValue("Corvantile.gpuRendering", false);
        // Checked again after a second write, so rewriting the file does not bring back a wider
        // mode.
        EXPECT_EQ(mode(file), 0600u);
    }
    ::umask(previous);
    // The key that was already in the older file survives the writes and the mode change.
    EXPECT_EQ(UserDefaults(older).value("kept").toInt(), 1);
}

TEST(UserDefaultsTest, ConcurrentWritersAndReadersKeepEveryValue) {
    TempDir temp;
    UserDefaults defaults(temp.filePath("defaults.ini"));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&defaults, t] {
            for (int i = 0; i < 6; ++i) {
                // Each thread writes its own keys k{t}_{i} and reads the next thread's keys;
                // thread 3, for example, reads k0_i, so reads overlap another thread's writes.
                defaults.setValue(QStringLiteral("k%1_%2").arg(t).arg(i), i);
                defaults.value(QStringLiteral("k%1_%2").arg((t + 1) % 4).arg(i));
            }
        });
    }
    for (auto& thread : threads) thread.join();
    // After the join, all 4 × 6 = 24 values must be present with the value written.
    for (int t = 0; t < 4; ++t)
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(defaults.value(QStringLiteral("k%1_%2").arg(t).arg(i)).toInt(), i);
}

}  // namespace
