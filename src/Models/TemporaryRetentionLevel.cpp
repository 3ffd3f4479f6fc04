/*
 * Converts retention levels to and from their stored text, display labels and slider positions,
 * and computes a level's cut-off instant. The kRanges table drives most of it. rangeOf finds a
 * section's raw name and unit label there, parse checks a unit and count against each entry's
 * maxCount, and allOrdered walks the table to build the scale. A section with no kRanges entry is
 * forever, which is why storage, display and construction each end in that case.
 */
#include "Models/TemporaryRetentionLevel.h"

#include "Platform/SystemLog.h"

#include <QRegularExpression>
#include <QStringList>

namespace corvantile {

namespace {

using Section = TemporaryRetentionLevel::Section;

// One counted section: its stored name, the largest count the scale allows (counts start at 1),
// and the suffix displayText puts after the number.
struct Range {
    Section section;
    const char* raw;
    int maxCount;
    const char* unitLabel;
};

// The counted sections with the counts the scale holds.
constexpr Range kRanges[] = {
    {Section::day, "day", 6, " 天"},
    {Section::week, "week", 3, " 周"},
    {Section::month, "month", 11, " 个月"},
    {Section::year, "year", 2, " 年"},
};

// Linear search over the four entries. nullptr means forever_, and callers treat that as the level
// without a count.
const Range* rangeOf(Section section) {
    for (const Range& range : kRanges)
        if (range.section == section) return &range;
    return nullptr;
}

// Logs the rejected text with its reason and returns one month, so parse always yields a level.
TemporaryRetentionLevel fallBack(const QString& text, const char* reason) {
    SystemLog::log(
        QStringLiteral("TemporaryRetentionLevel.parse: %1 '%2', falling back to .default")
            .arg(QLatin1String(reason), text));
    return TemporaryRetentionLevel::defaultLevel();
}

// Maps a section and count to the matching factory; forever_ ignores the count.
TemporaryRetentionLevel make(Section section, int count) {
    switch (section) {
        case Section::day:
            return TemporaryRetentionLevel::day(count);
        case Section::week:
            return TemporaryRetentionLevel::week(count);
        case Section::month:
            return TemporaryRetentionLevel::month(count);
        case Section::year:
            return TemporaryRetentionLevel::year(count);
        case Section::forever_:
            break;
    }
    return TemporaryRetentionLevel::forever_();
}

}  // namespace

QString TemporaryRetentionLevel::sectionRawValue(Section section) {
    if (const Range* range = rangeOf(section)) return QString::fromLatin1(range->raw);
    return QStringLiteral("forever");
}

QString TemporaryRetentionLevel::storageValue() const {
    if (m_section == Section::forever_) return QStringLiteral("forever");
    // Example: month(11) gives "month:11", and parse reads that text back to the same level.
    return sectionRawValue(m_section) + QLatin1Char(':') + QString::number(m_count);
}

QString TemporaryRetentionLevel::displayText() const {
    if (const Range* range = rangeOf(m_section))
        return QString::number(m_count) + QString::fromUtf8(range->unitLabel);
    return QStringLiteral("永久");
}

TemporaryRetentionLevel TemporaryRetentionLevel::parse(const QString& text) {
    // The one level without a count.
    if (text == QLatin1String("forever")) return forever_();
    // Exactly two non-empty pieces around ":".
    const QStringList pieces = text.split(QLatin1Char(':'), Qt::SkipEmptyParts);
    // SkipEmptyParts drops empty pieces, so ":3" and "day:" leave one piece and fail here.
    // "day::3" still gives two pieces and parses as day(3).
    if (pieces.size() != 2) return fallBack(text, "unrecognized");
    // A decimal count, optionally signed.
    static const QRegularExpression decimal(QStringLiteral("^[+-]?[0-9]+$"));
    bool ok = false;
    const qint64 n = pieces[1].toLongLong(&ok, 10);
    // Both checks must pass: the conversion must succeed and the piece must be nothing but an
    // optional sign and decimal digits. "+2" passes and "2.0" fails; "-1" passes here but is
    // rejected later as out of range.
    if (!ok || !decimal.match(pieces[1]).hasMatch()) return fallBack(text, "unrecognized");
    // A known unit with a count inside its range.
    for (const Range& range : kRanges) {
        // Example: "week:3" matches week with maxCount 3 and gives week(3). "week:4" passes the
        // number checks, but no entry accepts it, so it logs out-of-range and gives month(1).
        if (pieces[0] == QLatin1String(range.raw) && n >= 1 && n <= range.maxCount)
            return make(range.section, int(n));
    }
    // Anything else is out of range.
    return fallBack(text, "out-of-range");
}

std::optional<QDateTime> TemporaryRetentionLevel::thresholdDate(const QDateTime& from) const {
    // The local calendar keeps the time of day across daylight-saving changes
    // and clamps a missing day to the month's last.
    const QDateTime local = from.toLocalTime();
    QDateTime result;
    switch (m_section) {
        case Section::day:
            result = local.addDays(-qint64(m_count));
            break;
        case Section::week:
            // Example: week(2) from a Monday at 10:00 goes 14 calendar days back, to the Monday
            // two weeks earlier at 10:00 local time.
            result = local.addDays(-7 * qint64(m_count));
            break;
        case Section::month:
            result = local.addMonths(-m_count);
            break;
        case Section::year:
            result = local.addYears(-m_count);
            break;
        case Section::forever_:
            return std::nullopt;
    }
    // An invalid result gives nothing, so callers never receive an invalid date.
    if (!result.isValid()) return std::nullopt;
    return result;
}

std::optional<qint64> TemporaryRetentionLevel::thresholdMillis(const QDateTime& from) const {
    // Forever or an invalid date gives nothing; otherwise the local threshold becomes milliseconds
    // since the epoch.
    const std::optional<QDateTime> date = thresholdDate(from);
    if (!date) return std::nullopt;
    return date->toMSecsSinceEpoch();
}

const QList<TemporaryRetentionLevel>& TemporaryRetentionLevel::allOrdered() {
    // Built once: 6 + 3 + 11 + 2 counted levels and then forever, 23 entries at indices 0–22.
    static const QList<TemporaryRetentionLevel> levels = [] {
        QList<TemporaryRetentionLevel> all;
        for (const Range& range : kRanges)
            for (int n = 1; n <= range.maxCount; ++n) all.append(make(range.section, n));
        all.append(forever_());
        return all;
    }();
    return levels;
}

const QList<std::pair<TemporaryRetentionLevel::Section, int>>& TemporaryRetentionLevel::anchors() {
    // These starts must match allOrdered(): days fill 0–5, week 1 is at 6, month 1 at 9, year 1 at
    // 20, and forever at 22.
    static const QList<std::pair<Section, int>> list{{Section::day, 0},
                                                     {Section::week, 6},
                                                     {Section::month, 9},
                                                     {Section::year, 20},
                                                     {Section::forever_, 22}};
    return list;
}

int TemporaryRetentionLevel::sliderIndex() const {
    // Levels compare by section and count. A level built with an off-scale count, such as day(9),
    // is not found and gets month(1)'s index, 9.
    const qsizetype index = allOrdered().indexOf(*this);
    return index >= 0 ? int(index) : int(allOrdered().indexOf(defaultLevel()));
}

}  // namespace corvantile
