#include "Models/RelativeDateFormatter.h"

#include <algorithm>
#include <array>

namespace corvantile {

namespace {

struct Unit {
    qint64 seconds;
    const char* chinese;  // "3分钟前"
    const char* english;  // "3 min."
};

// Largest first. Months and years by their average length: the text is a
// rough indication, not a calendar answer.
constexpr std::array<Unit, 7> kUnits{{
    {31'557'600, "年", "yr."},
    {2'629'800, "个月", "mo."},
    {604'800, "周", "wk."},
    {86'400, "天", "day"},
    {3'600, "小时", "hr."},
    {60, "分钟", "min."},
    {1, "秒钟", "sec."},
}};

QString english(const Unit& unit, qint64 n) {
    QString word = QString::fromLatin1(unit.english);
    if (word == QLatin1String("day") && n != 1) word = QStringLiteral("days");
    return QString::number(n) + QLatin1Char(' ') + word + QStringLiteral(" ago");
}

QString chinese(const Unit& unit, qint64 n) {
    return QString::number(n) + QString::fromUtf8(unit.chinese) + QStringLiteral("前");
}

}  // namespace

const RelativeDateFormatter& RelativeDateFormatter::shared() {
    static const RelativeDateFormatter formatter;
    return formatter;
}

QString RelativeDateFormatter::localizedString(qint64 dateMs, qint64 nowMs) const {
    return localizedString(dateMs, nowMs, QLocale());
}

QString RelativeDateFormatter::localizedString(qint64 dateMs, qint64 nowMs,
                                               const QLocale& locale) const {
    // Only creation times are told, and they never lie ahead: a time stamped
    // a moment after the "now" it is compared with (two clock readings a few
    // milliseconds apart, a device clock a little ahead) is now.
    const qint64 seconds = std::max<qint64>(0, nowMs - dateMs) / 1000;
    const Unit* unit = &kUnits.back();
    for (const Unit& candidate : kUnits) {
        if (seconds >= candidate.seconds) {
            unit = &candidate;
            break;
        }
    }
    const qint64 n = seconds / unit->seconds;
    return locale.language() == QLocale::Chinese ? chinese(*unit, n) : english(*unit, n);
}

}  // namespace corvantile
