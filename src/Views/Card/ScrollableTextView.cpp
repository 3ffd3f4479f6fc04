#include "Views/Card/ScrollableTextView.h"

#include "Views/Card/PreviewScrollProxy.h"
#include "Views/Color.h"
#include "Views/ViewFont.h"

#include <QScrollBar>
#include <QTextBlockFormat>
#include <QTextCursor>

#include <algorithm>
#include <cmath>

namespace corvantile {

namespace {

constexpr qreal kFontSize = 15;
constexpr qreal kExtraLineSpacing = 4;

}  // namespace

ScrollableTextView::ScrollableTextView(const QString& text, PreviewScrollProxy& scrollProxy,
                                       QWidget* parent)
    : QPlainTextEdit(parent), m_scrollProxy(scrollProxy) {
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
    if (toPlainText() != text) {
        setPlainText(text);
        QTextBlockFormat spacing;
        spacing.setLineHeight(kExtraLineSpacing, QTextBlockFormat::LineDistanceHeight);
        QTextCursor all(document());
        all.select(QTextCursor::Document);
        all.mergeBlockFormat(spacing);
        m_pendingPixels = 0;
    }
    m_scrollProxy.setScrollView(this);
}

void ScrollableTextView::scrollByPixels(qreal dy) {
    // The bar of a plain-text view counts lines.
    const qreal line = fontMetrics().lineSpacing() + kExtraLineSpacing;
    m_pendingPixels += dy;
    const int lines = int(std::trunc(m_pendingPixels / line));
    if (lines == 0) return;
    m_pendingPixels -= lines * line;
    QScrollBar* bar = verticalScrollBar();
    const int target = std::clamp(bar->value() + lines, 0, bar->maximum());
    // At either end the rest of the move has nowhere to go.
    if (target == 0 || target == bar->maximum()) m_pendingPixels = 0;
    bar->setValue(target);
}

int ScrollableTextView::scrollPosition() const {
    return verticalScrollBar()->value();
}

int ScrollableTextView::maximumScroll() const {
    return std::max(0, verticalScrollBar()->maximum());
}

}  // namespace corvantile
