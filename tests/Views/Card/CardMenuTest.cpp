// The card menu: its entries for each kind of card and state of the model,
// what each entry does on the real app model, its QMenu rendering and where
// the chord's menu opens.
#include "Services/History/ClipboardHistoryStore.h"
#include "Views/Card/CardContextMenuPresenter.h"
#include "Views/Card/CardMenuTestSupport.h"
#include "Views/Style/SymbolIcon.h"

#include <QApplication>
#include <QTest>

namespace corvantile::test {
namespace {

// Fixture for the card menu tests; its helper builds the menu on the fixture's real app model and
// counts how often a card asks to be revealed.
class CardMenuTest : public CardMenuFixture {
protected:
    // CardMenuSpec::build is given the model and a callback. The tests show a semi-private card's
    // reveal entry runs that callback rather than the model's reveal. localRevealed plays the part
    // of the card's own reveal: when true, an image card also lists its copy-as-text and
    // paste-as-text entries.
    std::vector<CardMenuEntry> menuFor(const ClipboardItem& item, bool localRevealed = false) {
        return CardMenuSpec::build(item, *model, localRevealed, [this] { ++semiReveals; });
    }

    // Counts the callback runs passed in by menuFor; the password test resets it for each case, so
    // its counts are per case.
    int semiReveals = 0;
};

TEST_F(CardMenuTest, EntriesFollowTheCardTheGroupsAndTheSearch) {
    CorvantileAppModel& m = makeActionModel();
    const ClipboardItem text = storedItem("first", VisibilityType::public_);
    reload();
    // The text card must lead the unsearched list. That is why the expected list below marks the
    // move-to-front entry disabled.
    ASSERT_EQ(m.store().visibleItems().front().id, text.id);
    EXPECT_EQ(describe(menuFor(text)), (QStringList{"公开类型{全公开 ✓|半公开|不公开}", "—",
                                                    "移到最前 ⊘", "复制", "编辑", "删除"}));

    // While a search is active the same card gets an enabled move-to-front entry and a jump entry
    // between copy and edit.
    m.setSearchText("fir");
    EXPECT_EQ(describe(menuFor(text)),
              (QStringList{"公开类型{全公开 ✓|半公开|不公开}", "—", "移到最前", "复制",
                           "跳转到位置", "编辑", "删除"}));
    // After clearing the search, any asynchronous reads still pending are awaited, so later
    // seeding starts from a settled store.
    m.setSearchText(QString());
    waitForAsyncReads();

    // A hidden private image, second in the list, with a second group.
    const ClipboardGroup work = seedGroup("收藏", 1);
    const ClipboardItem image = storedImage(VisibilityType::private_);
    // A newer item is stored after the image, so the image is second in the list and its
    // move-to-front entry is enabled.
    storedItem("newest", VisibilityType::public_);
    // Groups are loaded before the reload so the move-to-group submenu can list the seeded group.
    m.store().loadGroups();
    reload();
    // A hidden private image starts with the reveal entry and a separator. Its move submenu lists
    // only the other group, and private is checked. It offers the title edit instead of the text
    // edit, and has no copy-as-text entries while hidden.
    const QStringList hidden{"临时查看",
                             "—",
                             "移动到分组{收藏}",
                             "公开类型{全公开|半公开|不公开 ✓}",
                             "—",
                             "移到最前",
                             "复制",
                             "修改标题",
                             "删除"};
    EXPECT_EQ(describe(menuFor(image)), hidden);

    // Both inserts go at index 5, ahead of move-to-front. The second insert pushes the first one
    // down, so the result reads: separator, copy-as-text, paste-as-text, move-to-front.
    QStringList revealed = hidden;
    revealed.insert(5, "粘贴为文字");
    revealed.insert(5, "复制为文字");
    EXPECT_EQ(describe(menuFor(image, true)), revealed) << "the card's own reveal";
    // The password is unlocked first, so the model's own reveal is expected to apply at once
    // rather than wait for a prompt. Either reveal must give the same list.
    setPassword(Password::unlocked);
    m.beginTempReveal(image.id);
    EXPECT_EQ(describe(menuFor(image)), revealed) << "the model's reveal";

    // A card of the other group lists only the temporary one.
    const ClipboardItem kept = storedItem("kept", VisibilityType::semiPrivate, work.id);
    const std::vector<CardMenuEntry> other = menuFor(kept);
    // Guards the index below. For a hidden card, entry 0 is the reveal, 1 the separator and 2 the
    // move submenu.
    ASSERT_GE(other.size(), 3u);
    const auto& move = std::get<CardMenuSubmenu>(other[2].value);
    ASSERT_EQ(move.entries.size(), 1u);
    // A card's own group is left out of the move submenu, so only the default group remains.
    EXPECT_EQ(std::get<CardMenuAction>(move.entries[0].value).title, "临时");
    EXPECT_NE(find(other, "移到最前"), nullptr);
    // This card is the newest stored, yet it is in a group other than the one shown, so it does
    // not lead the visible list and its entry stays enabled.
    EXPECT_TRUE(find(other, "移到最前")->enabled) << "not in the shown group";
}

TEST_F(CardMenuTest, EntriesCarryTheirSymbolsAndNothingIsDestructive) {
    makeActionModel();
    const ClipboardItem image = storedImage(VisibilityType::public_);
    storedItem("newest", VisibilityType::private_);
    // A search is set so the jump entry exists. The image is public, so its copy-as-text entries
    // are listed without a reveal.
    model->setSearchText("x");
    const QList<std::pair<QString, QString>> symbols = {
        {"复制为文字", "doc.text.viewfinder"},
        {"粘贴为文字", "doc.on.clipboard"},
        {"移到最前", "arrow.left.to.line"},
        {"复制", "doc.on.doc"},
        {"跳转到位置", "arrow.right.to.line"},
        {"修改标题", "pencil"},
        {"删除", "trash.fill"},
    };
    const std::vector<CardMenuEntry> entries = menuFor(image);
    for (const auto& [title, symbol] : symbols) {
        const CardMenuAction* action = find(entries, title);
        ASSERT_NE(action, nullptr) << title.toStdString();
        EXPECT_EQ(action->systemImage, symbol) << title.toStdString();
        // Each symbol name must also resolve to an icon the views can draw, not only match the
        // expected string.
        EXPECT_TRUE(SymbolIcon::exists(symbol)) << symbol.toStdString();
    }
    // An unstored private text is enough here, because building the menu only reads the item and
    // the model.
    const ClipboardItem hidden = textItem("p");
    ClipboardItem privateText = hidden;
    privateText.visibilityType = VisibilityType::private_;
    EXPECT_EQ(find(menuFor(privateText), "临时查看")->systemImage, "eye");
    EXPECT_EQ(find(menuFor(privateText), "编辑")->systemImage, "pencil");
    EXPECT_TRUE(SymbolIcon::exists("eye"));
    // The visibility choices are told apart by their check mark, so none of them carries a symbol.
    for (const char* title : {"全公开", "半公开", "不公开"})
        EXPECT_EQ(find(entries, title)->systemImage, std::nullopt);
}

TEST_F(CardMenuTest, RevealAndEditFollowThePasswordRules) {
    CorvantileAppModel& m = makeActionModel();
    const ClipboardItem semi = storedItem("semi", VisibilityType::semiPrivate);
    const ClipboardItem hidden = storedItem("hidden", VisibilityType::private_);
    const ClipboardItem open = storedItem("open", VisibilityType::public_);
    reload();

    // toast means the model shows the message asking for a privacy password to be set. revealed
    // means the id joins the model's reveal set. prompt means the card waits in the model as the
    // pending item for a password dialog.
    enum class Outcome { toast, revealed, prompt };
    struct Case {
        Password password;
        Outcome reveal;
        Outcome edit;
    };
    // One row per password state, giving what a private card's reveal and a protected card's edit
    // lead to.
    const Case cases[] = {
        {Password::none, Outcome::toast, Outcome::toast},
        {Password::locked, Outcome::prompt, Outcome::prompt},
        // Editing a protected card asks even while unlocked.
        {Password::unlocked, Outcome::revealed, Outcome::prompt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(test::describe(c.password));
        setPassword(c.password);
        // Clears reveals left by the previous case, so the revealed check only sees this case's
        // effect.
        m.setTempRevealItemIds({});
        semiReveals = 0;

        // A semi-private card is revealed by the caller without a prompt.
        choose(menuFor(semi), "临时查看");
        EXPECT_EQ(semiReveals, 1);
        EXPECT_EQ(m.pendingTempRevealItem(), std::nullopt);
        EXPECT_EQ(m.toastMessage(), std::nullopt);

        choose(menuFor(hidden), "临时查看");
        // The private card's reveal never reaches the callback, so the count stays at 1.
        EXPECT_EQ(semiReveals, 1);
        EXPECT_EQ(m.toastMessage() == "请先在设置中设置隐私密码", c.reveal == Outcome::toast);
        EXPECT_EQ(m.tempRevealItemIds().contains(hidden.id), c.reveal == Outcome::revealed);
        EXPECT_EQ(m.pendingTempRevealItem() == hidden, c.reveal == Outcome::prompt);
        // Clears the pending item and lets pending timers run, so state from the reveal step does
        // not carry into the edit checks.
        m.setPendingTempRevealItem(std::nullopt);
        settleTimers();

        // Semi-private and private cards follow the same edit rule. The editor itself is never
        // opened for them directly.
        for (const ClipboardItem& card : {semi, hidden}) {
            choose(menuFor(card), "编辑");
            EXPECT_EQ(m.toastMessage() == "请先在设置中设置隐私密码", c.edit == Outcome::toast);
            EXPECT_EQ(m.pendingPasswordEditItem() == card, c.edit == Outcome::prompt);
            EXPECT_EQ(m.pendingEditItem(), std::nullopt);
            m.setPendingPasswordEditItem(std::nullopt);
            settleTimers();
        }
        choose(menuFor(open), "编辑");
        EXPECT_EQ(m.pendingEditItem(), open) << "a public card opens the editor at once";
        // Closes the editor so the next case begins without a pending edit.
        m.cancelEditItem();
    }
}

TEST_F(CardMenuTest, CopyWritesWithoutPastingUnlessTheAccountOrThePasswordSaysNo) {
    CorvantileAppModel& m = makeActionModel();
    const ClipboardItem open = storedItem("open", VisibilityType::public_);
    const ClipboardItem hidden = storedItem("hidden", VisibilityType::private_);
    reload();
    // Locked: without the account block, a private card's copy would wait for the password.
    setPassword(Password::locked);

    // An account reason overrides everything: both cards only show it. Even the private card is
    // not left waiting for a password, and nothing is written.
    auth->setPasteDisabledReason("当前账号暂不可复制");
    for (const ClipboardItem& card : {open, hidden}) {
        choose(menuFor(card), "复制");
        EXPECT_EQ(m.toastMessage(), "当前账号暂不可复制");
        EXPECT_EQ(m.pendingPasswordPasteItem(), std::nullopt);
        settleTimers();
    }
    EXPECT_TRUE(log->isEmpty()) << "nothing written";

    auth->setPasteDisabledReason(QString());
    choose(menuFor(open), "复制");
    // The copy finishes asynchronously, so the write is checked only once the copy reports done.
    ASSERT_TRUE(copyFinished());
    EXPECT_EQ(*log, QStringList{"write " + open.id});
    EXPECT_EQ(m.toastMessage(), "已复制到剪贴板");
    settleTimers();
    // Empties the write log so the private card's checks below see only their own writes.
    log->clear();

    // The private card waits for the password, and then only copies.
    choose(menuFor(hidden), "复制");
    EXPECT_TRUE(log->isEmpty());
    EXPECT_EQ(m.pendingPasswordPasteItem(), hidden);
    // The pending action records that the copy, once the password is given, must not paste.
    EXPECT_EQ(m.pendingPasswordPasteAction(), PasswordProtectedAction::copyWithoutPaste);
    m.setPendingPasswordPasteItem(std::nullopt);

    setPassword(Password::none);
    choose(menuFor(hidden), "复制");
    EXPECT_EQ(m.toastMessage(), "请先在设置中设置隐私密码");
    EXPECT_TRUE(log->isEmpty());
    // No paste event was posted at any point in this test.
    EXPECT_EQ(poster->postedCount(), 0) << "the menu's copy never pastes";
}

TEST_F(CardMenuTest, MovesVisibilityDeleteAndJumpReachTheModelAndStore) {
    CorvantileAppModel& m = makeActionModel();
    const ClipboardGroup work = seedGroup("收藏", 1);
    const ClipboardItem older = storedItem("older", VisibilityType::public_);
    const ClipboardItem newer = storedItem("newer", VisibilityType::public_);
    m.store().loadGroups();
    reload();
    // The newer card leads, so moving the older one to the front is a visible change.
    ASSERT_EQ(m.store().visibleItems().front().id, newer.id);

    choose(menuFor(older), "移到最前");
    // Store updates land asynchronously, so the order is polled.
    EXPECT_TRUE(waitFor([&] { return m.store().visibleItems().front().id == older.id; }));

    // The group entry sits inside the move submenu; find searches submenus, so its title alone is
    // enough.
    choose(menuFor(older), "收藏");
    // The move waits for the card's fly-up animation on the test clock, so the clock is advanced
    // before the store is polled.
    clock.advance(1000);  // the card flies up first
    EXPECT_TRUE(waitFor([&] {
        const auto stored = persistence->real().fetchItem(older.id, userA);
        return stored && stored->groupId == work.id;
    }));

    // With the password unlocked, choosing the private entry is expected to be written through to
    // the stored item.
    setPassword(Password::unlocked);
    choose(menuFor(newer), "不公开");
    EXPECT_TRUE(waitFor([&] {
        const auto stored = persistence->real().fetchItem(newer.id, userA);
        return stored && stored->visibilityType == VisibilityType::private_;
    }));

    // The preference asks first.
    choose(menuFor(newer), "删除");
    // Deleting only records the id awaiting confirmation; clearing it leaves the item in place.
    EXPECT_EQ(m.pendingDeleteId(), newer.id);
    m.setPendingDeleteId(std::nullopt);

    // The item is fetched again so the jump sees its new group.
    const std::optional<ClipboardItem> moved = persistence->real().fetchItem(older.id, userA);
    ASSERT_TRUE(moved.has_value());
    m.setSearchText("old");
    choose(menuFor(*moved), "跳转到位置");
    EXPECT_EQ(m.searchText(), QString()) << "the jump ends the search";
    // The jump switches the shown group to the item's group, after which it no longer needs the
    // search.
    EXPECT_TRUE(waitFor([&] { return m.store().currentGroupId() == work.id; }));
}

// --- Rendering -----------------------------------------------------------------------

TEST_F(CardMenuTest, TheQMenuCarriesTheSameEntriesAndDisabledOnesCannotBeChosen) {
    // Builds a revealed private image's entries and checks that the QMenu made from them reads the
    // same, entry for entry.
    makeActionModel();
    seedGroup("收藏", 1);
    const ClipboardItem image = storedImage(VisibilityType::private_);
    model->store().loadGroups();
    reload();
    const std::vector<CardMenuEntry> entries = menuFor(image, true);
    std::unique_ptr<QMenu> menu(CardContextMenuPresenter::makeQMenu(entries));
    EXPECT_EQ(describe(*menu), describe(entries));
    for (QAction* action : menu->actions()) {
        // Plain actions must carry an icon and separators and submenus must not; the loop checks
        // both directions per action.
        const bool symbolled = !action->isSeparator() && !action->menu();
        EXPECT_EQ(!action->icon().isNull(), symbolled) << action->text().toStdString();
    }
    // Only the visibility choices are checkable, and carry no icon.
    QMenu* visibility = menu->actions()[3]->menu();
    ASSERT_NE(visibility, nullptr);
    EXPECT_TRUE(visibility->actions()[2]->isChecked());
    EXPECT_TRUE(visibility->actions()[2]->icon().isNull());

    // A disabled entry: neither trigger() nor the keyboard runs it.
    int runs = 0;
    // off and on share one handler, so the single counter tells which of the two actually ran.
    CardMenuAction off;
    off.title = "移到最前";
    off.enabled = false;
    off.handler = [&] { ++runs; };
    CardMenuAction on = off;
    on.title = "复制";
    on.enabled = true;
    std::unique_ptr<QMenu> small(CardContextMenuPresenter::makeQMenu(
        {CardMenuEntry{off}, CardMenuEntry{CardMenuSeparator{}}, CardMenuEntry{on}}));
    small->actions()[0]->trigger();
    EXPECT_EQ(runs, 0);
    // The menu is popped up and exposed so key presses reach it as they would for a user.
    small->popup(QPoint(10, 10));
    EXPECT_TRUE(QTest::qWaitForWindowExposed(small.get()));
    small->setActiveAction(small->actions()[0]);
    QTest::keyClick(small.get(), Qt::Key_Return);
    EXPECT_EQ(runs, 0);
    // Return on the disabled entry may have closed the menu, so it is reopened before the enabled
    // entry is tried.
    if (!small->isVisible()) small->popup(QPoint(10, 10));
    // Index 2, because the separator sits at index 1.
    small->setActiveAction(small->actions()[2]);
    QTest::keyClick(small.get(), Qt::Key_Return);
    EXPECT_EQ(runs, 1) << "the enabled one runs";
}

// The menu point is the centre of the card's recorded frame, clamped to 12 pixels inside the view
// on each side. For example, the frame at x −95 with width 200 has its centre at x 5, which is
// clamped to 12.
TEST_F(CardMenuTest, TheMenuPointIsTheCardCentreKeptTwelvePixelsInside) {
    makeActionModel();
    const ClipboardItem card = textItem("c");
    struct Case {
        const char* name;
        QSize view;
        std::optional<QRectF> frame;
        std::optional<QPoint> point;
    };
    // Right and bottom case: the centre (650, 350) clamps to (600−12, 300−12) = (588, 288). In a
    // view 20 wide the clamp range runs from 12 to 8, and the result is 12.
    const Case cases[] = {
        {"inside", {600, 300}, QRectF(100, 40, 200, 200), QPoint(200, 140)},
        {"centre 5 from the left edge", {600, 300}, QRectF(-95, 40, 200, 200), QPoint(12, 140)},
        {"past the right and bottom", {600, 300}, QRectF(550, 250, 200, 200), QPoint(588, 288)},
        {"a view narrower than 24", {20, 300}, QRectF(100, 40, 200, 200), QPoint(12, 140)},
        {"no frame", {600, 300}, std::nullopt, std::nullopt},
        {"an empty frame", {600, 300}, QRectF(100, 40, 0, 200), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QHash<QString, QRectF> frames;
        // Frames are keyed by item id on the model; with no entry, or a zero-width frame, there is
        // no point.
        if (c.frame) frames.insert(card.id, *c.frame);
        model->setCardMenuFrames(frames);
        QWidget view;
        view.resize(c.view);
        EXPECT_EQ(CardContextMenuPresenter::menuPoint(card, *model, view), c.point);
    }
}

TEST_F(CardMenuTest, TheChordOpensTheSelectedCardsMenuAndRevealsThroughTheModel) {
    CorvantileAppModel& m = makeActionModel();
    const ClipboardItem semi = storedItem("semi", VisibilityType::semiPrivate);
    reload();
    // keep gives the fixture ownership, so the view outlives this body until TearDown.
    auto& view = keep(std::make_unique<QWidget>());
    view.resize(600, 300);
    view.show();

    // The selected card has no recorded frame yet, so no menu opens.
    EXPECT_EQ(CardContextMenuPresenter::showSelectedCardMenu(m, &view), nullptr) << "no frame";
    m.setCardMenuFrames({{semi.id, QRectF(100, 40, 200, 200)}});
    // Index 5 is past the only card, so again no menu opens.
    m.setSelectedIndex(5);
    EXPECT_EQ(CardContextMenuPresenter::showSelectedCardMenu(m, &view), nullptr) << "no card";
    m.setSelectedIndex(0);
    QPointer<QMenu> menu = CardContextMenuPresenter::showSelectedCardMenu(m, &view);
    ASSERT_TRUE(menu);
    EXPECT_TRUE(menu->isVisible());
    EXPECT_EQ(describe(*menu).front(), "临时查看");
    // Opened through the model, the semi-private card's reveal goes to the model's reveal set.
    menu->actions().front()->trigger();
    EXPECT_TRUE(m.tempRevealItemIds().contains(semi.id));
    menu->close();
    drainEvents();
    // Closing only schedules the menu's deletion; posting deferred deletes lets the QPointer
    // observe it.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(menu.isNull()) << "a closed menu deletes itself";
}

TEST_F(CardMenuTest, TheCardsMenuUsesTheCardsOwnReveal) {
    CorvantileAppModel& m = makeActionModel();
    const ClipboardItem image = storedImage(VisibilityType::semiPrivate);
    reload();
    auto& host = keep(std::make_unique<QWidget>());
    // The presenter is given a request carrying the card's own reveal state and callback, as a
    // card would send on right click.
    CardContextMenuPresenter presenter(m, &host);
    int ownReveals = 0;
    CardMenuPresenting::Request request;
    request.item = image;
    // Marked as already revealed by the card, so the menu lists the content entries such as
    // copy-as-text.
    request.isTemporarilyRevealed = true;
    request.revealTemporarily = [&] { ++ownReveals; };
    request.globalPosition = QPoint(40, 50);
    presenter.presentCardMenu(request);
    QMenu* menu = presenter.lastMenu();
    ASSERT_NE(menu, nullptr);
    EXPECT_TRUE(menu->isVisible());
    EXPECT_TRUE(describe(*menu).contains("复制为文字")) << "the card shows its content";
    // The first entry is the reveal; it calls the request's callback and leaves the model's reveal
    // set untouched.
    menu->actions().front()->trigger();
    EXPECT_EQ(ownReveals, 1);
    EXPECT_FALSE(m.tempRevealItemIds().contains(image.id));
    menu->close();
}

}  // namespace
}  // namespace corvantile::test
