#include "Models/RelativeDateFormatter.h"

#include <array>
#include <cstdlib>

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

QString english(const Unit& unit, qint64 n, bool past) {
    QString word = QString::fromLatin1(unit.english);
    if (word == QLatin1String("day") && n != 1) word = QStringLiteral("days");
    const QString amount = QString::number(n) + QLatin1Char(' ') + word;
    return past ? amount + QStringLiteral(" ago") : QStringLiteral("in ") + amount;
}

QString chinese(const Unit& unit, qint64 n, bool past) {
    return QString::number(n) + QString::fromUtf8(unit.chinese) +
           (past ? QStringLiteral("前") : QStringLiteral("后"));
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
    const qint64 delta = (dateMs - nowMs) / 1000;
    const bool past = delta < 0;
    const qint64 seconds = std::llabs(delta);
    const Unit* unit = &kUnits.back();
    for (const Unit& candidate : kUnits) {
        if (seconds >= candidate.seconds) {
            unit = &candidate;
            break;
        }
    }
    const qint64 n = seconds / unit->seconds;
    return locale.language() == QLocale::Chinese ? chinese(*unit, n, past)
                                                 : english(*unit, n, past);
}

}  // namespace corvantile
