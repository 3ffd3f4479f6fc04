#pragma once

#include "Views/Card/CardMenuEntries.h"
#include "Views/Card/CardMenuPresenting.h"

#include <QMenu>
#include <QPoint>
#include <QPointer>

#include <optional>
#include <vector>

class QWidget;

namespace corvantile {

class CorvantileAppModel;

// Draws the card menu (CardMenuSpec) as a QMenu, for a card's right click
// (as the cards' CardMenuPresenting) and for the card-menu chord over the
// selected card. Menus delete themselves once closed. Main thread.
class CardContextMenuPresenter final : public CardMenuPresenting {
public:
    // Menus are children of `menuParent` (the panel's view), when given.
    explicit CardContextMenuPresenter(CorvantileAppModel& model, QWidget* menuParent = nullptr);

    // The card's menu at the pointer, with the card's own reveal.
    void presentCardMenu(const Request& request) override;
    // The menu last opened by presentCardMenu(), while it lives.
    QMenu* lastMenu() const { return m_lastMenu; }

    // A new menu of `entries`: symbols as icons, submenus as menus,
    // separators; each action checked and enabled as its entry says. A
    // disabled action cannot be chosen, by mouse, keyboard or trigger().
    static QMenu* makeQMenu(const std::vector<CardMenuEntry>& entries, QWidget* parent = nullptr);

    // Where the item's card menu opens in `view` (the panel's root, whose
    // coordinates the model's card-menu frames use): the centre of the
    // card, kept 12 pixels inside the view. None when the card has no
    // frame or an empty one.
    static std::optional<QPoint> menuPoint(const ClipboardItem& item,
                                           const CorvantileAppModel& model, const QWidget& view);

    // The chord's menu for the selected card, at its centre in `view`; a
    // semi-private card is revealed through the model. Returns the menu, or
    // null when there is no selected card or no frame for it.
    static QMenu* showSelectedCardMenu(CorvantileAppModel& model, QWidget* view);
    // The same for `item`.
    static QMenu* showCardMenu(const ClipboardItem& item, CorvantileAppModel& model, QWidget* view);

    static constexpr int edgeInset = 12;

private:
    CorvantileAppModel& m_model;
    QPointer<QWidget> m_menuParent;
    QPointer<QMenu> m_lastMenu;
};

}  // namespace corvantile
