/*
 * Builds the footer's count text and its ten key hints from the app model and paints them into a
 * kept image. refresh runs on each model notice connected in the constructor and returns when the
 * count, hints and search state are all unchanged. Otherwise it stores them, drops the kept
 * drawing and asks for a repaint. paintEvent gets the image from m_drawing, with paintStrip as the
 * callback that draws it. firstShownHint decides how many hints fit, counting from the right.
 * paintStrip lays those hints out right to left and gives the count whatever room is left.
 */
#include "Views/Panel/HistoryFooterStripView.h"

#include "AppModel/CorvantileAppModel.h"
#include "Platform/KeyTranslation.h"
#include "Services/History/ClipboardHistoryStore.h"
#include "Views/Style/Color.h"
#include "Views/Style/RoundedShape.h"
#include "Views/Style/ViewFont.h"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

namespace corvantile {

namespace {

constexpr qreal kRowSpacing = 12;
constexpr qreal kHintSpacing = 10;
constexpr qreal kCapToLabel = 4;
constexpr qreal kCapHorizontalPadding = 7;
constexpr qreal kCapVerticalPadding = 3.5;
constexpr qreal kCapRadius = 6;
constexpr qreal kHorizontalInset = 6;
constexpr qreal kVerticalInset = 5;
// Index of the ⌫ hint in the list built by hintsFor (entry 8 counting from 0); reordering that
// list must keep this in step.
constexpr int kDeleteHint = 8;
constexpr qreal kDimmedOpacity = 0.3;

QFont countFont() {
    return ViewFont::system(12, QFont::Medium);
}

QFont capFont() {
    return ViewFont::monospaced(12.5, QFont::DemiBold);
}

QFont labelFont() {
    return ViewFont::system(13, QFont::Medium);
}

qreal capHeight() {
    // Key cap height: the cap font's line height plus padding above and below.
    return QFontMetricsF(capFont()).height() + 2 * kCapVerticalPadding;
}

// One hint's width: cap text with padding on both sides, the cap-to-label gap and the label; the
// spacing between hints is not included.
qreal hintWidth(const HistoryFooterStripView::ShortcutHint& hint) {
    return QFontMetricsF(capFont()).horizontalAdvance(hint.keys) + 2 * kCapHorizontalPadding +
           kCapToLabel + QFontMetricsF(labelFont()).horizontalAdvance(hint.label);
}

}  // namespace

HistoryFooterStripView::HistoryFooterStripView(CorvantileAppModel& model, QWidget* parent)
    : QWidget(parent), m_model(model) {
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The count follows the search and the store (through the model, so a
    // hidden panel is not redrawn); the hints follow the three shortcuts.
    for (auto notice : {&CorvantileAppModel::searchTextChanged, &CorvantileAppModel::historyChanged,
                        &CorvantileAppModel::globalShortcutChanged,
                        &CorvantileAppModel::groupSwitchShortcutChanged,
                        &CorvantileAppModel::cardMenuShortcutChanged})
        connect(&model, notice, this, &HistoryFooterStripView::refresh);
    // Fills the texts at once, so the first sizeHint and paint have content.
    refresh();
}

QString HistoryFooterStripView::countTextFor(const CorvantileAppModel& model) {
    const ClipboardHistoryStore& store = model.store();
    // While the history cannot be read, no number stands for what could not
    // be read: the results of a search are not known, and the group's count
    // is what the file holds, when the file could say.
    if (model.hasSearchQuery()) {
        // While searching, a read problem leaves the count blank.
        if (store.readProblem()) return {};
        return QStringLiteral("%1 条结果").arg(store.totalFilteredCount());
    }
    // Outside a search the count is blank only when the group's total is not known.
    if (!store.currentGroupTotalCountKnown()) return {};
    return QStringLiteral("已保存 %1 条").arg(store.currentGroupTotalCount());
}

QList<HistoryFooterStripView::ShortcutHint> HistoryFooterStripView::hintsFor(
    const CorvantileAppModel& model) {
    const GlobalHotKeyManager::Shortcut& hotKey = model.globalShortcut();
    const GroupSwitchShortcut& groupSwitch = model.groupSwitchShortcut();
    // The quick-paste hint joins the Carbon command modifier, converted to Qt modifiers, with the
    // literal range text.
    const QString command = KeyTranslation::comboText(
        KeyTranslation::modifiersFromCarbon(KeyTranslation::carbonCommand), QStringLiteral("1-9"));
    // The order matters: kDeleteHint points into it, and the hints at the front are the first to
    // be dropped on a narrow strip.
    return {
        {hotKey.displayString(), QStringLiteral("调起")},
        {QStringLiteral("← →"), QStringLiteral("切换")},
        {QStringLiteral("↑ ↓"), QStringLiteral("翻页")},
        {groupSwitch.comboString(groupSwitch.previousKeyCode) + QStringLiteral(" 和 ") +
             groupSwitch.comboString(groupSwitch.nextKeyCode),
         QStringLiteral("切换分组")},
        {QStringLiteral("⏎"), QStringLiteral("粘贴")},
        {command, QStringLiteral("快速粘贴")},
        {model.cardMenuShortcut().displayString(), QStringLiteral("卡片菜单")},
        {hotKey.modifierDisplayString() + QStringLiteral(" 鼠标悬停"), QStringLiteral("预览")},
        {QStringLiteral("⌫"), QStringLiteral("删除")},
        {QStringLiteral("Esc"), QStringLiteral("关闭")},
    };
}

qreal HistoryFooterStripView::hintOpacity(int index) const {
    // Only the delete hint is dimmed, and only while a query is entered.
    return index == kDeleteHint && m_searching ? kDimmedOpacity : 1.0;
}

void HistoryFooterStripView::refresh() {
    QString count = countTextFor(m_model);
    QList<ShortcutHint> hints = hintsFor(m_model);
    const bool searching = m_model.hasSearchQuery();
    if (count == m_countText && hints == m_hints && searching == m_searching) return;
    // Only a change in the hints asks for a new layout; a new count or search state only repaints.
    const bool resized = hints != m_hints;
    m_countText = std::move(count);
    m_hints = std::move(hints);
    m_searching = searching;
    if (resized) updateGeometry();
    // The kept image must be dropped by hand, since size, pixel ratio and colours may all be
    // unchanged.
    m_drawing.invalidate();
    update();
}

QSize HistoryFooterStripView::sizeHint() const {
    // The width that shows everything unelided; each hint is counted with a trailing spacing, the
    // last one included.
    qreal width = 2 * kHorizontalInset + QFontMetricsF(countFont()).horizontalAdvance(m_countText) +
                  kRowSpacing;
    for (const ShortcutHint& hint : m_hints) width += hintWidth(hint) + kHintSpacing;
    const qreal content = std::max(
        {capHeight(), QFontMetricsF(labelFont()).height(), QFontMetricsF(countFont()).height()});
    return QSize(int(std::ceil(width)), int(std::ceil(content + 2 * kVerticalInset)));
}

QSize HistoryFooterStripView::minimumSizeHint() const {
    // A zero minimum width is allowed: firstShownHint drops hints and the count is elided.
    return QSize(0, sizeHint().height());
}

int HistoryFooterStripView::firstShownHint() const {
    // The count keeps its room; on a strip too narrow for all ten hints the
    // leftmost give way first, so the closing ones (delete, Esc) stay.
    const qreal row = width() - 2 * kHorizontalInset;
    // The count keeps its full width plus the row gap; the hints share what is left.
    qreal room = row - QFontMetricsF(countFont()).horizontalAdvance(m_countText) - kRowSpacing;
    int first = int(m_hints.size());
    // Walks leftwards from the last hint, each hint but the last also paying one spacing. The walk
    // stops at the first hint that does not fit, so the shown hints are always a run ending at
    // Esc. For example, with 100 px of room and 40 px hints, Esc takes 40 and delete takes 50, and
    // a 45 px hint before them no longer fits, so the result is 8.
    for (int i = int(m_hints.size()) - 1; i >= 0; --i) {
        const qreal needed =
            hintWidth(m_hints[i]) + (i == int(m_hints.size()) - 1 ? 0 : kHintSpacing);
        if (needed > room) break;
        room -= needed;
        first = i;
    }
    // Equals the hint count when not even the last hint fits, and then none is drawn.
    return first;
}

void HistoryFooterStripView::paintEvent(QPaintEvent*) {
    // The three colours the strip paints with go to m_drawing along with the size and pixel ratio.
    const QList<QRgb> colours{Color::regularMaterial().rgba(), Color::label().rgba(),
                              Color::secondaryLabel().rgba()};
    const QImage& picture = m_drawing.picture(size(), devicePixelRatioF(), colours,
                                              [this](QPainter& painter) { paintStrip(painter); });
    QPainter painter(this);
    painter.drawImage(QPointF(0, 0), picture);
}

void HistoryFooterStripView::paintStrip(QPainter& painter) const {
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF row = QRectF(rect()).adjusted(kHorizontalInset, kVerticalInset, -kHorizontalInset,
                                               -kVerticalInset);
    const qreal middle = row.center().y();
    // Uses the same rule as the public query, so what is drawn matches firstShownHint.
    const int first = firstShownHint();

    // The hints from the right edge leftwards.
    qreal right = row.right();
    const QFontMetricsF capMetrics(capFont());
    const QFontMetricsF labelMetrics(labelFont());
    QList<qreal> lefts;
    // First pass: left edges from the right end, prepended so lefts[i - first] belongs to hint i.
    // Afterwards right sits one spacing left of the leftmost shown hint, or at the row's right
    // edge if none is shown.
    for (int i = int(m_hints.size()) - 1; i >= first; --i) {
        right -= hintWidth(m_hints[i]);
        lefts.prepend(right);
        right -= kHintSpacing;
    }
    for (int i = first; i < m_hints.size(); ++i) {
        const ShortcutHint& hint = m_hints[i];
        // The opacity covers the whole hint, cap fill included.
        painter.setOpacity(hintOpacity(i));
        const qreal capWidth = capMetrics.horizontalAdvance(hint.keys) + 2 * kCapHorizontalPadding;
        const QRectF cap(lefts[i - first], middle - capHeight() / 2, capWidth, capHeight());
        painter.fillPath(RoundedShape::path(cap, kCapRadius), Color::regularMaterial());
        // A faint white outline, inset by half its 0.75 px width so it stays inside the cap.
        painter.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.16f), 0.75));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(
            RoundedShape::path(cap.adjusted(0.375, 0.375, -0.375, -0.375), kCapRadius - 0.375));
        painter.setFont(capFont());
        painter.setPen(Color::withOpacity(Color::label(), 0.92));
        painter.drawText(cap, Qt::AlignCenter, hint.keys);
        painter.setFont(labelFont());
        painter.setPen(Color::secondaryLabel());
        const QRectF label(cap.right() + kCapToLabel, middle - labelMetrics.height() / 2,
                           labelMetrics.horizontalAdvance(hint.label) + 1, labelMetrics.height());
        painter.drawText(label, Qt::AlignLeft | Qt::AlignVCenter, hint.label);
    }
    // Reset so the count is drawn fully opaque.
    painter.setOpacity(1);

    // The count takes what is left of the hints.
    const qreal countWidth = std::max<qreal>(0, right + kHintSpacing - kRowSpacing - row.left());
    const QFontMetricsF countMetrics(countFont());
    painter.setFont(countFont());
    painter.setPen(Color::secondaryLabel());
    painter.drawText(
        QRectF(row.left(), middle - countMetrics.height() / 2, countWidth, countMetrics.height()),
        Qt::AlignLeft | Qt::AlignVCenter,
        countMetrics.elidedText(m_countText, Qt::ElideRight, countWidth));
}

}  // namespace corvantile
