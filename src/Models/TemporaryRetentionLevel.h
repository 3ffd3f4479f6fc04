#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>
#include <utility>

namespace corvantile {

// How long items of the temporary group live: 1–6 days, 1–3 weeks, 1–11
// months, 1–2 years, or forever. Stored in "temporary_retention_level".
class TemporaryRetentionLevel {
public:
    // The unit of a level; also the slider's sections. (Qt defines `forever`
    // as a macro, hence the trailing underscore.)
    enum class Section { day, week, month, year, forever_ };

    static TemporaryRetentionLevel day(int n) { return {Section::day, n}; }
    static TemporaryRetentionLevel week(int n) { return {Section::week, n}; }
    static TemporaryRetentionLevel month(int n) { return {Section::month, n}; }
    static TemporaryRetentionLevel year(int n) { return {Section::year, n}; }
    static TemporaryRetentionLevel forever_() { return {Section::forever_, 0}; }
    static TemporaryRetentionLevel defaultLevel() { return month(1); }

    Section section() const { return m_section; }

    // "day:3", "week:1", "month:11", "year:2", "forever".
    QString storageValue() const;
    // Always a level: unrecognised or out-of-range text logs and gives one month.
    static TemporaryRetentionLevel parse(const QString& text);

    // The given instant minus the level in the local calendar (time of day
    // kept across daylight-saving changes; a missing day becomes the month's
    // last). Nothing for forever.
    std::optional<QDateTime> thresholdDate(const QDateTime& from) const;
    std::optional<qint64> thresholdMillis(const QDateTime& from) const;

    // Position in allOrdered(); a level outside the scale gives month(1)'s (9).
    int sliderIndex() const;
    // "3 天", "1 周", "2 个月", "1 年", "永久".
    QString displayText() const;

    // The slider's scale: day 1–6, week 1–3, month 1–11, year 1–2, forever.
    static const QList<TemporaryRetentionLevel>& allOrdered();
    // Where each section begins on the scale.
    static const QList<std::pair<Section, int>>& anchors();
    // "day", "week", "month", "year", "forever".
    static QString sectionRawValue(Section section);

    bool operator==(const TemporaryRetentionLevel& other) const = default;

private:
    TemporaryRetentionLevel(Section section, int count) : m_section(section), m_count(count) {}
    Section m_section;
    int m_count;
};

}  // namespace corvantile
