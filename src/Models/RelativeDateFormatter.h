#pragma once

#include <QLocale>
#include <QString>

namespace corvantile {

// "3分钟前" / "3 min. ago": a time relative to now in short units, worded for
// the locale (Chinese, else English). The largest unit that is at least one
// whole step is used.
class RelativeDateFormatter {
public:
    // The formatter the cards share; follows the default locale of the moment.
    static const RelativeDateFormatter& shared();

    QString localizedString(qint64 dateMs, qint64 nowMs) const;
    QString localizedString(qint64 dateMs, qint64 nowMs, const QLocale& locale) const;
};

}  // namespace corvantile
