#pragma once

#include "Models/ClipboardGroup.h"
#include "Platform/Clock.h"
#include "Views/Header/GroupDropDelegate.h"
#include "Views/Header/TabPopover.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QDrag;
class QLineEdit;

namespace corvantile {

class GroupDeleteConfirmation;
class GroupTabContextMenu;
class SymbolButton;

// One capsule of the group tab row: the group's mark (a clock for the
// temporary group, else a 12-pixel dot in the group's colour) and its name.
// A click switches to the group; a right click opens the tab's menu (rename,
// delete, colour; or clearing the temporary group) in a popover below the
// tab; renaming replaces the name by a field with confirm and cancel
// buttons; deleting asks first in a popover of its own. The tab keeps only
// its transient state (hover, rename, open popovers); every effect goes
// through the actions the tab bar gives it.
//
// The tab is also a drag source (when the bar allows it) and a drop target
// of the tab reordering, handled by its GroupDropDelegate.
class GroupTab final : public QWidget {
    Q_OBJECT
    Q_PROPERTY(qreal backgroundOpacity READ backgroundOpacity WRITE setBackgroundOpacity)

public:
    struct Actions {
        std::function<void()> onTap;
        std::function<void(const QString& name)> onRename;
        // Deletes; whether the group is gone afterwards.
        std::function<bool()> onDelete;
        // Asks whether the deletion may be confirmed and calls the function
        // it is given once it may (the bar explains a refusal).
        std::function<void(std::function<void()>)> onDeleteCheck;
        std::function<void()> onInputActivate;
        std::function<void()> onInputDeactivate;
        // Optional: a rename has just started.
        std::function<void()> onRenameStart;
        // Only for the temporary group.
        std::function<void()> onClearTemporary;
        // A colour as "#RRGGBB", or none to clear it.
        std::function<void(std::optional<QString>)> onColorChange;
    };

    // Runs a drag to its end; QDrag::exec() unless a test gives another.
    using DragRunner = std::function<Qt::DropAction(QDrag& drag)>;

    // `clock` times the rename field's focus; it must outlive the tab.
    GroupTab(ClipboardGroup group, bool isSelected, bool isDragTarget, Actions actions,
             Clock& clock, QWidget* parent = nullptr);
    ~GroupTab() override;

    const ClipboardGroup& group() const { return m_group; }
    void setGroup(const ClipboardGroup& group);
    bool isSelected() const { return m_isSelected; }
    void setIsSelected(bool selected);
    bool isDragTarget() const { return m_isDragTarget; }
    void setIsDragTarget(bool target);
    void setActions(Actions actions) { m_actions = std::move(actions); }
    bool isTemporaryTab() const { return m_group.id == ClipboardGroup::systemTemporaryId(); }

    // --- Drag and drop (set by the tab bar) ---
    // `onDragStarted` runs when a drag of this tab begins and `onDragEnded`
    // when it is over, wherever it ended; without them the tab cannot be
    // dragged.
    void setDragSource(std::function<void()> onDragStarted, std::function<void()> onDragEnded,
                       DragRunner runner = {});
    bool isDraggable() const { return static_cast<bool>(m_onDragStarted); }
    void setDropDelegate(std::optional<GroupDropDelegate> delegate) {
        m_dropDelegate = std::move(delegate);
    }
    // Starts dragging the tab, carrying its group id as plain text.
    void beginDrag();

    // --- Transient state ---
    bool isHovering() const { return m_isHovering; }
    bool isRenaming() const { return m_renameRow != nullptr; }
    bool isConfirmingDelete() const { return m_isConfirmingDelete; }
    bool showingContextMenu() const { return m_showingContextMenu; }
    QString editName() const;
    QLineEdit* renameField() const { return m_renameField; }
    SymbolButton* renameConfirmButton() const { return m_confirm; }
    SymbolButton* renameCancelButton() const { return m_cancel; }
    // The open popover's content, null when none is open.
    GroupTabContextMenu* contextMenu() const;
    GroupDeleteConfirmation* deleteConfirmation() const;
    TabPopover* popover() const { return m_popover; }

    // Opens the menu as a right click does (nothing for a system group other
    // than the temporary one).
    void openContextMenu();
    // The menu's rename entry.
    void startRename();
    // Hands the trimmed name over (when not empty) and ends the rename.
    void commitRename();
    void cancelRename();

    // The name's width in 12-pixel semibold, rounded up.
    static qreal groupNameWidth(const QString& name);
    // The rename field's width for a name of that width.
    static int renameFieldWidth(qreal nameWidth);

    qreal backgroundOpacity() const { return m_backgroundOpacity; }
    void setBackgroundOpacity(qreal opacity);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    QPainterPath capsule() const;
    qreal backgroundTarget() const;
    void setIsHovering(bool hovering);
    // Sets the hover from where the pointer is, for when no leave came.
    void followPointer();
    void endRename();
    void openDeleteConfirmation();
    void openPopover(QWidget* content, std::function<void()> onClosed);
    void closePopover();

    ClipboardGroup m_group;
    bool m_isSelected;
    bool m_isDragTarget;
    Actions m_actions;
    Clock& m_clock;

    bool m_isHovering = false;
    bool m_isConfirmingDelete = false;
    bool m_showingContextMenu = false;
    bool m_isGoing = false;
    qreal m_backgroundOpacity = 0;

    QWidget* m_renameRow = nullptr;
    QLineEdit* m_renameField = nullptr;
    SymbolButton* m_confirm = nullptr;
    SymbolButton* m_cancel = nullptr;
    QPointer<TabPopover> m_popover;

    std::function<void()> m_onDragStarted;
    std::function<void()> m_onDragEnded;
    DragRunner m_dragRunner;
    std::optional<GroupDropDelegate> m_dropDelegate;
    std::optional<QPoint> m_pressPosition;
    bool m_dragged = false;
};

}  // namespace corvantile
