/*
 * Turns the card menu's entries from CardMenuSpec into a QMenu and pops it up, either at the
 * pointer for a right-click or at a selected card's centre for the keyboard chord. Entries are
 * translated recursively: actions get their icons and their checked and enabled states, submenus
 * become child menus, and anything else becomes a separator. Every popped-up menu deletes itself
 * when it closes, and submenus go with it as its children. The static functions take the model and
 * view as arguments, while presentCardMenu uses the model and parent given at construction and
 * remembers the last menu through a guarded pointer.
 */
#include "Views/Card/CardContextMenuPresenter.h"

#include "AppModel/CorvantileAppModel.h"
#include "Views/Style/Color.h"
#include "Views/Style/SymbolIcon.h"
#include "Views/Text/UserText.h"

#include <QMenu>
#include <QWidget>

#include <algorithm>

namespace corvantile {

namespace {

QMenu* newMenu(const QString& title, QWidget* parent) {
    auto* menu = new QMenu(title, parent);
    // Only the top menu deletes itself; submenus are its children.
    return menu;
}

void addEntries(QMenu& menu, const std::vector<CardMenuEntry>& entries) {
    for (const CardMenuEntry& entry : entries) {
        // Each entry holds exactly one of three kinds: an action, a submenu, or anything else,
        // which is treated as a separator.
        if (const auto* item = std::get_if<CardMenuAction>(&entry.value)) {
            // Titles include group names, which may come from another device.
            auto* action = menu.addAction(UserText::menuEntry(item->title));
            // A destructive action always gets a red icon, using trash.fill when the entry names
            // no symbol. Other actions get an icon only when they name one.
            if (item->destructive) {
                action->setIcon(SymbolIcon::icon(
                    item->systemImage.value_or(QStringLiteral("trash.fill")), Color::systemRed()));
            } else if (item->systemImage) {
                action->setIcon(SymbolIcon::icon(*item->systemImage, Color::label()));
            }
            // Only an entry that is checked becomes checkable, so unchecked entries show no check
            // box at all.
            action->setCheckable(item->checked);
            action->setChecked(item->checked);
            action->setEnabled(item->enabled);
            // The handler is copied into the slot, and the slot is tied to the action, so it is
            // dropped when the menu is deleted. An empty handler makes the action do nothing.
            QObject::connect(action, &QAction::triggered, action, [handler = item->handler] {
                if (handler) handler();
            });
        } else if (const auto* submenu = std::get_if<CardMenuSubmenu>(&entry.value)) {
            // The submenu is parented to its menu, so deleting the top menu deletes the whole
            // tree.
            QMenu* child = newMenu(UserText::menuEntry(submenu->title), &menu);
            addEntries(*child, submenu->entries);
            menu.addMenu(child);
        } else {
            menu.addSeparator();
        }
    }
}

QMenu* popUp(QMenu* menu, const QPoint& globalPosition) {
    // The attribute is set before popup(), which returns without waiting, so the menu frees itself
    // once the user closes it.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(globalPosition);
    return menu;
}

}  // namespace

CardContextMenuPresenter::CardContextMenuPresenter(CorvantileAppModel& model, QWidget* menuParent)
    : m_model(model), m_menuParent(menuParent) {}

void CardContextMenuPresenter::presentCardMenu(const Request& request) {
    const std::vector<CardMenuEntry> entries = CardMenuSpec::build(
        request.item, m_model, request.isTemporarilyRevealed, request.revealTemporarily);
    // m_lastMenu is a guarded pointer, so it becomes null when this menu deletes itself on close.
    m_lastMenu = popUp(makeQMenu(entries, m_menuParent), request.globalPosition);
}

QMenu* CardContextMenuPresenter::makeQMenu(const std::vector<CardMenuEntry>& entries,
                                           QWidget* parent) {
    QMenu* menu = newMenu(QString(), parent);
    addEntries(*menu, entries);
    return menu;
}

std::optional<QPoint> CardContextMenuPresenter::menuPoint(const ClipboardItem& item,
                                                          const CorvantileAppModel& model,
                                                          const QWidget& view) {
    const QHash<QString, QRectF>& frames = model.cardMenuFrames();
    const auto frame = frames.constFind(item.id);
    // A card with no recorded frame, or with zero width or height, gets no menu.
    if (frame == frames.constEnd() || frame->width() <= 0 || frame->height() <= 0)
        return std::nullopt;
    // The frames are measured from the panel's top left, y down, as the
    // view's own coordinates are.
    const QPointF centre = frame->center();
    const qreal width = view.width();
    const qreal height = view.height();
    // Clamps the centre into the view with a 12-pixel margin: in a 300 by 200 view, a centre of
    // (5, 250) becomes (12, 188). In a view narrower than 24 pixels, the inner max makes x 12.
    const qreal x = std::min(std::max(centre.x(), qreal(edgeInset)),
                             std::max(width - edgeInset, qreal(edgeInset)));
    const qreal y = std::min(std::max(centre.y(), qreal(edgeInset)),
                             std::max(height - edgeInset, qreal(edgeInset)));
    return QPointF(x, y).toPoint();
}

QMenu* CardContextMenuPresenter::showSelectedCardMenu(CorvantileAppModel& model, QWidget* view) {
    const std::optional<ClipboardItem> item = model.selectedItem();
    // With no selected card, nothing opens and null is returned.
    if (!item) return nullptr;
    return showCardMenu(*item, model, view);
}

QMenu* CardContextMenuPresenter::showCardMenu(const ClipboardItem& item, CorvantileAppModel& model,
                                              QWidget* view) {
    // Without a view there are no coordinates to place the menu, so null is returned.
    if (!view) return nullptr;
    const std::optional<QPoint> point = menuPoint(item, model, *view);
    if (!point) return nullptr;
    // The menu always starts as not revealed. Its reveal action asks the model to reveal this
    // item's id, and the model is captured by reference, so it must outlive the menu.
    const std::vector<CardMenuEntry> entries = CardMenuSpec::build(
        item, model, false, [&model, id = item.id] { model.beginTempReveal(id); });
    // The menu is parented to the view, so it is also deleted if the view goes first.
    return popUp(makeQMenu(entries, view), view->mapToGlobal(*point));
}

}  // namespace corvantile
