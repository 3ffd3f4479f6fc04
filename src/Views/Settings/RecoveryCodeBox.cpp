/*
 * Draws the code as a grid of fixed-width cells inside a padded rounded box, and keeps a selection
 * as two indices into m_code: the anchor and the cursor. charactersPerLine, heightForWidth,
 * indexAt and paintEvent all derive from the advance of '0' in the same font and the same padding,
 * so a click maps to the character painted under it. A mouse press sets both indices, a drag moves
 * the cursor, and a double-click or the select-all shortcut spans the whole code. The copy
 * shortcut hands the selection out by signal and does not touch a clipboard.
 */
#include "Views/Settings/RecoveryCodeBox.h"

#include "Views/Settings/CardRows.h"
#include "Views/Style/Color.h"
#include "Views/Style/RoundedShape.h"
#include "Views/Style/ViewFont.h"

#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

namespace corvantile {

namespace {

// Inset on all four sides, shared by textRect() and every size computation.
constexpr int kPadding = 10;
constexpr qreal kCornerRadius = 6;

QFont codeFont() {
    return ViewFont::monospaced(12);
}

}  // namespace

RecoveryCodeBox::RecoveryCodeBox(QWidget* parent) : QWidget(parent) {
    // Click focus only, so Tab does not land here, while a click gives the box the focus its
    // shortcuts need.
    setFocusPolicy(Qt::ClickFocus);
    setCursor(Qt::IBeamCursor);
    setFont(codeFont());
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Maximum);
    policy.setHeightForWidth(true);
    // The width expands, and the height comes from heightForWidth(), so a narrower box grows
    // taller.
    setSizePolicy(policy);
}

RecoveryCodeBox::~RecoveryCodeBox() {
    wipe();
}

void RecoveryCodeBox::setCode(const QString& code) {
    wipe();
    // A buffer of the box's own, not shared with the caller's string.
    m_code = QString(code.constData(), code.size());
    // The selection is reset because the old indices may exceed the new length.
    m_anchor = m_cursor = 0;
    // The preferred height depends on the code's length, so the layout has to ask again.
    updateGeometry();
    update();
}

void RecoveryCodeBox::wipe() {
    // Through constData(): also a buffer a copy still shares is overwritten,
    // where fill() would detach and leave it as it was.
    overwriteSharedBuffer(m_code);
    m_code = QString();
    m_anchor = m_cursor = 0;
    update();
}

QString RecoveryCodeBox::selectedText() const {
    // The anchor can lie after the cursor after a leftward drag; min and max order them. Equal
    // indices give an empty string.
    const int from = std::min(m_anchor, m_cursor);
    const int to = std::max(m_anchor, m_cursor);
    return m_code.mid(from, to - from);
}

void RecoveryCodeBox::selectAll() {
    m_anchor = 0;
    m_cursor = int(m_code.size());
    update();
}

int RecoveryCodeBox::charactersPerLine(int width) const {
    // The advance is floored at 1 and the result at 1, so a zero-width font or a box narrower than
    // the padding never divides by zero. For example, width 440 minus 20 of padding, at a 7-pixel
    // advance, gives 60 per line.
    const int advance = std::max(1, QFontMetrics(codeFont()).horizontalAdvance(QLatin1Char('0')));
    return std::max(1, (width - 2 * kPadding) / advance);
}

int RecoveryCodeBox::heightForWidth(int width) const {
    const int perLine = charactersPerLine(width);
    // Ceiling division: 70 characters at 60 per line give 2 lines, and an empty code still takes 1
    // line.
    const int lines = std::max<int>(1, int((m_code.size() + perLine - 1) / perLine));
    return lines * QFontMetrics(codeFont()).lineSpacing() + 2 * kPadding;
}

QSize RecoveryCodeBox::sizeHint() const {
    const int width = 440;
    return QSize(width, heightForWidth(width));
}

QSize RecoveryCodeBox::minimumSizeHint() const {
    // At least 60 wide, padding plus 40; before the widget has a width, the height is computed for
    // 440.
    return QSize(2 * kPadding + 40, heightForWidth(width() > 0 ? width() : 440));
}

QRect RecoveryCodeBox::textRect() const {
    return rect().adjusted(kPadding, kPadding, -kPadding, -kPadding);
}

int RecoveryCodeBox::indexAt(const QPoint& point) const {
    const QFontMetrics metrics(codeFont());
    const int advance = std::max(1, metrics.horizontalAdvance(QLatin1Char('0')));
    const int perLine = charactersPerLine(width());
    const QRect area = textRect();
    const int line = std::max(0, (point.y() - area.top()) / metrics.lineSpacing());
    // Half an advance is added so a click in the right half of a cell lands after it. For example,
    // with advance 7 an offset of 10 gives (10+3)/7 = column 1. Clicks in the right margin cap at
    // the end of the line.
    const int column = std::clamp((point.x() - area.left() + advance / 2) / advance, 0, perLine);
    // Clicks past the last character clamp to the code's length, which is the end of the code.
    return std::clamp(line * perLine + column, 0, int(m_code.size()));
}

void RecoveryCodeBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A half-pixel inset, so the 1-pixel border falls on pixel centres and stays sharp with
    // antialiasing.
    const QRectF bounds = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const QPainterPath shape = RoundedShape::path(bounds, kCornerRadius);
    painter.fillPath(shape, Color::withOpacity(Color::controlBackground(), 0.6));
    painter.setPen(QPen(Color::withOpacity(Color::secondaryLabel(), 0.2), 1));
    painter.drawPath(shape);

    const QFontMetrics metrics(codeFont());
    const int advance = std::max(1, metrics.horizontalAdvance(QLatin1Char('0')));
    const int perLine = charactersPerLine(width());
    const QRect area = textRect();
    const int from = std::min(m_anchor, m_cursor);
    const int to = std::max(m_anchor, m_cursor);
    painter.setFont(codeFont());
    const QColor selection = Color::withOpacity(Color::systemAccent(), 0.35);
    for (int start = 0, line = 0; start < m_code.size(); start += perLine, ++line) {
        const int top = area.top() + line * metrics.lineSpacing();
        const int end = std::min<int>(start + perLine, int(m_code.size()));
        const int selectedFrom = std::max(from, start);
        const int selectedTo = std::min(to, end);
        if (selectedFrom < selectedTo) {
            painter.fillRect(QRect(area.left() + (selectedFrom - start) * advance, top,
                                   (selectedTo - selectedFrom) * advance, metrics.lineSpacing()),
                             selection);
        }
        painter.setPen(Color::label());
        // One character at a time at fixed advances: the columns stay exact.
        for (int i = start; i < end; ++i) {
            painter.drawText(
                QRect(area.left() + (i - start) * advance, top, advance, metrics.lineSpacing()),
                Qt::AlignCenter, QString(m_code[i]));
        }
    }
}

void RecoveryCodeBox::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    m_anchor = m_cursor = indexAt(event->position().toPoint());
    update();
}

void RecoveryCodeBox::mouseMoveEvent(QMouseEvent* event) {
    // A move without the left button held changes nothing, so hovering keeps the selection.
    if (!(event->buttons() & Qt::LeftButton)) return;
    m_cursor = indexAt(event->position().toPoint());
    update();
}

void RecoveryCodeBox::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) selectAll();
}

void RecoveryCodeBox::keyPressEvent(QKeyEvent* event) {
    // Matched against the platform's standard key sequences, not a fixed key combination.
    if (event->matches(QKeySequence::SelectAll)) {
        selectAll();
        return;
    }
    if (event->matches(QKeySequence::Copy)) {
        const QString selection = selectedText();
        // With an empty selection nothing is emitted, but the key is still consumed.
        if (!selection.isEmpty()) emit copyRequested(selection);
        return;
    }
    // Every other key goes to QWidget, which ignores it, so the event propagates to the parent.
    QWidget::keyPressEvent(event);
}

}  // namespace corvantile
