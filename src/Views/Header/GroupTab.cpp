/*
 * Draws and drives one group tab. Pointer events decide between a click, which calls onTap, and a
 * drag, which beginDrag runs with the group id as plain text; drag entries and drops go through
 * the optional GroupDropDelegate. The menu and the delete question share one popover slot:
 * openPopover closes any open popover first, and the closed callback clears the matching flag and
 * re-reads the hover. Renaming lays a row with a field and two buttons over the tab and reports it
 * as an open input, and endRename tears it down. Callbacks that may run after the tab is gone hold
 * it through a QPointer.
 */
#include "Views/Header/GroupTab.h"

#include "Views/Controls/SymbolButton.h"
#include "Views/Header/GroupDeleteConfirmation.h"
#include "Views/Header/GroupTabContextMenu.h"
#include "Views/Header/TabPopover.h"
#include "Views/Style/Color.h"
#include "Views/Style/RoundedShape.h"
#include "Views/Style/SymbolIcon.h"
#include "Views/Style/ViewAnimation.h"
#include "Views/Style/ViewFont.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QCursor>
#include <QDrag>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>

#include <cmath>

namespace corvantile {

namespace {

// 24 pixels is the tab's height; the rename field is 4 pixels shorter.
constexpr int kHeight = 24;
constexpr qreal kPadding = 10;
constexpr qreal kRenamePadding = 8;
constexpr qreal kMarkSide = 12;
constexpr qreal kMarkSpacing = 5;
// Opacities of the label colour used as the capsule fill: 0.12 when selected, 0.08 when hovered,
// otherwise none.
constexpr qreal kSelectedOpacity = 0.12;
constexpr qreal kHoverOpacity = 0.08;
constexpr int kHoverFadeMs = 120;
constexpr qint64 kRenameFocusDelayMs = 150;

QFont nameFont() {
    return ViewFont::system(12, QFont::DemiBold);
}

// The label colour itself at `opacity`.
QColor primary(qreal opacity) {
    QColor color = Color::label();
    color.setAlphaF(float(opacity));
    return color;
}

}  // namespace

GroupTab::GroupTab(ClipboardGroup group, bool isSelected, bool isDragTarget, Actions actions,
                   Clock& clock, QWidget* parent)
    : QWidget(parent),
      m_group(std::move(group)),
      m_isSelected(isSelected),
      m_isDragTarget(isDragTarget),
      m_actions(std::move(actions)),
      m_clock(clock) {
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setMouseTracking(true);
    setAcceptDrops(true);
    setAttribute(Qt::WA_TranslucentBackground);
    // Starts at its target without animating, so a tab created selected shows its fill at once.
    m_backgroundOpacity = backgroundTarget();
}

GroupTab::~GroupTab() {
    // A tab that leaves during a rename drops it unsaved, and its field no
    // longer counts as open.
    if (m_renameRow && m_actions.onInputDeactivate) m_actions.onInputDeactivate();
    // Closed while the tab's state it reports to still exists; the hover of
    // a tab that goes no longer matters.
    m_isGoing = true;
    delete m_popover.data();
}

void GroupTab::setGroup(const ClipboardGroup& group) {
    // Only the name affects the width, so only a new name asks the bar to lay out again.
    const bool resized = group.name != m_group.name;
    m_group = group;
    if (resized) updateGeometry();
    update();
}

void GroupTab::setIsSelected(bool selected) {
    if (selected == m_isSelected) return;
    m_isSelected = selected;
    // Stops any hover fade still running so it cannot overwrite the new value; the change of
    // selection itself is not animated.
    ViewAnimation::stop(this, "backgroundOpacity");
    setBackgroundOpacity(backgroundTarget());
}

void GroupTab::setIsDragTarget(bool target) {
    if (target == m_isDragTarget) return;
    m_isDragTarget = target;
    update();
}

qreal GroupTab::backgroundTarget() const {
    // Selection wins over hover: a selected tab keeps 0.12 whether or not the pointer is over it.
    if (m_isSelected) return kSelectedOpacity;
    return m_isHovering ? kHoverOpacity : 0.0;
}

void GroupTab::setBackgroundOpacity(qreal opacity) {
    m_backgroundOpacity = opacity;
    update();
}

qreal GroupTab::groupNameWidth(const QString& name) {
    return std::ceil(QFontMetricsF(nameFont()).horizontalAdvance(name));
}

int GroupTab::renameFieldWidth(qreal nameWidth) {
    // The field is at least 80 pixels, otherwise twice the name's width: a name 30 wide gets 80,
    // and one 55 wide gets 110.
    return int(std::ceil(qMax(2 * nameWidth, 80.0)));
}

QSize GroupTab::sizeHint() const {
    // While renaming, the row's width replaces the name's width, so the bar makes room for the
    // field and its buttons.
    if (m_renameRow) return QSize(m_renameRow->sizeHint().width(), kHeight);
    // For a name 40 pixels wide: 10 + 12 + 5 + 40 + 10 = 77.
    const qreal width =
        kPadding + kMarkSide + kMarkSpacing + groupNameWidth(m_group.name) + kPadding;
    return QSize(int(std::ceil(width)), kHeight);
}

QPainterPath GroupTab::capsule() const {
    return RoundedShape::capsule(QRectF(rect()));
}

QString GroupTab::editName() const {
    return m_renameField ? m_renameField->text() : QString();
}

// --- Painting and pointer ---

void GroupTab::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // This sets the painter's opacity, so the whole tab, fill and content, is dimmed while it is
    // the drag target.
    if (m_isDragTarget) painter.setOpacity(0.6);
    if (m_backgroundOpacity > 0) painter.fillPath(capsule(), primary(m_backgroundOpacity));
    // The rename row covers the content, so only the capsule is painted beneath it.
    if (m_renameRow) return;
    const qreal midY = height() / 2.0;
    const QRectF mark(kPadding, midY - kMarkSide / 2, kMarkSide, kMarkSide);
    if (isTemporaryTab()) {
        SymbolIcon::paint(painter, mark, QStringLiteral("clock.arrow.circlepath"), Color::label());
    } else {
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_group.color ? Color::colorFromHex(*m_group.color)
                                       : Color::tertiaryLabel());
        painter.drawEllipse(mark);
    }
    painter.setFont(nameFont());
    painter.setPen(Color::label());
    const QRectF text(mark.right() + kMarkSpacing, 0, width(), height());
    painter.drawText(text, Qt::AlignLeft | Qt::AlignVCenter, m_group.name);
}

void GroupTab::setIsHovering(bool hovering) {
    if (hovering == m_isHovering) return;
    m_isHovering = hovering;
    ViewAnimation::animate(this, "backgroundOpacity", backgroundTarget(), kHoverFadeMs,
                           ViewAnimation::easeOut());
}

void GroupTab::followPointer() {
    // While a popup is open it holds the pointer, so the tab hears of no
    // leave: where the pointer is now decides. A hidden tab is under none.
    const bool under = isVisible() && capsule().contains(mapFromGlobal(QCursor::pos()));
    setIsHovering(under);
}

void GroupTab::enterEvent(QEnterEvent* event) {
    // Entry is tested against the capsule, so the rounded-off corners of the rect do not count as
    // over the tab.
    setIsHovering(capsule().contains(event->position()));
    QWidget::enterEvent(event);
}

void GroupTab::leaveEvent(QEvent* event) {
    setIsHovering(false);
    QWidget::leaveEvent(event);
}

void GroupTab::mousePressEvent(QMouseEvent* event) {
    // Only the capsule is the tab.
    if (event->button() != Qt::LeftButton || !capsule().contains(event->position())) {
        // An ignored press goes on to the parent widget.
        event->ignore();
        return;
    }
    m_pressPosition = event->position().toPoint();
    m_dragged = false;
    event->accept();
}

void GroupTab::mouseMoveEvent(QMouseEvent* event) {
    if (!(event->buttons() & Qt::LeftButton)) {
        // Mouse tracking delivers moves with no button held, which keep the hover in step with the
        // capsule's shape.
        setIsHovering(capsule().contains(event->position()));
        return;
    }
    // At most one drag per press, none during a rename, and none unless the bar allowed dragging.
    if (!m_pressPosition || m_dragged || m_renameRow || !isDraggable()) return;
    if ((event->position().toPoint() - *m_pressPosition).manhattanLength() <
        QApplication::startDragDistance())
        return;
    m_dragged = true;
    beginDrag();
}

void GroupTab::mouseReleaseEvent(QMouseEvent* event) {
    // A click needs a press on this tab, no drag since that press, and a left-button release still
    // inside the capsule.
    const bool click = m_pressPosition && !m_dragged && event->button() == Qt::LeftButton &&
                       capsule().contains(event->position());
    m_pressPosition.reset();
    // While renaming, a click on the tab does nothing.
    if (click && !m_renameRow && m_actions.onTap) m_actions.onTap();
}

// --- Drag and drop ---

void GroupTab::setDragSource(std::function<void()> onDragStarted, std::function<void()> onDragEnded,
                             DragRunner runner) {
    m_onDragStarted = std::move(onDragStarted);
    m_onDragEnded = std::move(onDragEnded);
    m_dragRunner = std::move(runner);
}

void GroupTab::beginDrag() {
    if (!isDraggable()) return;
    // self tells whether the tab still exists once the drag is over, before onDragEnded is called.
    QPointer<GroupTab> self(this);
    m_onDragStarted();
    auto* data = new QMimeData;
    data->setText(m_group.id);
    // On the heap: the drag system deletes a finished drag itself.
    auto* drag = new QDrag(this);
    drag->setMimeData(data);
    drag->setPixmap(grab());
    if (m_dragRunner) {
        m_dragRunner(*drag);
        // When a runner replaces exec, the drag is freed here once control returns to the event
        // loop.
        drag->deleteLater();
    } else {
        drag->exec(Qt::MoveAction);
    }
    if (self && m_onDragEnded) m_onDragEnded();
}

void GroupTab::dragEnterEvent(QDragEnterEvent* event) {
    if (!GroupDropDelegate::accepts(event->mimeData())) {
        event->ignore();
        return;
    }
    // The entry is accepted before the delegate runs, so the tab keeps receiving this drag and can
    // take the drop.
    event->acceptProposedAction();
    // Each entry into a tab may reorder at once; nothing waits for the release.
    if (m_dropDelegate) m_dropDelegate->dropEntered();
}

void GroupTab::dropEvent(QDropEvent* event) {
    if (!GroupDropDelegate::accepts(event->mimeData())) {
        event->ignore();
        return;
    }
    if (!m_dropDelegate || m_dropDelegate->performDrop()) event->acceptProposedAction();
}

// --- Menu and confirmation ---

GroupTabContextMenu* GroupTab::contextMenu() const {
    // The menu and the confirmation share one popover; the cast tells which of the two its content
    // is.
    return m_popover ? qobject_cast<GroupTabContextMenu*>(m_popover->content()) : nullptr;
}

GroupDeleteConfirmation* GroupTab::deleteConfirmation() const {
    return m_popover ? qobject_cast<GroupDeleteConfirmation*>(m_popover->content()) : nullptr;
}

void GroupTab::contextMenuEvent(QContextMenuEvent* event) {
    event->accept();
    openContextMenu();
}

void GroupTab::openContextMenu() {
    // Other system groups have nothing to offer.
    if (m_group.isSystem && !isTemporaryTab()) return;
    QPointer<GroupTab> self(this);
    auto* menu = new GroupTabContextMenu(
        m_group,
        [self] {
            if (!self) return;
            self->closePopover();
            self->startRename();
        },
        [self] {
            if (!self) return;
            self->closePopover();
            // The check may answer later or not at all; the confirmation opens only if the tab
            // still exists when it answers.
            if (!self->m_actions.onDeleteCheck) return;
            self->m_actions.onDeleteCheck([self] {
                if (self) self->openDeleteConfirmation();
            });
        },
        [self] {
            if (!self) return;
            self->closePopover();
            if (self->m_actions.onClearTemporary) self->m_actions.onClearTemporary();
        },
        [self](std::optional<QString> color) {
            if (!self) return;
            self->closePopover();
            if (self->m_actions.onColorChange) self->m_actions.onColorChange(std::move(color));
        });
    // Cleared by the closed callback handed to the popover.
    m_showingContextMenu = true;
    openPopover(menu, [self] {
        if (self) self->m_showingContextMenu = false;
    });
}

void GroupTab::openDeleteConfirmation() {
    QPointer<GroupTab> self(this);
    auto* confirmation = new GroupDeleteConfirmation(
        m_group.name,
        [self] {
            if (self) self->closePopover();
        },
        [self] {
            if (!self) return;
            // The question goes away before the store is asked.
            self->closePopover();
            if (self->m_actions.onDelete) self->m_actions.onDelete();
        });
    // Like the menu flag, this is reset by the popover's closed callback.
    m_isConfirmingDelete = true;
    openPopover(confirmation, [self] {
        if (self) self->m_isConfirmingDelete = false;
    });
}

void GroupTab::openPopover(QWidget* content, std::function<void()> onClosed) {
    // At most one popover is open, because a new one replaces whatever is showing.
    closePopover();
    QPointer<GroupTab> self(this);
    auto closed = [self, onClosed = std::move(onClosed)] {
        onClosed();
        // The popup held the pointer, so the hover is read again once it closes; a tab being
        // destroyed skips this step.
        if (self && !self->m_isGoing) self->followPointer();
    };
    m_popover = new TabPopover(content, std::move(closed), this);
    m_popover->showBelow(*this);
}

void GroupTab::closePopover() {
    if (TabPopover* popover = m_popover.data()) {
        // The pointer is cleared before hiding, so any call made during the hide finds no popover
        // and does nothing.
        m_popover = nullptr;
        popover->hide();
    }
}

// --- Rename ---

void GroupTab::startRename() {
    closePopover();
    if (m_renameRow) {
        // A second start during a rename only resets the field to the current name, with no new
        // row and no second input activation.
        m_renameField->setText(m_group.name);
    } else {
        m_renameRow = new QWidget(this);
        auto* row = new QHBoxLayout(m_renameRow);
        row->setContentsMargins(int(kRenamePadding), 0, int(kRenamePadding), 0);
        row->setSpacing(4);
        m_renameField = new QLineEdit(m_group.name, m_renameRow);
        m_renameField->setPlaceholderText(QStringLiteral("名称"));
        m_renameField->setFont(ViewFont::system(12, QFont::Medium));
        // Measured from the name before the rename; typing does not change it.
        m_renameField->setFixedWidth(renameFieldWidth(groupNameWidth(m_group.name)));
        m_renameField->setFixedHeight(kHeight - 4);
        m_confirm = new SymbolButton(QStringLiteral("checkmark.circle.fill"), 13,
                                     Color::systemGreen(), 16, m_renameRow);
        m_cancel = new SymbolButton(QStringLiteral("xmark.circle.fill"), 13,
                                    Color::secondaryLabel(), 16, m_renameRow);
        row->addWidget(m_renameField);
        row->addWidget(m_confirm);
        row->addWidget(m_cancel);
        connect(m_renameField, &QLineEdit::returnPressed, this, &GroupTab::commitRename);
        connect(m_confirm, &QAbstractButton::clicked, this, &GroupTab::commitRename);
        connect(m_cancel, &QAbstractButton::clicked, this, &GroupTab::cancelRename);
        // Placed by hand at the tab's top left, since the tab has no layout of its own.
        m_renameRow->setGeometry(
            QRect(QPoint(0, 0), QSize(m_renameRow->sizeHint().width(), kHeight)));
        m_renameRow->show();
        updateGeometry();
        update();
        // Paired with the onInputDeactivate in endRename or in the destructor.
        if (m_actions.onInputActivate) m_actions.onInputActivate();
        QPointer<QLineEdit> field(m_renameField);
        // Focus is given 150 ms later; the QPointer skips this when the field is gone by then.
        m_clock.singleShot(kRenameFocusDelayMs, m_renameField, [field] {
            if (field) field->setFocus(Qt::OtherFocusReason);
        });
    }
    // Called on every start, including a restart while a rename is already open.
    if (m_actions.onRenameStart) m_actions.onRenameStart();
}

void GroupTab::commitRename() {
    if (!m_renameRow) return;
    const QString name = m_renameField->text().trimmed();
    // An empty or blank name ends the rename and keeps the old name, since onRename is not called.
    if (!name.isEmpty() && m_actions.onRename) m_actions.onRename(name);
    endRename();
}

void GroupTab::cancelRename() {
    endRename();
}

void GroupTab::endRename() {
    if (!m_renameRow) return;
    QWidget* row = m_renameRow;
    // The members are cleared first, so isRenaming is already false and sizeHint falls back to the
    // name's width when updateGeometry runs.
    m_renameRow = nullptr;
    m_renameField = nullptr;
    m_confirm = nullptr;
    m_cancel = nullptr;
    row->hide();
    // Ended from the row's own buttons: it goes once their click is over.
    row->deleteLater();
    updateGeometry();
    update();
    if (m_actions.onInputDeactivate) m_actions.onInputDeactivate();
}

}  // namespace corvantile
