// The card menus and the panel's confirmations and password prompts on a
// real X server: the chord's menu at the selected card's centre, a card's
// right click at the pointer, and screenshots of both menus and of every
// overlay with the desktop's CJK fonts.
#include "Views/Card/CardContextMenuPresenter.h"
#include "Views/Card/CardMenuTestSupport.h"
#include "Views/Card/ClipboardHistoryCardView.h"
#include "Views/Overlays/PasswordOverlay.h"
#include "Views/Panel/PanelContentView.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QTest>

namespace corvantile::test {
namespace {

class CardMenuOverlaysX11Test : public CardMenuFixture {
protected:
    // Builds the panel with the test clock, a trusted process and GPU rendering on. It then waits
    // for the window to be exposed and drains events, so card frames are laid out before a test
    // reads them.
    PanelContentView& showRoot(QSize size = {1200, 360}) {
        PanelViewEnvironment env;
        env.clock = clock;
        env.isProcessTrusted = [] { return true; };
        env.gpuRenderingEnabled = [] { return true; };
        auto& root =
            keep(std::make_unique<PanelContentView>(*model, nullptr, nullptr, nullptr, env));
        root.resize(size);
        root.move(0, 0);
        root.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&root));
        drainEvents();
        return root;
    }

    // Screenshots come only after drained events, so pending repaints land in the image. An empty
    // path fails the check and names the shot.
    void shoot(QWidget& widget, const QString& name) {
        drainEvents();
        const QString path = saveScreenshot(widget, name);
        EXPECT_FALSE(path.isEmpty()) << name.toStdString();
    }

    // Accepts a null menu, so a failed lookup earlier does not crash the cleanup.
    static void closeMenu(QMenu* menu) {
        if (menu) menu->close();
        drainEvents();
    }
};

TEST_F(CardMenuOverlaysX11Test, TheChordsMenuOpensAtTheSelectedCardsCentre) {
    CorvantileAppModel& m = makeActionModel();
    seedGroup("收藏", 1);
    for (int i = 0; i < 3; ++i) storedItem(QString("card %1").arg(i), VisibilityType::public_);
    storedImage(VisibilityType::private_);
    m.store().loadGroups();
    reload();
    PanelContentView& root = showRoot();
    // Index 1 is one of the public text cards, because index 0 holds the image stored last, as
    // checked below.
    m.setSelectedIndex(1);
    const ClipboardItem selected = *m.selectedItem();
    // The chord's menu is placed from the model's recorded card frames, so the selected card must
    // already have one.
    ASSERT_TRUE(m.cardMenuFrames().contains(selected.id));
    const QPoint centre = m.cardMenuFrames().value(selected.id).center().toPoint();

    QMenu* menu = CardContextMenuPresenter::showSelectedCardMenu(m, &root);
    ASSERT_NE(menu, nullptr);
    EXPECT_TRUE(QTest::qWaitForWindowExposed(menu));
    // The menu's top-left corner should sit exactly at the card's centre in global coordinates,
    // not at the pointer.
    EXPECT_EQ(menu->geometry().topLeft(), root.mapToGlobal(centre));
    shoot(*menu, "card-menu-chord-public-text");
    closeMenu(menu);

    // A hidden private image's menu, from the card's own right click.
    m.setSelectedIndex(0);
    const ClipboardItem image = *m.selectedItem();
    ASSERT_EQ(image.contentType, ContentType::image);
    ClipboardHistoryCardView* card = nullptr;
    for (auto* candidate : root.findChildren<ClipboardHistoryCardView*>())
        if (candidate->isVisible() && candidate->item().id == image.id) card = candidate;
    ASSERT_NE(card, nullptr);
    const QPoint inside(card->width() / 2, card->height() / 2);
    // A synthetic mouse context-menu event at the card's centre, with both local and global
    // positions, stands in for a real right click.
    QContextMenuEvent event(QContextMenuEvent::Mouse, inside, card->mapToGlobal(inside));
    QApplication::sendEvent(card, &event);
    // The right-click path returns no menu, so the open popup is taken from the application
    // instead.
    auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(popup, nullptr);
    EXPECT_TRUE(QTest::qWaitForWindowExposed(popup));
    // For a right click, the menu opens at the pointer's global position.
    EXPECT_EQ(popup->geometry().topLeft(), card->mapToGlobal(inside));
    EXPECT_EQ(describe(*popup).front(), "临时查看");
    shoot(*popup, "card-menu-right-click-private-image");
    closeMenu(popup);
}

TEST_F(CardMenuOverlaysX11Test, ScreenshotsOfEveryOverlay) {
    CorvantileAppModel& m = makeActionModel();
    for (int i = 0; i < 6; ++i) storedItem(QString("card %1").arg(i), VisibilityType::public_);
    const ClipboardItem hidden = storedItem("hidden", VisibilityType::private_);
    reload();
    // With the password locked, the prompts below can appear.
    setPassword(Password::locked);
    PanelContentView& root = showRoot();

    // Each overlay is turned on for one shot and off again, so no screenshot shows two overlays.
    m.setPendingDeleteId(hidden.id);
    shoot(root, "overlay-delete-confirm");
    m.setPendingDeleteId(std::nullopt);

    m.setPendingClearTemporary(true);
    shoot(root, "overlay-clear-temporary-confirm");
    m.setIsClearingTemporary(true);
    shoot(root, "overlay-clear-temporary-progress");
    m.setIsClearingTemporary(false);
    m.setPendingClearTemporary(false);

    // Each entry pairs a shot name with a setter that raises or clears one password prompt, all on
    // the same private item.
    const std::pair<const char*, std::function<void(bool)>> prompts[] = {
        {"clear", [&](bool on) { m.setPendingClearTemporaryNeedsPassword(on); }},
        {"reveal",
         [&](bool on) { m.setPendingTempRevealItem(on ? std::optional(hidden) : std::nullopt); }},
        {"paste",
         [&](bool on) {
             m.setPendingPasswordPasteItem(on ? std::optional(hidden) : std::nullopt);
         }},
        {"delete",
         [&](bool on) {
             m.setPendingPasswordDeleteItem(on ? std::optional(hidden) : std::nullopt);
         }},
        {"edit",
         [&](bool on) { m.setPendingPasswordEditItem(on ? std::optional(hidden) : std::nullopt); }},
        {"visibility",
         [&](bool on) {
             m.setPendingPasswordVisibilityItem(on ? std::optional(hidden) : std::nullopt);
         }},
    };
    for (const auto& [name, set] : prompts) {
        set(true);
        // Advancing the test clock past the overlay's focus delay lets the field take focus before
        // the shot.
        clock.advance(PasswordOverlay::focusDelayMs);
        shoot(root, QString("overlay-password-%1").arg(name));
        set(false);
    }
    // The delete prompt after a wrong password.
    m.setPendingPasswordDeleteItem(hidden);
    // Takes the delete prompt's own overlay, so the test can type into it and confirm it directly.
    PasswordOverlay& prompt =
        *root.historyMenuView().passwordOverlay(PanelOverlayRow::deletePassword);
    prompt.passwordField().setText("wrong");
    prompt.attemptConfirm();
    // The password check runs asynchronously, so the test waits up to ten seconds of real time for
    // it to end.
    ASSERT_TRUE(waitFor([&] { return !prompt.isChecking(); }, 10'000));
    clock.advance(240);
    shoot(root, "overlay-password-delete-wrong");
    m.setPendingPasswordDeleteItem(std::nullopt);
    // Once every prompt is cleared, none should still count as an active input.
    EXPECT_EQ(m.activeInputCount(), 0);
}

}  // namespace
}  // namespace corvantile::test
