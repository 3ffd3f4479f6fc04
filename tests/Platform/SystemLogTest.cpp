/*
 * Checks that lines passed to SystemLog::log reach each live SystemLog::Capture unchanged: from
 * several threads at once, only while that capture exists, and with format characters kept as
 * written.
 */
#include "Platform/SystemLog.h"

#include <gtest/gtest.h>

#include <QSet>

#include <optional>
#include <thread>
#include <vector>

using corvantile::SystemLog;

namespace {

TEST(SystemLogTest, CaptureCollectsEveryLineFromManyThreads) {
    SystemLog::Capture capture;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 50; ++i)
                SystemLog::log(QStringLiteral("SystemLogTest: thread=%1 line=%2").arg(t).arg(i));
        });
    }
    for (auto& thread : threads) thread.join();

    // Four threads with 50 lines each make 4 × 50 = 200 lines with this prefix.
    EXPECT_EQ(capture.count("SystemLogTest: thread="), 200);
    const QStringList lines = capture.lines();
    // 200 distinct lines show that none was split, merged or recorded twice.
    EXPECT_EQ(QSet<QString>(lines.begin(), lines.end()).size(), 200);  // none torn or doubled
    EXPECT_TRUE(capture.contains("thread=3 line=49"));
}

TEST(SystemLogTest, NestedCapturesSeeOnlyTheirOwnLifetime) {
    std::optional<SystemLog::Capture> outer(std::in_place);
    SystemLog::log("SystemLogTest: before inner");
    {
        SystemLog::Capture inner;
        SystemLog::log("SystemLogTest: during inner");
        EXPECT_EQ(inner.lines(), QStringList{"SystemLogTest: during inner"});
    }
    SystemLog::log("SystemLogTest: after inner");
    EXPECT_EQ(outer->lines(),
              (QStringList{"SystemLogTest: before inner", "SystemLogTest: during inner",
                           "SystemLogTest: after inner"}));
    // Ending the outer capture before `later` starts shows that a new capture begins empty,
    // without earlier lines.
    outer.reset();

    SystemLog::Capture later;
    EXPECT_TRUE(later.lines().isEmpty());
}

TEST(SystemLogTest, LinesAreKeptVerbatimIncludingFormatCharacters) {
    SystemLog::Capture capture;
    const QString line =
        QStringLiteral("ClipboardHistoryStore: deleteItem failed — %s %n 100% 数据");
    SystemLog::log(line);
    EXPECT_EQ(capture.lines(), QStringList{line});
}

}  // namespace
