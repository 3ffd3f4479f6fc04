/*
 * Paints the placeholder that stands in for the card list, with one of three texts: nothing
 * copied, no search match, or a read problem. The application icon is a child widget that
 * resizeEvent moves, while the title and hint are painted under it. setProblem switches paintEvent
 * to paintProblem, which hides the icon and paints a warning symbol over a hint wrapped to as many
 * lines as it needs. clearProblem brings the icon back. The setters return early when nothing
 * changes, so repeated calls cost no repaint.
 */
#include "Views/Panel/HistoryEmptyStateView.h"

#include "Views/Controls/AppIconMark.h"
#include "Views/Style/Color.h"
#include "Views/Style/SymbolIcon.h"
#include "Views/Style/ViewFont.h"

#include <QFontMetrics>
#include <QPainter>

#include <cmath>

namespace corvantile {

namespace {

constexpr int kIconSide = 56;
constexpr int kIconSpacing = 10;
constexpr int kLineSpacing = 4;
constexpr int kHorizontalInset = 32;
constexpr int kTopInset = 8;
// Upper bound on the one-line hint's width; a narrower content area uses its own width.
constexpr int kMaxHintWidth = 420;
constexpr qreal kHintSize = 11.5;
// With 11.5 px the sizes tried are lround(11.5) = 12 down to ceil(9.775) = 10, so 12, 11 and 10.
constexpr qreal kSmallestHintScale = 0.85;
// The unreadable state: a warning symbol, and a hint of many lines.
constexpr int kProblemIconSide = 40;
// The problem hint wraps, so it may be wider than the one-line hint.
constexpr int kMaxProblemHintWidth = 560;
// Measuring and drawing both use these flags (plus TextWrapAnywhere), so the measured height
// matches what is drawn.
constexpr int kProblemHintFlags = Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap;

QFont titleFont() {
    return ViewFont::system(16, QFont::DemiBold);
}

}  // namespace

HistoryEmptyStateView::HistoryEmptyStateView(bool isSearching, QWidget* parent)
    : QWidget(parent), m_isSearching(isSearching) {
    setFocusPolicy(Qt::NoFocus);
    m_icon = new AppIconMark(this);
    // Fixed side; its position comes from resizeEvent.
    m_icon->resize(kIconSide, kIconSide);
}

// The static forms pick a text from the search flag alone; the instance forms use them unless a
// problem is shown.
QString HistoryEmptyStateView::title(bool isSearching) {
    return isSearching ? QStringLiteral("没有匹配项") : QStringLiteral("暂无剪贴记录");
}

QString HistoryEmptyStateView::hint(bool isSearching) {
    return isSearching ? QStringLiteral("换个关键词试试，或清空搜索框。")
                       : QStringLiteral("在电脑上复制任意文本或图片，都会出现在这里。");
}

QString HistoryEmptyStateView::title() const {
    return m_showsProblem ? m_problemTitle : title(m_isSearching);
}

QString HistoryEmptyStateView::hint() const {
    return m_showsProblem ? m_problemHint : hint(m_isSearching);
}

void HistoryEmptyStateView::setProblem(const QString& title, const QString& hint) {
    // Setting the same problem again causes no repaint.
    if (m_showsProblem && title == m_problemTitle && hint == m_problemHint) return;
    m_showsProblem = true;
    m_problemTitle = title;
    m_problemHint = hint;
    // The application icon gives way to the painted warning symbol.
    m_icon->hide();
    update();
}

void HistoryEmptyStateView::clearProblem() {
    if (!m_showsProblem) return;
    m_showsProblem = false;
    m_problemTitle.clear();
    m_problemHint.clear();
    m_icon->show();
    // Places the icon again for the current size; resizeEvent ignores its argument, so null is
    // passed.
    resizeEvent(nullptr);
    update();
}

QRect HistoryEmptyStateView::problemHintRect(int top) const {
    const QRect content = contentRect();
    // Clamped at zero, since contentRect has a negative width when the widget is narrower than its
    // two insets.
    const int width = std::max(0, std::min(kMaxProblemHintWidth, content.width()));
    // A path has no spaces: a line that cannot break at a word breaks anywhere.
    const QRect bounds = QFontMetrics(ViewFont::system(kHintSize))
                             .boundingRect(QRect(0, 0, width, 10'000),
                                           kProblemHintFlags | Qt::TextWrapAnywhere, m_problemHint);
    // Only the measured height is kept; the 10,000 px tall box lets the wrapped text take all the
    // lines it needs. The rectangle gets the same one-pixel shift right as the icons.
    return QRect(content.center().x() - width / 2 + 1, top, width, bounds.height());
}

void HistoryEmptyStateView::paintProblem(QPainter& painter) {
    const QRect content = contentRect();
    const QFontMetrics titleMetrics(titleFont());
    // Measured at top 0 only for its height, so the whole block can be centred before anything is
    // drawn.
    const int hintHeight = problemHintRect(0).height();
    const int block =
        kProblemIconSide + kIconSpacing + titleMetrics.height() + kLineSpacing + hintHeight;
    // A block taller than the content area starts at its top instead of above it.
    int y = content.top() + std::max(0, (content.height() - block) / 2);
    SymbolIcon::paint(painter,
                      QRectF(content.center().x() - kProblemIconSide / 2.0 + 1, y, kProblemIconSide,
                             kProblemIconSide),
                      QStringLiteral("exclamationmark.triangle.fill"), Color::systemOrange());
    y += kProblemIconSide + kIconSpacing;
    painter.setFont(titleFont());
    painter.setPen(Color::label());
    painter.drawText(QRect(content.left(), y, content.width(), titleMetrics.height()),
                     Qt::AlignHCenter | Qt::AlignVCenter,
                     titleMetrics.elidedText(m_problemTitle, Qt::ElideRight, content.width()));
    y += titleMetrics.height() + kLineSpacing;
    painter.setFont(ViewFont::system(kHintSize));
    painter.setPen(Color::secondaryLabel());
    painter.drawText(problemHintRect(y), kProblemHintFlags | Qt::TextWrapAnywhere, m_problemHint);
}

// The search flag changes only the texts, not the icon's place, so a repaint is enough.
void HistoryEmptyStateView::setIsSearching(bool searching) {
    if (searching == m_isSearching) return;
    m_isSearching = searching;
    update();
}

QRect HistoryEmptyStateView::contentRect() const {
    // Only a top inset; centring shares out whatever height remains below it.
    return rect().adjusted(kHorizontalInset, kTopInset, -kHorizontalInset, 0);
}

HistoryEmptyStateView::HintLayout HistoryEmptyStateView::hintLayout() const {
    HintLayout layout;
    layout.width = std::max(0, std::min(kMaxHintWidth, contentRect().width()));
    const QString text = hint();
    const int largest = int(std::lround(kHintSize));
    const int smallest = int(std::ceil(kHintSize * kSmallestHintScale));
    // Tries each whole pixel size from largest to smallest; the first at which the hint fits on
    // one line wins, unelided.
    for (int size = largest; size >= smallest; --size) {
        if (QFontMetrics(ViewFont::system(size)).horizontalAdvance(text) <= layout.width) {
            layout.text = text;
            layout.pixelSize = size;
            return layout;
        }
    }
    // If none fits, the smallest size is used and the text is elided to the width.
    layout.pixelSize = smallest;
    layout.text =
        QFontMetrics(ViewFont::system(smallest)).elidedText(text, Qt::ElideRight, layout.width);
    return layout;
}

int HistoryEmptyStateView::blockHeight() const {
    // Uses the hint font at its nominal size, not the size hintLayout picks, so the icon and title
    // do not move when the hint shrinks.
    return kIconSide + kIconSpacing + QFontMetrics(titleFont()).height() + kLineSpacing +
           QFontMetrics(ViewFont::system(kHintSize)).height();
}

int HistoryEmptyStateView::blockTop() const {
    const QRect content = contentRect();
    // A block taller than the content area starts at its top.
    return content.top() + std::max(0, (content.height() - blockHeight()) / 2);
}

void HistoryEmptyStateView::resizeEvent(QResizeEvent*) {
    // The icon is centred on the content area, shifted one pixel right as the painted parts are.
    m_icon->move(contentRect().center().x() - kIconSide / 2 + 1, blockTop());
}

void HistoryEmptyStateView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    // Only the problem state needs Antialiasing, for its painted symbol; the normal state ends
    // below.
    if (m_showsProblem) {
        painter.setRenderHint(QPainter::Antialiasing);
        paintProblem(painter);
        return;
    }
    const QRect content = contentRect();
    // The title starts below the icon's space, which the child widget fills.
    int y = blockTop() + kIconSide + kIconSpacing;
    const QFontMetrics titleMetrics(titleFont());
    painter.setFont(titleFont());
    painter.setPen(Color::label());
    painter.drawText(QRect(content.left(), y, content.width(), titleMetrics.height()),
                     Qt::AlignHCenter | Qt::AlignVCenter,
                     titleMetrics.elidedText(title(), Qt::ElideRight, content.width()));
    y += titleMetrics.height() + kLineSpacing;

    const HintLayout hint = hintLayout();
    const QFont hintFont = ViewFont::system(hint.pixelSize);
    painter.setFont(hintFont);
    painter.setPen(Color::secondaryLabel());
    // Centred with the width hintLayout measured against, so the text it fitted or elided fits
    // this rectangle.
    const int left = content.center().x() - hint.width / 2 + 1;
    // The height is that of the font actually chosen.
    painter.drawText(QRect(left, y, hint.width, QFontMetrics(hintFont).height()),
                     Qt::AlignHCenter | Qt::AlignVCenter, hint.text);
}

}  // namespace corvantile
