/*
 * Checks TemporaryRetentionLevel: parsing its stored forms, the ordered 23-step slider scale and
 * its section anchors, the display labels, and the cut-off instants from thresholdDate and
 * thresholdMillis. Text that is malformed or out of range parses as month(1) and logs one line
 * through SystemLog, which each case captures. The cut-off tests use a fixture that pins TZ to
 * Europe/Berlin and restores it afterwards, so calendar steps across daylight-saving changes have
 * known lengths.
 */
#include "Models/TemporaryRetentionLevel.h"
#include "Platform/SystemLog.h"

#include <gtest/gtest.h>

#include <QTimeZone>

#include <ctime>

using namespace corvantile;
using Level = TemporaryRetentionLevel;

TEST(TemporaryRetentionLevelTest, ParsesStoredForms) {
    struct Case {
        QString text;
        Level expected;
        const char* logged;  // nullptr: nothing logged
    };
    // The parser accepts a leading plus sign and empty segments around colons, as in "day::3" and
    // ":day:3". It rejects a space, a third field and a wrong case. An unknown unit such as hour
    // is logged as out-of-range, while a count that is not a number is logged as unrecognized.
    const Case cases[] = {
        {"day:3", Level::day(3), nullptr},
        {"day:+3", Level::day(3), nullptr},
        {"day::3", Level::day(3), nullptr},
        {":day:3", Level::day(3), nullptr},
        {"week:3", Level::week(3), nullptr},
        {"month:11", Level::month(11), nullptr},
        {"year:2", Level::year(2), nullptr},
        {"forever", Level::forever_(), nullptr},
        {"day:7", Level::month(1), "out-of-range"},
        {"month:12", Level::month(1), "out-of-range"},
        {"year:3", Level::month(1), "out-of-range"},
        {"day:0", Level::month(1), "out-of-range"},
        {"day:-1", Level::month(1), "out-of-range"},
        {"hour:3", Level::month(1), "out-of-range"},
        {"day:x", Level::month(1), "unrecognized"},
        {"day", Level::month(1), "unrecognized"},
        {"day:3:1", Level::month(1), "unrecognized"},
        {"day: 3", Level::month(1), "unrecognized"},
        {"Forever", Level::month(1), "unrecognized"},
        {"", Level::month(1), "unrecognized"},
    };
    for (const Case& c : cases) {
        // A fresh capture per case means the log check sees only that one parse.
        SystemLog::Capture log;
        EXPECT_EQ(Level::parse(c.text), c.expected) << c.text.toStdString();
        if (c.logged) {
            EXPECT_TRUE(log.contains(
                QStringLiteral("TemporaryRetentionLevel.parse: %1 '%2', falling back to .default")
                    .arg(QLatin1String(c.logged), c.text)))
                << c.text.toStdString();
        } else {
            // The prefix count must be 0: a valid text writes nothing to the log.
            EXPECT_EQ(log.count(QStringLiteral("TemporaryRetentionLevel.parse")), 0)
                << c.text.toStdString();
        }
    }
}

TEST(TemporaryRetentionLevelTest, ScaleRoundTripsAndIndexes) {
    const QList<Level>& all = Level::allOrdered();
    ASSERT_EQ(all.size(), 23);
    for (qsizetype i = 0; i < all.size(); ++i) {
        // Every level's storageValue parses back to the same level, and its sliderIndex equals its
        // position in allOrdered.
        EXPECT_EQ(Level::parse(all[i].storageValue()), all[i])
            << all[i].storageValue().toStdString();
        EXPECT_EQ(all[i].sliderIndex(), i);
    }
    EXPECT_EQ(Level::month(1).sliderIndex(), 9);
    EXPECT_EQ(Level::forever_().sliderIndex(), 22);
    // day(9) lies beyond the scale, so it gets index 9, the same as the fallback month(1).
    EXPECT_EQ(Level::day(9).sliderIndex(), 9);
    // The level found at each anchor position must belong to that anchor's section.
    for (const auto& [section, position] : Level::anchors())
        EXPECT_EQ(all[position].section(), section);
    EXPECT_EQ(Level::anchors().size(), 5);
}

TEST(TemporaryRetentionLevelTest, LabelsAndStoredForms) {
    EXPECT_EQ(Level::day(3).displayText(), QStringLiteral("3 天"));
    EXPECT_EQ(Level::week(1).displayText(), QStringLiteral("1 周"));
    EXPECT_EQ(Level::month(2).displayText(), QStringLiteral("2 个月"));
    EXPECT_EQ(Level::year(1).displayText(), QStringLiteral("1 年"));
    EXPECT_EQ(Level::forever_().displayText(), QStringLiteral("永久"));
    EXPECT_EQ(Level::month(11).storageValue(), QStringLiteral("month:11"));
    EXPECT_EQ(Level::forever_().storageValue(), QStringLiteral("forever"));
}

// Runs the cut-offs in a fixed time zone so daylight-saving changes are known.
class TemporaryRetentionLevelTimeZoneTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Whether TZ was set is saved along with its value, so TearDown can unset it instead of
        // leaving it empty.
        m_hadTz = qEnvironmentVariableIsSet("TZ");
        m_savedTz = qgetenv("TZ");
        qputenv("TZ", "Europe/Berlin");
        // tzset makes the C library reread TZ; without it, local time could keep the previous
        // zone.
        tzset();
    }
    void TearDown() override {
        if (m_hadTz)
            qputenv("TZ", m_savedTz);
        else
            qunsetenv("TZ");
        tzset();
    }
    // Builds a local wall-clock time, which is Berlin time while the fixture is active.
    static QDateTime berlin(int y, int mo, int d, int h, int mi) {
        return QDateTime(QDate(y, mo, d), QTime(h, mi), Qt::LocalTime);
    }

private:
    bool m_hadTz = false;
    QByteArray m_savedTz;
};

// For the UTC case, 12:00 UTC on 31 March 2024 is 14:00 Berlin summer time. One local day earlier
// is 14:00 on 30 March in winter time, which is 13:00 UTC.
TEST_F(TemporaryRetentionLevelTimeZoneTest, CutOffsFollowTheLocalCalendar) {
    struct Case {
        Level level;
        QDateTime from;
        QDateTime expected;
    };
    // Two days back across the autumn change of 27 October 2024 keeps 9:30. A month back clamps to
    // 28 February in 2023 and 29 February in leap year 2024. A year back from 29 February 2024
    // clamps to 28 February 2023.
    const Case cases[] = {
        // A week across the spring change (31 March 2024) keeps the time of day
        // and is one hour short of 7 × 24 hours.
        {Level::week(1), berlin(2024, 4, 3, 12, 0), berlin(2024, 3, 27, 12, 0)},
        {Level::day(2), berlin(2024, 10, 28, 9, 30), berlin(2024, 10, 26, 9, 30)},
        // One month before 31 March is the last day of February.
        {Level::month(1), berlin(2023, 3, 31, 8, 0), berlin(2023, 2, 28, 8, 0)},
        {Level::month(1), berlin(2024, 3, 31, 8, 0), berlin(2024, 2, 29, 8, 0)},
        {Level::year(1), berlin(2024, 2, 29, 8, 0), berlin(2023, 2, 28, 8, 0)},
    };
    for (const Case& c : cases) {
        const std::optional<QDateTime> cutOff = c.level.thresholdDate(c.from);
        ASSERT_TRUE(cutOff) << c.level.storageValue().toStdString();
        EXPECT_EQ(cutOff->toMSecsSinceEpoch(), c.expected.toMSecsSinceEpoch())
            << c.level.storageValue().toStdString();
        EXPECT_EQ(c.level.thresholdMillis(c.from), c.expected.toMSecsSinceEpoch());
    }
    const qint64 weekMs = *Level::week(1).thresholdMillis(berlin(2024, 4, 3, 12, 0));
    // From 3 April 12:00 to 27 March 12:00 is 167 hours, that is 601,200,000 ms.
    EXPECT_EQ(berlin(2024, 4, 3, 12, 0).toMSecsSinceEpoch() - weekMs, (7 * 24 - 1) * 3'600'000LL);
    // An instant given in UTC is cut in the local calendar too.
    EXPECT_EQ(Level::day(1).thresholdMillis(
                  QDateTime(QDate(2024, 3, 31), QTime(12, 0), QTimeZone::utc())),
              QDateTime(QDate(2024, 3, 30), QTime(13, 0), QTimeZone::utc()).toMSecsSinceEpoch());
}

TEST_F(TemporaryRetentionLevelTimeZoneTest, ForeverHasNoCutOffAndEarlyCutOffsAreNegative) {
    EXPECT_EQ(Level::forever_().thresholdDate(berlin(2024, 1, 1, 0, 0)), std::nullopt);
    EXPECT_EQ(Level::forever_().thresholdMillis(berlin(2024, 1, 1, 0, 0)), std::nullopt);
    // Two years before 1 June 1971 falls in 1969, before the epoch, so the cut-off must come out
    // negative rather than be clamped or missing.
    const std::optional<qint64> before1970 =
        Level::year(2).thresholdMillis(berlin(1971, 6, 1, 0, 0));
    ASSERT_TRUE(before1970);
    EXPECT_LT(*before1970, 0);
}
