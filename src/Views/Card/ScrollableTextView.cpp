/*
 * Shows a read-only, selectable plain text in the hover preview, with extra line spacing and very
 * long lines split into display pieces. setText() builds the shown text with withDisplayBreaks(),
 * remembers which lines end in an added break, and registers the view with the card's scroll
 * proxy. scrollByPixels() turns pixel deltas into whole lines on the vertical bar. Copying a
 * selection drops the added breaks, so the copied text matches the original.
 */
#include "Views/Card/ScrollableTextView.h"

#include "Views/Card/PreviewScrollProxy.h"
#include "Views/Style/Color.h"
#include "Views/Style/ViewFont.h"

#include <QScrollBar>
#include <QTextBlock>
#include <QTextBlockFormat>
#include <QTextCursor>

#include <algorithm>
#include <cmath>
#include <utility>

namespace corvantile {

namespace {

constexpr qreal kFontSize = 15;
constexpr qreal kExtraLineSpacing = 4;
// A paragraph is laid out whole before any of it shows, so a text of
// megabytes without line breaks would stall the preview: it is shown in
// pieces of at most this many code units, broken after a space where one is
// near.
constexpr qsizetype kMaxPiece = 2000;

// The text with display breaks, and after which lines (counted from 0) a
// break was added.
std::pair<QString, QList<int>> withDisplayBreaks(const QString& text) {
    QString shown;
    // One extra code unit for each possible added break, plus one.
    shown.reserve(text.size() + text.size() / kMaxPiece + 1);
    QList<int> softBreaks;
    int line = 0;
    qsizetype start = 0;
    // The `<=` also handles the final line, including an empty one after a trailing newline or an
    // empty text. start passes the size only after the last line.
    while (start <= text.size()) {
        qsizetype end = text.indexOf(QLatin1Char('\n'), start);
        if (end < 0) end = text.size();
        qsizetype pos = start;
        while (end - pos > kMaxPiece) {
            qsizetype cut = pos + kMaxPiece;
            const qsizetype space = text.lastIndexOf(QLatin1Char(' '), cut - 1);
            // A space counts only past the piece's midpoint, so pieces stay at least 1000 units
            // long. For example, with pos 0 and a space at 1500, the cut is 1501.
            if (space > pos + kMaxPiece / 2) cut = space + 1;
            // The cut moves back one so that a surrogate pair is never split and the whole pair
            // goes to the next piece.
            if (text.at(cut - 1).isHighSurrogate()) --cut;
            shown.append(QStringView(text).mid(pos, cut - pos));
            shown.append(QLatin1Char('\n'));
            // The recorded number is that of the display line the added break follows.
            softBreaks.append(line++);
            pos = cut;
        }
        shown.append(QStringView(text).mid(pos, end - pos));
        // No newline after the last line, so the shown text ends as the original does.
        if (end < text.size()) shown.append(QLatin1Char('\n'));
        ++line;
        start = end + 1;
    }
    return {shown, softBreaks};
}

}  // namespace

ScrollableTextView::ScrollableTextView(const QString& text, PreviewScrollProxy& scrollProxy,
                                       QWidget* parent)
    : SecretMarkedTextEdit(parent), m_scrollProxy(scrollProxy) {
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setFont(ViewFont::system(kFontSize));
    QPalette colours = palette();
    colours.setColor(QPalette::Base, Qt::transparent);
    colours.setColor(QPalette::Text, Color::label());
    setPalette(colours);
    viewport()->setAutoFillBackground(false);
    setBackgroundVisible(false);
    document()->setDocumentMargin(0);
    setText(text);
}

void ScrollableTextView::setText(const QString& text) {
    // Also rebuilds when the document's emptiness disagrees with the text, even if the text is
    // unchanged.
    if (m_text != text || document()->isEmpty() != text.isEmpty()) {
        m_text = text;
        const auto [shown, softBreaks] = withDisplayBreaks(text);
        setPlainText(shown);
        m_softBreaks = QSet<int>(softBreaks.cbegin(), softBreaks.cend());
        QTextBlockFormat spacing;
        // Adds 4 pixels between lines, the same kExtraLineSpacing that scrollByPixels() adds to
        // its line height.
        spacing.setLineHeight(kExtraLineSpacing, QTextBlockFormat::LineDistanceHeight);
        QTextCursor all(document());
        all.select(QTextCursor::Document);
        all.mergeBlockFormat(spacing);
        // Leftover pixels from the old text would otherwise shift the first scroll of the new one.
        m_pendingPixels = 0;
    }
    // Registers on every call, even with equal text.
    m_scrollProxy.setScrollView(this);
}

void ScrollableTextView::scrollByPixels(qreal dy) {
    // The bar of a plain-text view counts lines.
    const qreal line = fontMetrics().lineSpacing() + kExtraLineSpacing;
    m_pendingPixels += dy;
    // With a line spacing of 20, a line is 24 pixels: dy 60 moves 2 lines and keeps 12 pending,
    // then dy -10 leaves 2, which truncates to 0 lines and moves nothing.
    const int lines = int(std::trunc(m_pendingPixels / line));
    if (lines == 0) return;
    m_pendingPixels -= lines * line;
    QScrollBar* bar = verticalScrollBar();
    const int target = std::clamp(bar->value() + lines, 0, bar->maximum());
    // At either end the rest of the move has nowhere to go.
    if (target == 0 || target == bar->maximum()) m_pendingPixels = 0;
    bar->setValue(target);
}

QMimeData* ScrollableTextView::createMimeDataFromSelection() const {
    const QTextCursor cursor = textCursor();
    const int from = cursor.selectionStart();
    const int to = cursor.selectionEnd();
    QString copied;
    // Walks the blocks from the one holding the selection start. Each block adds its selected
    // slice, and length() - 1 leaves out the block separator. For a block at 100 of length 51 and
    // a selection 120..300, characters 20..49 are taken.
    for (QTextBlock block = document()->findBlock(from); block.isValid(); block = block.next()) {
        const int begin = std::max(from, block.position()) - block.position();
        const int end = std::min(to, block.position() + block.length() - 1) - block.position();
        if (end > begin) copied += block.text().mid(begin, end - begin);
        // Stops at the block holding the selection end, before any newline is added after the last
        // piece.
        if (block.position() + block.length() > to) break;
        // A display break joins its two pieces without a newline, restoring the original line.
        if (!m_softBreaks.contains(block.blockNumber())) copied += QLatin1Char('\n');
    }
    return copiedData(copied);
}

int ScrollableTextView::scrollPosition() const {
    return verticalScrollBar()->value();
}

int ScrollableTextView::maximumScroll() const {
    return std::max(0, verticalScrollBar()->maximum());
}

}  // namespace corvantile
