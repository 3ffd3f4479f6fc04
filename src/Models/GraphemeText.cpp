#include "Models/GraphemeText.h"

#include <QTextBoundaryFinder>

namespace corvantile {

namespace {

// Code units of the first `count` characters of `text`, or -1 when the answer
// may depend on what follows `text` (the last boundary found is its end).
qsizetype prefixLength(const QString& text, int count, bool textIsWhole) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype position = 0;
    for (int i = 0; i < count; ++i) {
        const qsizetype next = finder.toNextBoundary();
        if (next < 0) break;
        position = next;
    }
    // A boundary before the end depends only on what precedes it; the end of
    // a cut-off prefix is no real boundary.
    if (!textIsWhole && position >= text.size()) return -1;
    return position;
}

}  // namespace

QString GraphemeText::prefix(const QString& text, int count) {
    if (count <= 0) return {};
    for (qsizetype window = qsizetype(count) * 4 + 16;; window *= 2) {
        const bool whole = window >= text.size();
        const QString part = whole ? text : text.left(window);
        const qsizetype length = prefixLength(part, count, whole);
        if (length >= 0) return text.left(length);
    }
}

namespace {

// Code units that always stand alone as a character: Latin, Greek and
// Cyrillic below the combining marks, the dashes, quotes and ellipsis of
// general punctuation, the CJK blocks without their combining tone and kana
// sound marks, and the full-width punctuation and letters Chinese text is
// written with. Only "\r\n" joins two of them.
bool standsAlone(char16_t unit) {
    if (unit < 0x0300) return true;
    if (unit >= 0x2010 && unit <= 0x2027) return true;
    if (unit >= 0xFF01 && unit <= 0xFF60) return true;
    if (unit < 0x3000 || unit > 0x9FFF) return false;
    return !(unit >= 0x302A && unit <= 0x302F) && unit != 0x3099 && unit != 0x309A;
}

}  // namespace

qsizetype GraphemeText::count(const QString& text) {
    // Long texts are mostly plain: count them in one pass, and leave the
    // boundary rules to texts that need them.
    qsizetype plain = 0;
    const char16_t* units = reinterpret_cast<const char16_t*>(text.constData());
    const qsizetype size = text.size();
    qsizetype i = 0;
    for (; i < size && standsAlone(units[i]); ++i) {
        if (units[i] == u'\n' && i > 0 && units[i - 1] == u'\r') continue;
        ++plain;
    }
    if (i == size) return plain;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype n = 0;
    while (finder.toNextBoundary() >= 0) ++n;
    return n;
}

}  // namespace corvantile
