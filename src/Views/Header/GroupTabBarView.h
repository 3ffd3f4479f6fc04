#pragma once

#include "Models/ClipboardGroup.h"
#include "Platform/Clock.h"
#include "Views/Header/GroupTab.h"

#include <QHash>
#include <QList>
#include <QRectF>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

class QLineEdit;
class QScrollArea;

namespace corvantile {

class AddGroupButton;
class ClipboardHistoryStore;
class CorvantileAppModel;
class SymbolButton;

// The middle of the panel header: the search field, then either the group
// tabs (a divider, the row of tabs scrolling inside the room the header
// leaves, and the add button) or, while a search text is typed, the hint
// that the search covers all groups. The two swap with a 0.25 s fade.
//
// Besides drawing, the bar owns:
//  - the search field's two-way binding to the model's searchText (every
//    change resets the selection to the first card) and its focus rules:
//    it takes the focus when the panel opens while no other input is open,
//    gives it up to another input unless a search is typed, and takes it
//    back 0.1 s after the last other input closed;
//  - the width rule: the tab row may take the bar's limit minus 241 pixels,
//    beyond that it scrolls;
//  - scrolling the current tab into view after a switch (its trailing
//    edge) and a tab whose rename starts (its leading edge);
//  - the drag state shared by all tabs, and the tabs' actions on the store
//    and the model, among them the check that a group is empty before its
//    deletion may be confirmed.
// It reports every tab's frame in window coordinates through
// groupTabFramesChanged(). Main thread.
class GroupTabBarView final : public QWidget {
    Q_OBJECT

public:
    // The derived widths of the bar, from its limit and the tabs' width.
    struct WidthRule {
        bool needsWidthConstraint = false;
        qreal maxScrollWidth = 0;
        qreal scrollWidth = 0;
    };
    // The room the search field, divider, add button and spacing take.
    static constexpr qreal reservedWidth = 241;
    // The bar's fixed height, the tallest item of the header's row.
    static constexpr int barHeight = 32;
    static WidthRule widthRule(qreal maxBarWidth, qreal tabsContentWidth);

    // `clock` times the focus and scroll delays; it must outlive the bar.
    GroupTabBarView(ClipboardHistoryStore& store, CorvantileAppModel& model,
                    std::function<void()> onAddGroup, Clock& clock, QWidget* parent = nullptr);
    ~GroupTabBarView() override;

    // The widest the bar may be; 0 or less means no limit.
    qreal maxBarWidth() const { return m_maxBarWidth; }
    void setMaxBarWidth(qreal width);
    // The last positive width the row of tabs measured; 0 before.
    qreal tabsContentWidth() const { return m_tabsContentWidth; }
    bool hasSearchContent() const;

    const std::optional<QString>& draggingGroupId() const { return m_draggingGroupId; }
    void setDraggingGroupId(std::optional<QString> id);
    const std::optional<QString>& renameScrollTargetId() const { return m_renameScrollTargetId; }
    void setRenameScrollTargetId(std::optional<QString> id);

    // The delete check of a tab, counted through the store on a worker:
    // false (with a toast) while the group holds live items; true when it is
    // empty or its items cannot be counted.
    QCoro::Task<bool> deleteCheck(ClipboardGroup group);

    // Tests run drags through this instead of QDrag::exec().
    void setDragRunner(GroupTab::DragRunner runner);

    // --- Parts, for the header and tests ---
    QLineEdit& searchField() const { return *m_field; }
    SymbolButton& clearButton() const { return *m_clear; }
    QWidget& searchHint() const { return *m_hint; }
    QWidget& divider() const { return *m_divider; }
    QScrollArea& tabScrollArea() const { return *m_scroll; }
    QWidget& tabRow() const { return *m_row; }
    AddGroupButton& addGroupButton() const { return *m_addButton; }
    GroupTab* tab(const QString& groupId) const { return m_tabs.value(groupId); }
    // The tabs in row order.
    QList<GroupTab*> tabs() const;
    // Whether the search field is its window's focus widget.
    bool isSearchFocused() const;
    const QHash<QString, QRectF>& groupTabFrames() const { return m_frames; }

signals:
    void groupTabFramesChanged(const QHash<QString, QRectF>& frames);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    // Calls `proceed` once the delete check of `group` lets the deletion be
    // confirmed.
    QCoro::Task<> proceedAfterDeleteCheck(ClipboardGroup group, std::function<void()> proceed);
    enum class Edge { leading, trailing };

    void buildSearchField();
    void onPanelOpened();
    void onInputCountChanged();
    void onSearchTextChanged();
    void updateSearchMode(bool animated);
    void focusSearch();
    void syncTabs();
    GroupTab::Actions actionsFor(const ClipboardGroup& group);
    GroupDropDelegate dropDelegateFor(const ClipboardGroup& group);
    void onCurrentGroupChanged();
    void scrollToTab(const QString& groupId, Edge edge);
    void measureTabs();
    void updateWidthRule();
    void paintDropMarks();
    void scheduleFrameReport();
    void reportFrames();

    ClipboardHistoryStore& m_store;
    CorvantileAppModel& m_model;
    std::function<void()> m_onAddGroup;
    Clock& m_clock;

    qreal m_maxBarWidth = 0;
    qreal m_tabsContentWidth = 0;
    std::optional<QString> m_draggingGroupId;
    std::optional<QString> m_renameScrollTargetId;
    GroupTab::DragRunner m_dragRunner;

    // The group whose tab was last scrolled into view.
    bool m_searchMode = false;

    QWidget* m_searchCapsule = nullptr;
    QLineEdit* m_field = nullptr;
    SymbolButton* m_clear = nullptr;
    QWidget* m_hint = nullptr;
    QWidget* m_divider = nullptr;
    QScrollArea* m_scroll = nullptr;
    QWidget* m_row = nullptr;
    AddGroupButton* m_addButton = nullptr;
    QHash<QString, GroupTab*> m_tabs;
    QHash<QString, QRectF> m_frames;
    bool m_frameReportQueued = false;
};

}  // namespace corvantile
