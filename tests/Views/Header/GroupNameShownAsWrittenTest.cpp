// A group's name may come from another device. Wherever the panel and the
// editor show one, it shows as written: never read as HTML (a name holding
// <b> or <img src=…> would format text or load a local file), never with an
// '&' taken for a mnemonic. Checked in each place through the real widgets,
// by the texts they really paint.
#include "Views/Card/CardContextMenuPresenter.h"
#include "Views/Card/ClipboardHistoryCardView.h"
#include "Views/Controls/FilledButton.h"
#include "Views/Editor/TextEditorPanelView.h"
#include "Views/Header/ContextMenuRow.h"
#include "Views/Header/GroupDeleteConfirmation.h"
#include "Views/Header/GroupTabContextMenu.h"
#include "Views/Header/HeaderTestSupport.h"
#include "Views/Header/HistoryPopoverHeaderView.h"
#include "Views/Overlays/ToastView.h"
#include "Views/Panel/HistoryMenuView.h"
#include "Views/Panel/PanelContentView.h"
#include "support/PaintedText.h"
#include "support/QtPrinting.h"

#include <QContextMenuEvent>
#include <QLineEdit>
#include <QMenu>

using namespace corvantile;
using namespace corvantile::test;

namespace {

// Parametrised over three raw names, one test builds a model holding a group with that name and
// one seeded item. It shows the full panel with cards painting themselves, then visits eight
// places in array order. Each place pairs an open lambda with a close lambda. Open drives the real
// UI (right-click, button click, group switch, search) until the widget carrying the name is up,
// and returns that widget. Close undoes that step so the next place starts again from the tab bar.
// Places share state: the editor place switches the current group and back, and the toast place
// moves the card into the named group, which the later search place relies on.
class GroupNameShownAsWrittenTest : public HeaderFixture,
                                    public ::testing::WithParamInterface<const char*> {
protected:
    // Creates a presenter over the fixture model and hands it to the card factory. Later, the
    // card-menu places can read the menu it opened through presenter->lastMenu(). The panel is
    // shown at 1200 by 360.
    PanelContentView& showPanel() {
        presenter = std::make_shared<CardContextMenuPresenter>(*model);
        PanelViewEnvironment env = viewEnvironment();
        env.cardFactory = ClipboardHistoryCardView::factory(
            *model, ClipboardHistoryCardView::Environment{clock, presenter, nullptr, &thumbnails});
        // Cards paint themselves, not a kept picture, so their texts are seen.
        env.gpuRenderingEnabled = [] { return false; };
        auto panel = std::make_unique<PanelContentView>(*model, nullptr, nullptr, nullptr, env);
        return show(std::move(panel), QSize(1200, 360));
    }

    // Delivers a mouse context-menu event at the tab's centre straight to the tab and lets queued
    // events run. It then returns whatever menu the tab now holds; null means the tab opened none.
    static GroupTabContextMenu* rightClick(GroupTab& tab) {
        const QPoint at = tab.rect().center();
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, tab.mapToGlobal(at));
        QApplication::sendEvent(&tab, &event);
        drainEvents();
        return tab.contextMenu();
    }

    // Returns the first visible card among the panel's descendants, or null while none is visible,
    // which the search place polls for.
    static ClipboardHistoryCardView* cardIn(QWidget& panel) {
        const auto cards = panel.findChildren<ClipboardHistoryCardView*>();
        for (ClipboardHistoryCardView* card : cards)
            if (card->isVisible()) return card;
        return nullptr;
    }

    // The texts of every submenu of `menu` (the group entries live in one).
    static QString submenuTexts(QMenu& menu) {
        QString texts;
        for (QAction* action : menu.actions()) {
            if (!action->menu()) continue;
            // Sizes each submenu to its rows before its painted texts are read.
            action->menu()->adjustSize();
            texts += paintedText(*action->menu());
        }
        return texts;
    }

    // Kept from showPanel so the card-menu places can reach the menu the presenter last opened.
    std::shared_ptr<CardContextMenuPresenter> presenter;
};

TEST_P(GroupNameShownAsWrittenTest, EveryPlaceShowsTheNameWithItsBracketsAndAmpersands) {
    // The raw name is read as UTF-8 so the CJK character in the third value survives.
    const QString name = QString::fromUtf8(GetParam());
    seedItems(1);
    CorvantileAppModel& m = modelWithGroups({name});
    const ClipboardGroup& named = group(name);
    PanelContentView& panel = showPanel();
    GroupTab& tab = tabNamed(panel.headerView().tabBar(), name);
    // Taken before any place runs; the toast place later moves this item into the named group by
    // its id.
    const ClipboardItem card = m.store().visibleItems().front();

    struct Place {
        const char* name;
        // Opens the place and returns the widget that shows the name.
        std::function<QWidget*()> open;
        std::function<void()> close;
        // The name is a part of a longer text there.
        QString expected;
    };
    std::unique_ptr<TextEditorPanelView> editor;
    const Place places[] = {
        {"group tab", [&] { return &tab; }, [] {}, name},
        {"rename field",
         [&]() -> QWidget* {
             tab.startRename();
             return tab.renameField();
         },
         [&] { tab.cancelRename(); }, name},
        {"delete confirmation",
         [&]() -> QWidget* {
             GroupTabContextMenu* menu = rightClick(tab);
             if (!menu) return nullptr;
             // Row 1 of the group menu is the delete entry. The check behind it counts items on a
             // worker, so the worker reads are awaited before the confirmation can exist.
             leftClick(menu->rows()[1]);
             EXPECT_TRUE(waitForAsyncReads());
             return tab.deleteConfirmation();
         },
         [&] {
             if (tab.deleteConfirmation()) leftClick(&tab.deleteConfirmation()->cancelButton());
         },
         QStringLiteral("确定删除「") + name + QStringLiteral("」？")},
        {"editor group chip",
         [&]() -> QWidget* {
             // Makes the named group current before starting a new text, so the editor opens with
             // that group in its chip. Close switches back to temp() for the places after it.
             m.store().switchGroup(named.id);
             m.startNewText();
             editor = std::make_unique<TextEditorPanelView>(m, clock);
             editor->resize(420, 400);
             editor->show();
             drainEvents();
             return editor.get();
         },
         [&] {
             editor->cancelAction();
             editor.reset();
             m.store().switchGroup(temp());
             EXPECT_TRUE(waitForAsyncReads());
         },
         name},
        {"card menu, move-to-group entries",
         [&]() -> QWidget* {
             ClipboardHistoryCardView* shown = cardIn(panel);
             if (!shown) return nullptr;
             const QPoint at = shown->rect().center();
             QContextMenuEvent event(QContextMenuEvent::Mouse, at, shown->mapToGlobal(at));
             QApplication::sendEvent(shown, &event);
             drainEvents();
             return presenter->lastMenu();
         },
         [&] {
             if (presenter->lastMenu()) presenter->lastMenu()->close();
             drainEvents();
         },
         name},
        {"card menu of the shortcut, move-to-group entries",
         [&]() -> QWidget* {
             // Selects the first card so the shortcut path has a card whose menu it can open.
             m.setSelectedIndex(0);
             return CardContextMenuPresenter::showSelectedCardMenu(m, &panel);
         },
         [&] { drainEvents(); }, name},
        {"toast refusing to delete a group with items",
         [&]() -> QWidget* {
             // Moving the card into the named group makes the group non-empty, so the delete entry
             // now gives the refusal toast instead of a confirmation. The card stays there for the
             // search place.
             m.moveItemWithAnimation(card.id, named.id);
             clock.advance(1000);  // past the card's flight
             EXPECT_TRUE(waitForItemChanges(m.store()));
             EXPECT_EQ(m.store().fetchItem(card.id)->groupId, named.id);
             GroupTabContextMenu* menu = rightClick(tab);
             if (!menu) return nullptr;
             leftClick(menu->rows()[1]);
             EXPECT_TRUE(waitForAsyncReads());
             drainEvents();
             return &panel.historyMenuView().toastView();
         },
         [] {}, QStringLiteral("请先清空「") + name + QStringLiteral("」中的条目再删除")},
        {"card's group chip in a search",
         [&]() -> QWidget* {
             // The clock step passes the search debounce; the test then waits until a card is
             // visible before reading its group chip.
             m.setSearchText(QStringLiteral("item"));
             clock.advance(1000);
             EXPECT_TRUE(waitForAsyncReads());
             EXPECT_TRUE(waitFor([&] { return cardIn(panel) != nullptr; }));
             drainEvents();
             return cardIn(panel);
         },
         [&] { m.setSearchText(QString()); }, name},
    };
    for (const Place& place : places) {
        SCOPED_TRACE(place.name);
        QWidget* shown = place.open();
        ASSERT_NE(shown, nullptr);
        // For a menu, only the submenu texts are compared; any other widget is captured whole.
        auto* menu = qobject_cast<QMenu*>(shown);
        const QString painted = menu ? submenuTexts(*menu) : paintedText(*shown);
        // Prints the whole capture on failure, so a name rendered as markup or missing its
        // ampersand shows in the log.
        EXPECT_TRUE(painted.contains(place.expected)) << painted.toStdString();
        place.close();
    }
}

// Each value runs the whole walk over the places as its own test instance.
INSTANTIATE_TEST_SUITE_P(Names, GroupNameShownAsWrittenTest,
                         ::testing::Values("<b>x</b>", "Tom&Jerry", "<img src=\"/etc/a.png\">图"));

}  // namespace
