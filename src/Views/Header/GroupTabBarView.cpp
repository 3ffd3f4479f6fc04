/*
 * Builds the header bar that shows the search field and then either the search hint or the tab
 * controls: a divider, a scrolling row of group tabs and the add button. The constructor connects
 * the model's search, panel-open and input-count signals and the store's group signals. syncTabs
 * rebuilds the row in the store's group order, reusing tabs by group id through m_tabs. Each tab
 * reaches the store and model through closures holding QPointers. Row measurements and
 * setMaxBarWidth feed updateWidthRule, which fixes the scroll area's width, and geometry changes
 * funnel into one queued reportFrames that emits tab frames only when they differ.
 */
#include "Views/Header/GroupTabBarView.h"

#include "AppModel/CorvantileAppModel.h"
#include "Services/History/ClipboardHistoryStore.h"
#include "Views/Controls/SymbolButton.h"
#include "Views/Header/AddGroupButton.h"
#include "Views/Style/Color.h"
#include "Views/Style/RoundedShape.h"
#include "Views/Style/SymbolIcon.h"
#include "Views/Style/ViewAnimation.h"
#include "Views/Style/ViewFont.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>

#include <algorithm>
#include <cmath>

namespace corvantile {

namespace {

// Fade length for the hint and tab controls, used only when updateSearchMode is animated and the
// mode actually flips.
constexpr int kSwapMs = 250;
// How long the field waits after the last other input closes before taking the focus back.
constexpr qint64 kRefocusDelayMs = 100;
// Delay before a scheduled scroll to a tab, giving the row's layout time to settle.
constexpr qint64 kScrollDelayMs = 50;
constexpr int kScrollMs = 200;
// The capsule's fixed size, truncated to ints in SearchCapsule's constructor.
constexpr qreal kSearchWidth = 180;
constexpr qreal kSearchHeight = 24;

// A function-local static, so sizeHint and paintEvent measure and draw the very same string.
const QString& searchHintText() {
    static const QString text = QStringLiteral("从全部分组中查找结果");
    return text;
}

// The search field's capsule, with the magnifier drawn at its left.
class SearchCapsule final : public QWidget {
public:
    explicit SearchCapsule(QWidget* parent) : QWidget(parent) {
        setFixedSize(int(kSearchWidth), int(kSearchHeight));
        setAttribute(Qt::WA_TranslucentBackground);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The quaternary label colour (label at 0.1) at 0.4.
        QColor fill = Color::label();
        // The resulting alpha is 0.04 of the label colour.
        fill.setAlphaF(0.1f * 0.4f);
        painter.fillPath(RoundedShape::capsule(QRectF(rect())), fill);
        // A 13×13 icon at x = 10, vertically centred (top 5.5 at height 24); the same 10 and 13
        // make up the left margin of the field's layout in buildSearchField.
        SymbolIcon::paint(painter, QRectF(10, (height() - 13) / 2.0, 13, 13),
                          QStringLiteral("magnifyingglass"), Color::secondaryLabel());
    }
};

// "从全部分组中查找结果" on a faint accent capsule.
class SearchHint final : public QWidget {
public:
    explicit SearchHint(QWidget* parent) : QWidget(parent) {
        setAttribute(Qt::WA_TranslucentBackground);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }

    QSize sizeHint() const override {
        const QFontMetricsF metrics(font());
        // Text advance plus 10 on each side, line height plus 4 above and below, both rounded up
        // so the text is not clipped.
        return QSize(int(std::ceil(metrics.horizontalAdvance(searchHintText()) + 20)),
                     int(std::ceil(metrics.height() + 8)));
    }

    // Being static, this hides QWidget::font() inside the class, so sizeHint and paintEvent ignore
    // the widget's own font.
    static QFont font() { return ViewFont::system(11, QFont::Medium); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillPath(RoundedShape::capsule(QRectF(rect())),
                         Color::withOpacity(Color::shelfAccent(), 0.06));
        painter.setFont(font());
        painter.setPen(Color::secondaryLabel());
        painter.drawText(rect(), Qt::AlignCenter, searchHintText());
    }
};

// The hairline between the search field and the tabs: 1 × 16 with 2 on each
// side.
class TabDivider final : public QWidget {
public:
    explicit TabDivider(QWidget* parent) : QWidget(parent) {
        setFixedSize(5, 16);
        setAttribute(Qt::WA_TranslucentBackground);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Drawn at x = 2 with radius 0.5, so both ends of the 1-pixel line are rounded; white at
        // 10% alpha.
        painter.fillPath(RoundedShape::path(QRectF(2, 0, 1, 16), 0.5),
                         QColor::fromRgbF(1, 1, 1, 0.1f));
    }
};

}  // namespace

// Example: limit 600 and content 400 leave 600 − 241 = 359 of room, less than 400, so the row is
// constrained to 359. A limit of 0 or less never constrains and both widths equal the content. A
// limit of 200 gives −41 of room, which updateWidthRule clamps to 0. With content 0, scrollWidth
// falls back to maxScrollWidth.
GroupTabBarView::WidthRule GroupTabBarView::widthRule(qreal maxBarWidth, qreal tabsContentWidth) {
    WidthRule rule;
    rule.needsWidthConstraint = maxBarWidth > 0 && maxBarWidth - reservedWidth < tabsContentWidth;
    rule.maxScrollWidth =
        maxBarWidth > 0 ? qMin(maxBarWidth - reservedWidth, tabsContentWidth) : tabsContentWidth;
    rule.scrollWidth =
        tabsContentWidth > 0 ? qMin(rule.maxScrollWidth, tabsContentWidth) : rule.maxScrollWidth;
    return rule;
}

// Lays out, left to right, the capsule, hint, divider, tab scroll area and add button, then a zero
// stretch.
GroupTabBarView::GroupTabBarView(ClipboardHistoryStore& store, CorvantileAppModel& model,
                                 std::function<void()> onAddGroup, Clock& clock, QWidget* parent)
    : QWidget(parent),
      m_store(store),
      m_model(model),
      m_onAddGroup(std::move(onAddGroup)),
      m_clock(clock) {
    setFocusPolicy(Qt::NoFocus);
    setFixedHeight(barHeight);
    // Maximum lets the bar shrink below its size hint but never grow past it.
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    auto* bar = new QHBoxLayout(this);
    bar->setContentsMargins(4, 0, 4, 0);
    bar->setSpacing(8);

    buildSearchField();
    bar->addWidget(m_searchCapsule);

    m_hint = new SearchHint(this);
    bar->addWidget(m_hint);

    m_divider = new TabDivider(this);
    bar->addWidget(m_divider);

    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setFocusPolicy(Qt::NoFocus);
    m_scroll->setWidgetResizable(true);
    m_scroll->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_scroll->setFixedHeight(24);
    // Created without a parent; setWidget puts the row inside the scroll area's viewport.
    m_row = new QWidget;
    auto* row = new QHBoxLayout(m_row);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    // This stretch stays last, because syncTabs inserts tabs at indices 0 to n − 1 in front of it.
    row->addStretch(1);
    m_scroll->setWidget(m_row);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_row->setAutoFillBackground(false);
    // The filter routes the row's layout, resize, move and paint events to measuring, frame
    // reports and the drop marks.
    m_row->installEventFilter(this);
    bar->addWidget(m_scroll);

    // Also created without a parent; addWidget gives it the bar as parent, and an empty callback
    // is skipped.
    m_addButton = new AddGroupButton([this] {
        if (m_onAddGroup) m_onAddGroup();
    });
    bar->addWidget(m_addButton);
    bar->addStretch(0);

    // Scrolling moves tabs within the window, so each scroll value change queues a frame report.
    connect(m_scroll->horizontalScrollBar(), &QScrollBar::valueChanged, this,
            &GroupTabBarView::scheduleFrameReport);
    connect(&model, &CorvantileAppModel::searchTextChanged, this,
            &GroupTabBarView::onSearchTextChanged);
    connect(&model, &CorvantileAppModel::panelOpened, this, &GroupTabBarView::onPanelOpened);
    connect(&model, &CorvantileAppModel::activeInputCountChanged, this,
            &GroupTabBarView::onInputCountChanged);
    // A change to the groups rebuilds the tabs, while a change of current group only reselects and
    // scrolls.
    connect(&store, &ClipboardHistoryStore::groupsChanged, this, &GroupTabBarView::syncTabs);
    connect(&store, &ClipboardHistoryStore::currentGroupIdChanged, this,
            &GroupTabBarView::onCurrentGroupChanged);

    // The textChanged handler is already connected here, but it writes nothing back because the
    // text equals the model's.
    m_field->setText(model.searchText());
    // Tabs exist and are measured before updateSearchMode runs; passing false applies the
    // visibilities without a fade.
    syncTabs();
    updateSearchMode(false);
}

// m_tabs is copied and emptied first, so anything reaching the hash while the tabs are deleted
// finds it empty.
GroupTabBarView::~GroupTabBarView() {
    // The panel is going as a whole: the tabs leave without acting on the
    // model, whose observers are being torn down with them.
    const auto tabs = m_tabs;
    m_tabs.clear();
    for (GroupTab* tab : tabs) tab->setActions({});
    qDeleteAll(tabs);
}

void GroupTabBarView::buildSearchField() {
    m_searchCapsule = new SearchCapsule(this);
    auto* row = new QHBoxLayout(m_searchCapsule);
    // The magnifier (13) and its 6 of spacing lie inside the left padding.
    row->setContentsMargins(10 + 13 + 6, 0, 10, 0);
    // The field is the capsule's child, so the capsule paints the background behind it.
    row->setSpacing(6);
    m_field = new QLineEdit(m_searchCapsule);
    m_field->setObjectName(QStringLiteral("searchField"));
    m_field->setFrame(false);
    m_field->setPlaceholderText(QStringLiteral("搜索"));
    m_field->setFont(ViewFont::system(13));
    m_field->setAttribute(Qt::WA_TranslucentBackground);
    QPalette palette = m_field->palette();
    // A transparent Base lets the capsule's fill show through the field.
    palette.setColor(QPalette::Base, Qt::transparent);
    m_field->setPalette(palette);
    m_clear = new SymbolButton(QStringLiteral("xmark.circle.fill"), 12, Color::tertiaryLabel(), 16,
                               m_searchCapsule);
    row->addWidget(m_field, 1);
    row->addWidget(m_clear);
    // The equality check ends the echo: onSearchTextChanged writes the model's text back into the
    // field, which fires textChanged again with an equal text.
    connect(m_field, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (text != m_model.searchText()) m_model.setSearchText(text);
    });
    // Clearing goes through the model, and the field empties when searchTextChanged comes back.
    connect(m_clear, &QAbstractButton::clicked, this, [this] { m_model.setSearchText(QString()); });
}

bool GroupTabBarView::hasSearchContent() const {
    // Reads the model, not the field, so a change not yet echoed back counts as soon as the model
    // holds it.
    return !m_model.searchText().isEmpty();
}

bool GroupTabBarView::isSearchFocused() const {
    return window()->focusWidget() == m_field;
}

// Follows the store's group order and skips groups without a tab; the hash's own order is never
// used.
QList<GroupTab*> GroupTabBarView::tabs() const {
    QList<GroupTab*> ordered;
    for (const ClipboardGroup& group : m_store.groups())
        if (GroupTab* tab = m_tabs.value(group.id)) ordered.append(tab);
    return ordered;
}

// --- The model's state ---

void GroupTabBarView::onPanelOpened() {
    // The field takes the focus on opening only while no other input, such as a rename field, is
    // active.
    if (m_model.activeInputCount() == 0) focusSearch();
}

// When the count reaches zero, the refocus waits 100 ms. The QPointer covers a bar destroyed in
// the meantime, and the count is read again in case another input opened during the wait.
void GroupTabBarView::onInputCountChanged() {
    if (m_model.activeInputCount() >= 1) {
        // A typed search keeps the keyboard.
        if (m_model.searchText().isEmpty()) m_field->clearFocus();
        return;
    }
    QPointer<GroupTabBarView> self(this);
    m_clock.singleShot(kRefocusDelayMs, this, [self] {
        if (self && self->m_model.activeInputCount() == 0) self->focusSearch();
    });
}

void GroupTabBarView::onSearchTextChanged() {
    // Left alone while equal, so a pre-edit in the field survives.
    if (m_field->text() != m_model.searchText()) m_field->setText(m_model.searchText());
    // Every change of the text resets the selection to the first card, including a change typed in
    // this field.
    m_model.setSelectedIndex(0);
    updateSearchMode(true);
}

void GroupTabBarView::focusSearch() {
    m_field->setFocus(Qt::OtherFocusReason);
}

// The fade runs only when the call is animated, the mode flips and the widget is being shown;
// hiding is always immediate. Example: when the first letter is typed, the hint fades in over 250
// ms while the divider and add button vanish at once.
void GroupTabBarView::updateSearchMode(bool animated) {
    const bool searching = hasSearchContent();
    const bool changed = searching != m_searchMode;
    m_searchMode = searching;
    const int ms = animated && changed ? kSwapMs : 0;
    const auto swap = [ms](QWidget* widget, bool shown) {
        if (ms > 0 && shown) {
            ViewAnimation::fade(widget, true, ms);
        } else {
            widget->setVisible(shown);
        }
    };
    // The tabs leave the bar while a search is typed: an unfinished rename
    // is dropped unsaved, and its field no longer counts as open.
    if (searching)
        for (GroupTab* tab : std::as_const(m_tabs)) tab->cancelRename();
    m_clear->setVisible(searching);
    swap(m_hint, searching);
    swap(m_divider, !searching);
    swap(m_addButton, !searching);
    // Runs after the visibility changes, because updateWidthRule also shows or hides the scroll
    // area by search mode.
    updateWidthRule();
    scheduleFrameReport();
}

// --- Tabs ---

void GroupTabBarView::syncTabs() {
    // Old tabs move into `previous`. Each group takes its tab back out to be updated in place, or
    // gets a new tab parented to the row. Whatever remains in `previous` belongs to groups that no
    // longer exist.
    auto* row = static_cast<QHBoxLayout*>(m_row->layout());
    QHash<QString, GroupTab*> previous = std::move(m_tabs);
    m_tabs.clear();
    int index = 0;
    for (const ClipboardGroup& group : m_store.groups()) {
        const bool selected = group.id == m_store.currentGroupId();
        // While a drag runs, every tab except the dragged group's own counts as a drop target.
        const bool target = m_draggingGroupId && *m_draggingGroupId != group.id;
        GroupTab* tab = previous.take(group.id);
        if (tab) {
            tab->setGroup(group);
            tab->setIsSelected(selected);
            tab->setIsDragTarget(target);
            tab->setActions(actionsFor(group));
            // Taken out of the layout here so insertWidget below can put it back at its new index.
            row->removeWidget(tab);
        } else {
            tab = new GroupTab(group, selected, target, actionsFor(group), m_clock, m_row);
        }
        tab->setDropDelegate(dropDelegateFor(group));
        // Only user groups and the system temporary group can be dragged; other system groups get
        // empty drag callbacks.
        if (!group.isSystem || group.id == ClipboardGroup::systemTemporaryId()) {
            const QString id = group.id;
            tab->setDragSource([this, id] { setDraggingGroupId(id); },
                               [this] { setDraggingGroupId(std::nullopt); }, m_dragRunner);
        } else {
            tab->setDragSource({}, {});
        }
        // Inserting at a running index keeps the layout in the store's order, ahead of the
        // trailing stretch.
        row->insertWidget(index++, tab);
        tab->show();
        m_tabs.insert(group.id, tab);
    }
    for (GroupTab* gone : std::as_const(previous)) {
        // A tab may be gone while its own drag still runs.
        gone->hide();
        // hide() removes it from view at once, while the object itself is deleted on a later pass
        // of the event loop.
        gone->deleteLater();
    }
    // The row changed, so its width is measured again and may change the width rule.
    measureTabs();
    scheduleFrameReport();
}

GroupTab::Actions GroupTabBarView::actionsFor(const ClipboardGroup& group) {
    GroupTab::Actions actions;
    const QString id = group.id;
    // The store and the model outlive the bar; the tabs may outlive it by a
    // moment (deleted later), so their actions hold weak references.
    QPointer<ClipboardHistoryStore> store(&m_store);
    QPointer<CorvantileAppModel> model(&m_model);
    QPointer<GroupTabBarView> self(this);
    actions.onTap = [store, id] {
        if (store) store->switchGroupAsync(id);
    };
    actions.onRename = [store, id](const QString& name) {
        if (store) store->renameGroup(id, name);
    };
    // Returns true only when the group is absent from the store's list after deleteGroup, so a
    // refused deletion reports false.
    actions.onDelete = [store, id] {
        if (!store) return false;
        store->deleteGroup(id);
        const auto& groups = store->groups();
        return std::none_of(groups.begin(), groups.end(),
                            [&id](const ClipboardGroup& g) { return g.id == id; });
    };
    // If the group is already gone, `proceed` runs at once. If the bar is gone, it never runs.
    // Otherwise the asynchronous check decides.
    actions.onDeleteCheck = [self, id](std::function<void()> proceed) {
        if (!self) return;
        const auto& groups = self->m_store.groups();
        const auto found = std::find_if(groups.begin(), groups.end(),
                                        [&id](const ClipboardGroup& g) { return g.id == id; });
        if (found == groups.end()) {
            proceed();
            return;
        }
        self->proceedAfterDeleteCheck(*found, std::move(proceed));
    };
    actions.onInputActivate = [model] {
        if (model) model->setActiveInputCount(model->activeInputCount() + 1);
    };
    actions.onInputDeactivate = [model] {
        // Clamped at 0, so an unmatched deactivate cannot push the count negative.
        if (model) model->setActiveInputCount(qMax<qint64>(model->activeInputCount() - 1, 0));
    };
    actions.onRenameStart = [self, id] {
        if (self) self->setRenameScrollTargetId(id);
    };
    // Only the temporary group gets a clear action; every other tab's onClearTemporary stays
    // empty.
    if (id == ClipboardGroup::systemTemporaryId()) {
        actions.onClearTemporary = [model] {
            if (model) model->requestClearTemporary();
        };
    }
    actions.onColorChange = [store, id](std::optional<QString> color) {
        if (store) store->updateGroupColor(id, color);
    };
    return actions;
}

// The delegate reads and writes the bar's dragging id through these two closures, so all tabs
// share one drag state. Once the bar is gone, the getter yields nullopt and the setter does
// nothing. Reordering is written back to the store.
GroupDropDelegate GroupTabBarView::dropDelegateFor(const ClipboardGroup& group) {
    QPointer<GroupTabBarView> self(this);
    GroupDropDelegate::DraggingGroupId dragging{[self]() -> std::optional<QString> {
                                                    return self ? self->m_draggingGroupId
                                                                : std::nullopt;
                                                },
                                                [self](std::optional<QString> id) {
                                                    if (self)
                                                        self->setDraggingGroupId(std::move(id));
                                                }};
    QPointer<ClipboardHistoryStore> store(&m_store);
    return GroupDropDelegate(group, m_store.groups(), std::move(dragging),
                             [store](std::vector<ClipboardGroup> order) {
                                 if (store) store->reorderGroups(order);
                             });
}

// A failed count leaves `count` empty and the check passes. A count of 0 or less also passes. A
// bar destroyed during the wait returns false without a toast. m_model is touched only after
// `self` is checked.
QCoro::Task<bool> GroupTabBarView::deleteCheck(ClipboardGroup group) {
    QPointer<GroupTabBarView> self(this);
    std::optional<qint64> count;
    try {
        // Read on a worker: the bar keeps painting while the user waits.
        auto counting = m_store.countForFilterAsync(
            ClipboardHistoryStore::ListFilter::group(group.id), m_store.userId());
        count = co_await std::move(counting);
    } catch (const std::exception&) {
        // The store checks again before it deletes.
    }
    if (!count || *count <= 0) co_return true;
    if (!self) co_return false;
    m_model.showToast(
        QStringLiteral("请先清空「") + group.name + QStringLiteral("」中的条目再删除"), 2.0);
    co_return false;
}

QCoro::Task<> GroupTabBarView::proceedAfterDeleteCheck(ClipboardGroup group,
                                                       std::function<void()> proceed) {
    auto checking = deleteCheck(std::move(group));
    // `proceed` runs only when the check returns true.
    if (co_await std::move(checking)) proceed();
}

// Does nothing when the id is unchanged. Otherwise it resets every tab's target flag and repaints
// the row, so the drop marks drawn from the event filter appear or vanish.
void GroupTabBarView::setDraggingGroupId(std::optional<QString> id) {
    if (id == m_draggingGroupId) return;
    m_draggingGroupId = std::move(id);
    for (auto it = m_tabs.cbegin(); it != m_tabs.cend(); ++it)
        it.value()->setIsDragTarget(m_draggingGroupId && *m_draggingGroupId != it.key());
    m_row->update();
}

void GroupTabBarView::setDragRunner(GroupTab::DragRunner runner) {
    m_dragRunner = std::move(runner);
    // Rebuilding hands the new runner to every draggable tab's drag source.
    syncTabs();
}

// --- Scrolling into view ---

void GroupTabBarView::onCurrentGroupChanged() {
    // The selection is updated even during a search; only the scroll is skipped then.
    const QString id = m_store.currentGroupId();
    for (auto it = m_tabs.cbegin(); it != m_tabs.cend(); ++it)
        it.value()->setIsSelected(it.key() == id);
    // The store announces only a new group, whose tab scrolls into view.
    // Only while the tabs show.
    if (m_searchMode) return;
    QPointer<GroupTabBarView> self(this);
    m_clock.singleShot(kScrollDelayMs, this, [self, id] {
        if (self) self->scrollToTab(id, Edge::trailing);
    });
}

// The id is stored even during a search, but it is cleared only by a scheduled scroll, so in
// search mode it stays set.
void GroupTabBarView::setRenameScrollTargetId(std::optional<QString> id) {
    m_renameScrollTargetId = std::move(id);
    if (!m_renameScrollTargetId || m_searchMode) return;
    const QString target = *m_renameScrollTargetId;
    QPointer<GroupTabBarView> self(this);
    m_clock.singleShot(kScrollDelayMs, this, [self, target] {
        if (!self) return;
        self->scrollToTab(target, Edge::leading);
        self->m_renameScrollTargetId.reset();
    });
}

void GroupTabBarView::scrollToTab(const QString& groupId, Edge edge) {
    GroupTab* tab = m_tabs.value(groupId);
    if (!tab || m_searchMode) return;
    // A rename just widened the tab: the row and its scroll range follow first.
    QCoreApplication::sendPostedEvents(m_row, QEvent::LayoutRequest);
    m_row->layout()->activate();
    QScrollBar* scrollBar = m_scroll->horizontalScrollBar();
    const int viewport = m_scroll->viewport()->width();
    // Example: a tab spanning 300–379 in a 200-wide viewport gives 380 − 200 = 180 for the
    // trailing edge, aligning the tab's right edge with the viewport's; the leading edge gives
    // 300.
    const int wanted =
        edge == Edge::trailing ? tab->geometry().right() + 1 - viewport : tab->geometry().left();
    // Clamped to the scroll range, so a target near either end stops at the range's minimum or
    // maximum.
    const int value = qBound(scrollBar->minimum(), wanted, scrollBar->maximum());
    ViewAnimation::animate(scrollBar, "value", value, kScrollMs, ViewAnimation::easeInOut());
}

// --- Width rule ---

bool GroupTabBarView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_row) {
        switch (event->type()) {
            case QEvent::LayoutRequest:
                measureTabs();
                scheduleFrameReport();
                break;
            case QEvent::Resize:
            case QEvent::Move:
                scheduleFrameReport();
                break;
            case QEvent::Paint:
                // The marks are painted on the row itself, in the gaps to the left of the target
                // tabs.
                paintDropMarks();
                break;
            default:
                break;
        }
    }
    // Always defers to the base class, so no event of the row is swallowed.
    return QWidget::eventFilter(watched, event);
}

void GroupTabBarView::measureTabs() {
    // The layout's size hint includes the spacing between tabs.
    const int width = m_row->layout()->sizeHint().width();
    // A row that is momentarily empty keeps the last width.
    if (width > 0 && width != m_tabsContentWidth) {
        m_tabsContentWidth = width;
        updateWidthRule();
    }
}

// Only an exactly equal width is skipped.
void GroupTabBarView::setMaxBarWidth(qreal width) {
    if (width == m_maxBarWidth) return;
    m_maxBarWidth = width;
    updateWidthRule();
}

void GroupTabBarView::updateWidthRule() {
    const WidthRule rule = widthRule(m_maxBarWidth, m_tabsContentWidth);
    int scrollWidth = 0;
    if (rule.needsWidthConstraint) {
        scrollWidth = int(std::floor(qMax<qreal>(rule.scrollWidth, 0)));
    } else if (m_tabsContentWidth > 0) {
        scrollWidth = int(std::ceil(m_tabsContentWidth));
    } else {
        scrollWidth = m_row->layout()->sizeHint().width();
    }
    m_scroll->setFixedWidth(scrollWidth);
    // A limit that leaves no room hides the row rather than squeezing it.
    m_scroll->setVisible(!m_searchMode && scrollWidth > 0);
    // Without a constraint, the bar's maximum width is released entirely.
    setMaximumWidth(rule.needsWidthConstraint ? int(std::floor(m_maxBarWidth)) : QWIDGETSIZE_MAX);
}

// --- Drop marks and frames ---

void GroupTabBarView::paintDropMarks() {
    if (!m_draggingGroupId) return;
    QPainter painter(m_row);
    painter.setRenderHint(QPainter::Antialiasing);
    for (GroupTab* tab : std::as_const(m_tabs)) {
        if (!tab->isDragTarget()) continue;
        // A 2 × 18 capsule from 5 to 3 pixels left of the tab, centred in the 8-pixel gap between
        // tabs; for a 24-high tab it starts 3 pixels down.
        const QRectF mark(tab->x() - 5, tab->y() + (tab->height() - 18) / 2.0, 2, 18);
        painter.fillPath(RoundedShape::capsule(mark), Color::shelfAccent());
    }
}

void GroupTabBarView::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    // A move changes every tab's position in window coordinates.
    scheduleFrameReport();
}

void GroupTabBarView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    scheduleFrameReport();
}

void GroupTabBarView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    scheduleFrameReport();
}

void GroupTabBarView::scheduleFrameReport() {
    // The flag folds a burst of calls into a single queued reportFrames.
    if (m_frameReportQueued) return;
    m_frameReportQueued = true;
    QMetaObject::invokeMethod(this, &GroupTabBarView::reportFrames, Qt::QueuedConnection);
}

void GroupTabBarView::reportFrames() {
    // Cleared first, so a schedule made while reporting queues another report.
    m_frameReportQueued = false;
    QHash<QString, QRectF> frames;
    // During a search, or while the row is hidden, the report is empty. Otherwise it includes
    // every tab in m_tabs, including tabs scrolled outside the viewport, since nothing is clipped.
    if (!m_searchMode && m_scroll->isVisible()) {
        QWidget* top = window();
        for (auto it = m_tabs.cbegin(); it != m_tabs.cend(); ++it) {
            const GroupTab* tab = it.value();
            frames.insert(it.key(),
                          QRectF(QPointF(tab->mapTo(top, QPoint(0, 0))), QSizeF(tab->size())));
        }
    }
    // Emitted only when some frame or the set of ids differs from the last report.
    if (frames == m_frames) return;
    m_frames = std::move(frames);
    emit groupTabFramesChanged(m_frames);
}

}  // namespace corvantile
