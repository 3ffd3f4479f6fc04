// The header's sync button over a fake scheduler (its states, turn, clicks
// and toasts, on a manual clock) and its menu button (the popup, its rows
// and their actions), in the real header over a real store.
#include "Account/Auth/AuthService.h"
#include "Account/Auth/AuthTestSupport.h"
#include "Views/Header/HeaderMenuButton.h"
#include "Views/Header/HeaderSyncButton.h"
#include "Views/Header/HeaderTestSupport.h"
#include "Views/Header/HistoryPopoverHeaderView.h"
#include "Views/Header/MenuButton.h"
#include "Views/Header/TabPopover.h"
#include "Views/Panel/HistoryMenuView.h"
#include "Views/Panel/PanelContentView.h"
#include "Views/Style/Color.h"
#include "support/FakeSyncScheduler.h"
#include "support/StubPersistence.h"

#include <QEnterEvent>
#include <QScopeGuard>

#include <gtest/gtest.h>

using namespace corvantile;
using namespace corvantile::test;

namespace {

using Outcome = SyncScheduling::SyncOutcome;

// Each test here gets a header over a model with the one group "工作", and a FakeSyncScheduler that
// runs on the fixture's manual clock. Advancing `clock` therefore moves the scheduler's outcome
// reset, the button's turn and the toast lifetimes together.
class HeaderButtonsTest : public HeaderFixture {
protected:
    // The model must exist before the header, because the header is built over `*model`; the
    // 1200×32 size gives the header row room for both buttons.
    HistoryPopoverHeaderView& showHeader() {
        modelWithGroups({QStringLiteral("工作")});
        return show(std::make_unique<HistoryPopoverHeaderView>(*model, clock), QSize(1200, 32));
    }

    // The header hands out its sync button as a plain widget, and the cast recovers the
    // HeaderSyncButton API the tests read.
    HeaderSyncButton& syncButton(HistoryPopoverHeaderView& header) {
        return *qobject_cast<HeaderSyncButton*>(header.syncButton());
    }

    // The scheduler is attached only after the header is shown, and the event queue is drained so
    // the header has taken it up before the button is returned.
    HeaderSyncButton& showSyncButton() {
        HistoryPopoverHeaderView& header = showHeader();
        model->setSyncScheduler(scheduler);
        drainEvents();
        return syncButton(header);
    }

    // Sends enter or leave straight to the widget rather than moving the real pointer, so the
    // hover state does not depend on where the pointer happens to rest. The enter event is placed
    // at local point (5, 5), inside the 28×28 button.
    static void hover(QWidget& widget, bool inside) {
        if (inside) {
            QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), widget.mapToGlobal(QPointF(5, 5)));
            QApplication::sendEvent(&widget, &enter);
        } else {
            QEvent leave(QEvent::Leave);
            QApplication::sendEvent(&widget, &leave);
        }
    }

    // A state of the sync button is seen through three things at once: the symbol name, its colour
    // and the tooltip. expectLook compares all three, so a state that changes only its tip still
    // fails.
    struct Look {
        QString symbol;
        QColor color;
        QString tip;
    };
    static void expectLook(const HeaderSyncButton& button, const Look& look) {
        EXPECT_EQ(button.symbol(), look.symbol);
        EXPECT_EQ(button.symbolColor(), look.color);
        EXPECT_EQ(button.toolTip(), look.tip);
    }

    // Busy and idle share one symbol and differ only in colour and tip.
    const Look busy{"arrow.triangle.2.circlepath", Color::secondaryLabel(), "正在同步…"};
    const Look idle{"arrow.triangle.2.circlepath", Color::label(), "立即同步"};

    // Built on the same clock as the header, so `clock.advance` drives the scheduler's outcome
    // reset as well.
    std::shared_ptr<FakeSyncScheduler> scheduler = std::make_shared<FakeSyncScheduler>(clock);
};

// --- Sync button -----------------------------------------------------------------------

TEST(HeaderSyncButtonToasts, EachOutcomeHasItsToastAndDuration) {
    // toastFor maps each outcome to its toast text and lifetime in seconds. A failure carrying a
    // message shows as "同步失败: " followed by that message, with the same 5 s as a bare failure.
    const struct {
        Outcome outcome;
        QString text;
        double seconds;
    } cases[] = {
        {Outcome::success(), "同步完成", 1},
        {Outcome::syncing(), "同步正在进行中", 2},
        {Outcome::cooldown(), "刚刚同步过，请稍后再试", 2},
        {Outcome::failure(), "同步失败，稍后自动重试", 5},
        {Outcome::failure(QStringLiteral("未登录，无法同步")), "同步失败: 未登录，无法同步", 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        // toastFor returns a pair-like value whose first member is the text and whose second is
        // the seconds.
        const auto [text, seconds] = HeaderSyncButton::toastFor(c.outcome);
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(seconds, c.seconds);
    }
}

// With no scheduler the sync button is hidden and the menu button keeps its place. When the sync
// button shows, it sits 9 px plus its own 28 px to the left of the menu button: a menu button at x
// = 1160 puts it at 1123.
TEST_F(HeaderButtonsTest, TheSyncButtonAppearsWithASchedulerAndTheRowClosesUpWithout) {
    HistoryPopoverHeaderView& header = showHeader();
    HeaderSyncButton& button = syncButton(header);
    EXPECT_FALSE(button.isVisible());
    const int menuWithout = header.menuButton()->x();

    model->setSyncScheduler(scheduler);
    drainEvents();
    EXPECT_TRUE(button.isVisible());
    EXPECT_EQ(button.size(), QSize(28, 28));
    EXPECT_EQ(button.cursor().shape(), Qt::PointingHandCursor);
    EXPECT_EQ(header.menuButton()->x(), menuWithout);
    EXPECT_EQ(button.x(), menuWithout - 9 - 28) << "the sync button stands before the menu";
    expectLook(button, idle);

    // Taking the scheduler away hides the button again.
    model->setSyncScheduler(nullptr);
    drainEvents();
    EXPECT_FALSE(button.isVisible());
}

// The keyring lost the signed-in session (another keyring daemon answers in
// place of the one holding it) and cannot take it back: the program goes on
// with the session it holds, but a restart would lose it, and only the user
// can mend the keyring. The header says so whenever it has nothing newer to
// show, with what to do, until the keyring takes the session again.
TEST_F(HeaderButtonsTest, AKeyringThatLostTheSessionIsShownWhenIdleWithWhatToDo) {
    // A sign-in is made ready for the bootstrap: the server gains an account, and its signed-in
    // credentials for "DEVICE-1" are stored in a keychain over a GatedSecretStore that the test
    // can switch to "replaced".
    FakeServer server(clock);
    GatedSecretStore secrets;
    KeychainStore keychain(kService, secrets);
    const auto client = server.makeClient(keychain, clock);
    keychain.saveCredentials(server.signedInCredentials(
        server.contract().addAccount(QStringLiteral("a@example.com"), kPassword), "DEVICE-1"));
    modelWithGroups({QStringLiteral("工作")});
    auto auth = std::make_shared<AuthService>(
        *client, keychain, std::make_shared<StubPersistence>(), *defaults, clock);
    // The bootstrap must have signed in before the model gets the service, or there is no session
    // for the keyring to lose.
    awaitTask(auth->bootstrap());
    ASSERT_TRUE(auth->state().isLoggedIn());
    model->setAuthService(auth);
    // The service goes with the test's keyring and server, whatever happens.
    const auto release = qScopeGuard([&] {
        model->setSyncScheduler(nullptr);
        model->setAuthService(nullptr);
        auth.reset();
    });
    HistoryPopoverHeaderView& header =
        show(std::make_unique<HistoryPopoverHeaderView>(*model, clock), QSize(1200, 32));
    model->setSyncScheduler(scheduler);
    drainEvents();
    HeaderSyncButton& button = syncButton(header);
    expectLook(button, idle);

    // From now on the store answers as a replaced keyring. The next read of the credentials is
    // what brings the warning, and waitFor polls because it is not assumed to appear at once.
    secrets.setReplaced(true);
    ASSERT_TRUE(keychain.loadCredentials());  // a request's read
    ASSERT_TRUE(waitFor([&] { return button.showsKeyringWarning(); }));
    const Look warning{"exclamationmark.triangle", Color::systemOrange(),
                       "登录凭证未能保存到系统密钥环\n同步照常进行，但退出程序后需要重新登录。"
                       "请解锁或恢复系统密钥环，本程序会自动重新保存。"};
    expectLook(button, warning);
    saveScreenshot(header, "header-sync-keyring-warning");

    // A click still syncs; what the sync says shows first, then the warning again.
    scheduler->onManualRefresh = [this] { scheduler->setSyncing(true); };
    button.click();
    expectLook(button, busy);
    scheduler->setSyncing(false);
    scheduler->publish(Outcome::success());
    // First the click's own turn ends and the outcome's checkmark shows; then the scheduler clears
    // its outcome, and the button falls back to the warning rather than to idle.
    clock.advance(HeaderSyncButton::manualSpinMs);
    EXPECT_EQ(button.symbol(), "checkmark");
    clock.advance(FakeSyncScheduler::outcomeResetMs);
    expectLook(button, warning);

    // The keyring takes the session again at the next read.
    secrets.setReplaced(false);
    // Another read with the store no longer replaced clears the warning, and the idle look
    // returns.
    ASSERT_TRUE(keychain.loadCredentials());
    ASSERT_TRUE(waitFor([&] { return !button.showsKeyringWarning(); }));
    expectLook(button, idle);
}

// While the scheduler syncs, a click neither asks for a refresh nor starts the button's own turn.
TEST_F(HeaderButtonsTest, AClickWhileSyncingCallsNothing) {
    HeaderSyncButton& button = showSyncButton();
    scheduler->setSyncing(true);
    expectLook(button, busy);
    button.click();
    EXPECT_EQ(scheduler->manualRefreshes, 0);
    EXPECT_FALSE(button.manuallySpinning());

    // Nor while a click's own turn lasts.
    scheduler->setSyncing(false);
    // The first click starts a turn that lasts a second, and the second click falls inside it, so
    // only one refresh is counted.
    button.click();
    button.click();
    EXPECT_EQ(scheduler->manualRefreshes, 1);
}

// The failure is published inside the click's own refresh call. Its toast shows at once, but the
// button keeps turning for the click's full second. The warning tip is the generic failure text,
// not the message.
TEST_F(HeaderButtonsTest, SignedOutTurnsASecondThenWarnsUntilTheResetWithAFiveSecondToast) {
    HeaderSyncButton& button = showSyncButton();
    scheduler->onManualRefresh = [this] {
        scheduler->publish(Outcome::failure(QStringLiteral("未登录，无法同步")));
    };
    button.click();
    EXPECT_EQ(scheduler->manualRefreshes, 1);
    EXPECT_TRUE(button.isBusy());
    expectLook(button, busy);
    EXPECT_EQ(model->toastMessage(), QStringLiteral("同步失败: 未登录，无法同步"));

    // 999 ms after the click the turn still runs; at 1000 ms it stops.
    clock.advance(999);
    EXPECT_TRUE(button.isBusy());
    clock.advance(1);
    EXPECT_FALSE(button.isBusy());
    expectLook(button,
               {"exclamationmark.triangle", Color::systemOrange(), "同步失败，稍后自动重试"});

    clock.advance(1000);  // the scheduler clears its outcome 2 s after publishing
    expectLook(button, idle);
    EXPECT_EQ(model->toastMessage(), QStringLiteral("同步失败: 未登录，无法同步"));
    // The scheduler's reset came at 2000 ms. The toast was raised at 0 and lasts 5 s, so at 4999
    // ms it is still there and at 5000 ms it is gone.
    clock.advance(2999);
    EXPECT_TRUE(model->toastMessage().has_value());
    clock.advance(1);
    EXPECT_FALSE(model->toastMessage().has_value());
}

// The scheduler keeps syncing past the click's one-second turn, so the button stays busy for the
// whole 3 s. After publishing at 3000 ms, the success toast goes at 4000 ms, and the checkmark
// stays until the scheduler clears at 5000 ms.
TEST_F(HeaderButtonsTest, AThreeSecondSyncTurnsThroughoutThenShowsTheCheckForTwoSeconds) {
    HeaderSyncButton& button = showSyncButton();
    scheduler->onManualRefresh = [this] { scheduler->setSyncing(true); };
    button.click();
    clock.advance(1500);
    EXPECT_TRUE(button.isBusy()) << "the scheduler still syncs after the click's second";
    expectLook(button, busy);
    clock.advance(1500);
    scheduler->setSyncing(false);
    scheduler->publish(Outcome::success());
    expectLook(button, {"checkmark", Color::systemGreen(), "同步完成"});
    EXPECT_EQ(model->toastMessage(), QStringLiteral("同步完成"));
    clock.advance(1000);
    EXPECT_FALSE(model->toastMessage().has_value()) << "the success toast lasts 1 s";
    EXPECT_EQ(button.symbol(), "checkmark");
    clock.advance(1000);
    expectLook(button, idle);

    // Outcomes published by other triggers show too: busy elsewhere, throttled.
    scheduler->publish(Outcome::syncing());
    // A "syncing" outcome, published without setSyncing, keeps the busy colour but carries its own
    // tip; cooldown shows a clock symbol instead.
    expectLook(button, {"arrow.triangle.2.circlepath", Color::secondaryLabel(), "同步正在进行中"});
    scheduler->publish(Outcome::cooldown());
    expectLook(button, {"clock", Color::secondaryLabel(), "刚刚同步过，请稍后再试"});
}

// A toast comes only when the published outcome changes. Another message is put up for 10 s, so a
// second toast for the same cooldown would be seen replacing it.
TEST_F(HeaderButtonsTest, TheSameOutcomeTwiceGivesOneToastAndTheIconHidesItWhileBusy) {
    HeaderSyncButton& button = showSyncButton();
    scheduler->publish(Outcome::cooldown());
    EXPECT_EQ(model->toastMessage(), QStringLiteral("刚刚同步过，请稍后再试"));
    model->showToast(QStringLiteral("别的消息"), 10);
    scheduler->publish(Outcome::cooldown());
    EXPECT_EQ(model->toastMessage(), QStringLiteral("别的消息")) << "no second toast";

    // A failure with and without a message differ: each raises its toast,
    // also while busy, while the icon keeps turning.
    scheduler->setSyncing(true);
    scheduler->publish(Outcome::failure());
    EXPECT_EQ(model->toastMessage(), QStringLiteral("同步失败，稍后自动重试"));
    expectLook(button, busy);
    scheduler->publish(Outcome::failure(QStringLiteral("网络错误")));
    EXPECT_EQ(model->toastMessage(), QStringLiteral("同步失败: 网络错误"));
    // Cleared and published again: a change each time.
    clock.advance(2000);
    scheduler->publish(Outcome::failure(QStringLiteral("网络错误")));
    EXPECT_EQ(model->toastMessage(), QStringLiteral("同步失败: 网络错误"));
}

// The angle checks assume the turn starts on a whole second of the clock. The angle is 360° per
// 1000 ms, so 250 ms gives 90° and 750 ms gives 270°. The repaint timer runs only during the turn.
TEST_F(HeaderButtonsTest, TurnsOnceASecondWithATimerOnlyWhileBusyAndFillsOnHoverWhenIdle) {
    HeaderSyncButton& button = showSyncButton();
    ASSERT_EQ(clock.nowMs() % 1000, 0);
    EXPECT_FALSE(button.isRepaintTimerActive());
    EXPECT_EQ(button.angle(), 0);
    hover(button, true);
    EXPECT_TRUE(button.isHoverFillShown());
    const QImage idleHover = renderOnTransparency(button);
    // Point (2, 14) lies in the left edge of the 28×28 button, where only the hover fill paints.
    EXPECT_GT(pixelAt(idleHover, {2, 14}).alpha(), 0) << "the 8 % fill";

    // Once busy, the hover fill is withheld even though the pointer is still inside.
    button.click();
    EXPECT_TRUE(button.isRepaintTimerActive());
    EXPECT_FALSE(button.isHoverFillShown());
    EXPECT_EQ(pixelAt(renderOnTransparency(button), {2, 14}).alpha(), 0);
    clock.advance(250);
    EXPECT_DOUBLE_EQ(button.angle(), 90);
    clock.advance(500);
    EXPECT_DOUBLE_EQ(button.angle(), 270);
    // At 1000 ms the turn ends: the angle resets to 0, the timer stops, and the fill returns
    // because the pointer never left.
    clock.advance(250);
    EXPECT_FALSE(button.isBusy());
    EXPECT_EQ(button.angle(), 0);
    EXPECT_FALSE(button.isRepaintTimerActive());
    EXPECT_TRUE(button.isHoverFillShown());
    hover(button, false);
    EXPECT_FALSE(button.isHoverFillShown());
}

// --- Menu button -----------------------------------------------------------------------

class HeaderMenuButtonTest : public HeaderButtonsTest {
protected:
    HeaderMenuButton& menuButton(HistoryPopoverHeaderView& header) {
        return *qobject_cast<HeaderMenuButton*>(header.menuButton());
    }

    // Counts visible TabPopover windows across the whole application, so a popup left open by any
    // path is caught, not only the button's own.
    static int openPopups() {
        int open = 0;
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (qobject_cast<TabPopover*>(widget) && widget->isVisible()) ++open;
        return open;
    }

    // Looks a row up by its label, and throws if none matches.
    MenuButton& row(HeaderMenuButton& button, const QString& label) {
        for (MenuButton* r : button.rows())
            if (r->label() == label) return *r;
        throw std::runtime_error("no such row");
    }
};

// Checks the button's look, then that a click opens a popup below it. The popup holds three rows
// in a fixed order, each with its icon.
TEST_F(HeaderMenuButtonTest, AClickOpensTheMenuAndAClickOnTheOpenButtonLeavesOneMenu) {
    HeaderMenuButton& button = menuButton(showHeader());
    EXPECT_EQ(button.size(), QSize(28, 28));
    EXPECT_EQ(button.toolTip(), QStringLiteral("更多操作"));
    EXPECT_EQ(button.cursor().shape(), Qt::PointingHandCursor);
    EXPECT_FALSE(button.showMenu());

    QTest::mouseClick(&button, Qt::LeftButton);
    drainEvents();
    ASSERT_TRUE(button.showMenu());
    ASSERT_NE(button.popover(), nullptr);
    EXPECT_TRUE(button.popover()->isVisible());
    EXPECT_EQ(button.popover()->content()->width(), 160);
    EXPECT_GT(button.popover()->y(), button.mapToGlobal(QPoint(0, 0)).y()) << "below the button";
    QStringList labels, icons;
    for (MenuButton* r : button.rows()) {
        labels << r->label();
        icons << r->icon();
    }
    EXPECT_EQ(labels, (QStringList{"新增文本", "设置", "关闭软件"}));
    EXPECT_EQ(icons, (QStringList{"plus.square", "gearshape", "power"}));

    // The popup takes the outside click and Qt hands it on to the button.
    QTest::mouseClick(&button, Qt::LeftButton);
    drainEvents();
    EXPECT_TRUE(button.showMenu());
    EXPECT_EQ(openPopups(), 1);
}

// A row whose model request is unset only closes the menu. Once the requests are set, each handler
// records whether any menu or popup is still open at call time; "0" for both shows the menu closes
// before the request runs.
TEST_F(HeaderMenuButtonTest, EachRowClosesTheMenuFirstAndCallsOnlyWhatIsSet) {
    HeaderMenuButton& button = menuButton(showHeader());
    // Not set: the entry only closes the menu.
    for (const QString& label : {QStringLiteral("设置"), QStringLiteral("关闭软件")}) {
        SCOPED_TRACE(label.toStdString());
        button.click();
        ASSERT_TRUE(button.showMenu());
        row(button, label).click();
        drainEvents();
        EXPECT_FALSE(button.showMenu());
        EXPECT_EQ(openPopups(), 0);
    }
    QStringList calls;
    model->requestOpenSettings = [&] {
        calls << QStringLiteral("settings, menu open: %1").arg(button.showMenu() || openPopups());
    };
    model->requestQuitApp = [&] {
        calls << QStringLiteral("quit, menu open: %1").arg(button.showMenu() || openPopups());
    };
    for (const QString& label : {QStringLiteral("设置"), QStringLiteral("关闭软件")}) {
        button.click();
        row(button, label).click();
        drainEvents();
    }
    EXPECT_EQ(calls, (QStringList{"settings, menu open: 0", "quit, menu open: 0"}));
}

// Hover follows the pointer over real mouse moves inside the exposed popup.
TEST_F(HeaderMenuButtonTest, TheHoverMovesFromRowToRowAndNeverOntoADivider) {
    HeaderMenuButton& button = menuButton(showHeader());
    button.click();
    TabPopover* popover = button.popover();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(popover));
    const QList<MenuButton*> rows = button.rows();
    ASSERT_EQ(rows.size(), 3);
    auto hovered = [&] {
        QStringList names;
        for (MenuButton* r : rows)
            if (r->isHovering()) names << r->label();
        return names;
    };
    auto moveTo = [&](QPoint inPopover) {
        QTest::mouseMove(popover, inPopover);
        drainEvents();
    };
    const QPoint first = rows[0]->mapTo(popover, rows[0]->rect().center());
    const QPoint second = rows[1]->mapTo(popover, rows[1]->rect().center());
    // The divider between the first two rows.
    const QPoint divider(first.x(), rows[0]->mapTo(popover, QPoint(0, rows[0]->height())).y());
    // From a known place: the pointer may rest on a row from an earlier test.
    moveTo(divider);
    moveTo(first);
    EXPECT_EQ(hovered(), QStringList{"新增文本"});
    // A lit row paints the accent colour at (3, 3); once the pointer moves on, the same pixel is
    // transparent again.
    const QImage lit = renderOnTransparency(*rows[0]);
    EXPECT_EQ(pixelAt(lit, {3, 3}), Color::systemAccent());
    moveTo(divider);
    EXPECT_TRUE(hovered().isEmpty());
    moveTo(second);
    EXPECT_EQ(hovered(), QStringList{"设置"});
    EXPECT_EQ(pixelAt(renderOnTransparency(*rows[0]), {3, 3}).alpha(), 0);
}

// The header is reached inside a full PanelContentView so that "新增文本" runs its real path to the
// editor.
TEST_F(HeaderMenuButtonTest, NewTextClosesThePopupBeforeTheEditorOpens) {
    modelWithGroups({QStringLiteral("工作")});
    auto panel =
        std::make_unique<PanelContentView>(*model, nullptr, nullptr, nullptr, viewEnvironment());
    PanelContentView& shown = show(std::move(panel), QSize(1200, 360));
    auto* header = qobject_cast<HistoryPopoverHeaderView*>(shown.historyMenuView().headerView());
    ASSERT_NE(header, nullptr);
    HeaderMenuButton& button = menuButton(*header);
    std::optional<int> popupsAtOpen;
    // The count of open popups plus the menu flag is taken at the moment the editor is requested.
    // It must be 0, and the optional proves the request ran at all.
    model->requestOpenEditor = [&] { popupsAtOpen = openPopups() + (button.showMenu() ? 1 : 0); };
    button.click();
    row(button, QStringLiteral("新增文本")).click();
    drainEvents();
    EXPECT_TRUE(model->showNewTextPanel());
    ASSERT_TRUE(popupsAtOpen);
    EXPECT_EQ(*popupsAtOpen, 0);
}

}  // namespace
