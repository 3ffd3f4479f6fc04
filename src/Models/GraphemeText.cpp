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

qsizetype GraphemeText::count(const QString& text) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype n = 0;
    while (finder.toNextBoundary() >= 0) ++n;
    return n;
}

}  // namespace corvantile
