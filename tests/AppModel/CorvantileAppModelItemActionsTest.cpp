// The app model's guarded actions over a real store: delete, visibility,
// emptying the temporary group, the short reveal, the editor and new text
// cards.
#include "AppModel/AppModelActionsFixture.h"
#include "AppModel/ProtectedItemRules.h"
#include "AppModel/SearchDebounce.h"
#include "Models/DeviceInfo.h"

#include <vector>

using namespace corvantile;
using namespace corvantile::test;

namespace {

// Adds two helpers to the shared action fixture. The tests below use them between steps: one reads
// what the store actually holds for a card, the other clears any delete overlay left from a
// previous round.
class CorvantileAppModelItemActionsTest : public AppModelActionsFixture {
protected:
    // Reads straight from the real store for userA rather than from the model's list, so the
    // result shows what was persisted. A card that fetchItem cannot find gives nullopt.
    std::optional<VisibilityType> storedVisibility(const QString& id) {
        const std::optional<ClipboardItem> stored = persistence->real().fetchItem(id, userA);
        if (!stored) return std::nullopt;
        return stored->visibilityType;
    }

    // Resets both pending-delete states so that each matrix round starts with no overlay left
    // open. settleTimers runs last, so timers started by the resets have finished before the next
    // action.
    void clearPending() {
        model->setPendingDeleteId(std::nullopt);
        model->setPendingPasswordDeleteItem(std::nullopt);
        settleTimers();
    }
};

// --- Delete ------------------------------------------------------------------------------

// The card menu or the Delete key (a card in the list), and the confirmation
// of a card that is no longer in it, for every visibility, password state and
// confirmation preference.
TEST_F(CorvantileAppModelItemActionsTest, TheDeleteMatrixAlsoForCardsOutsideTheList) {
    // The expected result for one pair of password state and visibility. The confirmation
    // preference only adds an overlay step in front of it.
    enum class Outcome { refused, asksPassword, deleted };
    CorvantileAppModel& m = makeActionModel();
    // This group is not the one on screen, so cards stored in it are never in the loaded list and
    // the model has to look them up.
    const ClipboardGroup elsewhere = seedGroup("不在屏幕上", 1);
    m.store().loadGroups();
    int n = 0;
    // Three password states times three visibilities times two confirm settings give 18 listed
    // deletes, plus 9 unlisted ones. Each uses a fresh card numbered by n.
    for (Password password : {Password::none, Password::locked, Password::unlocked}) {
        setPassword(password);
        for (VisibilityType visibility :
             {VisibilityType::public_, VisibilityType::semiPrivate, VisibilityType::private_}) {
            // A public card is always deleted. A protected one is refused with no password, asks
            // for it when locked, and is deleted when unlocked; for example, private with a locked
            // password gives asksPassword.
            const bool isProtected = visibility != VisibilityType::public_;
            Outcome outcome = Outcome::deleted;
            if (isProtected && password == Password::none) outcome = Outcome::refused;
            if (isProtected && password == Password::locked) outcome = Outcome::asksPassword;

            for (bool confirm : {false, true}) {
                SCOPED_TRACE(testing::Message() << describe(visibility) << ", "
                                                << describe(password) << ", confirm " << confirm);
                m.setConfirmBeforeDelete(confirm);
                clearPending();
                // Storing a new card for every round keeps earlier deletes from affecting this
                // one. After reload the newest card is the selected one, which the assert checks
                // before remove runs.
                const ClipboardItem card = storedItem(QString("card %1").arg(++n), visibility);
                reload();
                ASSERT_EQ(m.selectedItem()->id, card.id);

                m.remove(card);
                // A refusal comes before any overlay, so the confirm setting makes no difference:
                // only the toast appears and both pending states stay empty.
                if (outcome == Outcome::refused) {
                    EXPECT_EQ(m.toastMessage(), ProtectedItemRules::passwordNotSetMessage);
                    EXPECT_EQ(m.pendingDeleteId(), std::nullopt);
                    EXPECT_EQ(m.pendingPasswordDeleteItem(), std::nullopt);
                    EXPECT_FALSE(isDeleted(card.id));
                    continue;
                }
                // With confirmation on, remove only opens the delete overlay. confirmPendingDelete
                // then applies the same guard as an immediate delete, so a locked protected card
                // moves on to the password overlay instead of being deleted.
                if (confirm) {
                    EXPECT_EQ(m.pendingDeleteId(), card.id);
                    EXPECT_FALSE(isDeleted(card.id)) << "only the overlay shows";
                    EXPECT_EQ(m.pendingPasswordDeleteItem(), std::nullopt);
                    m.confirmPendingDelete();
                    EXPECT_EQ(m.pendingDeleteId(), std::nullopt);
                }
                // Both paths must end the same way: deleted exactly when allowed, the password
                // overlay held exactly when locked, and no toast left.
                EXPECT_EQ(isDeleted(card.id), outcome == Outcome::deleted);
                EXPECT_EQ(m.pendingPasswordDeleteItem().has_value(),
                          outcome == Outcome::asksPassword);
                EXPECT_EQ(m.toastMessage(), std::nullopt);
            }

            // A card the list does not hold is looked up and guarded alike.
            SCOPED_TRACE(testing::Message() << "not in the list: " << describe(visibility) << ", "
                                            << describe(password));
            clearPending();
            const ClipboardItem unlisted =
                storedItem(QString("unlisted %1").arg(++n), visibility, elsewhere.id);
            // Setting the pending id directly stands for an overlay opened on a card the list does
            // not hold. Only the locked, protected case stops at the password overlay, and that
            // overlay then holds the unlisted card itself.
            m.setPendingDeleteId(unlisted.id);
            m.confirmPendingDelete();
            EXPECT_EQ(m.pendingDeleteId(), std::nullopt);
            EXPECT_EQ(isDeleted(unlisted.id), outcome != Outcome::asksPassword);
            if (outcome == Outcome::asksPassword) {
                ASSERT_TRUE(m.pendingPasswordDeleteItem().has_value());
                EXPECT_EQ(m.pendingPasswordDeleteItem()->id, unlisted.id);
            } else {
                EXPECT_EQ(m.pendingPasswordDeleteItem(), std::nullopt);
            }
        }
    }
}

// Even with a locked password and a private card, confirming a delete for a soft-deleted card or
// an unknown id must only clear the pending id. It must not open the password overlay or delete
// anything again.
TEST_F(CorvantileAppModelItemActionsTest, ConfirmingTheDeleteOfACardThatIsGoneDoesNothing) {
    CorvantileAppModel& m = makeActionModel();
    setPassword(Password::locked);
    const ClipboardItem gone = storedItem("gone", VisibilityType::private_);
    persistence->real().softDeleteItem(gone.id, userA);
    // The count is taken after the direct soft delete, so only calls made by the model can change
    // it.
    const int deletes = persistence->calls("softDeleteItem");

    m.setPendingDeleteId(gone.id);
    m.confirmPendingDelete();
    m.setPendingDeleteId(QStringLiteral("never existed"));
    m.confirmPendingDelete();

    EXPECT_EQ(m.pendingDeleteId(), std::nullopt);
    EXPECT_EQ(m.pendingPasswordDeleteItem(), std::nullopt);
    EXPECT_EQ(persistence->calls("softDeleteItem"), deletes);
}

// Three cards sit at indices 0 to 2. Removing index 2 leaves two cards, and the selection moves to
// 1, the new last card.
TEST_F(CorvantileAppModelItemActionsTest, DeletingTheLastOrTheOnlyCardKeepsAValidSelection) {
    CorvantileAppModel& m = makeActionModel();
    m.setConfirmBeforeDelete(false);
    for (int i = 0; i < 3; ++i) storedItem(QString("card %1").arg(i), VisibilityType::public_);
    reload();
    m.setSelectedIndex(2);
    m.removeSelectedItem();
    EXPECT_EQ(m.store().visibleItems().size(), 2u);
    EXPECT_EQ(m.selectedIndex(), 1);

    m.setSelectedIndex(0);
    m.removeSelectedItem();
    // Removing index 0 with two cards left keeps index 0, which now names the remaining card.
    // Removing that one empties the list and the index stays 0.
    EXPECT_EQ(m.selectedIndex(), 0) << "still on a card";
    m.removeSelectedItem();
    EXPECT_TRUE(m.store().visibleItems().empty());
    EXPECT_EQ(m.selectedIndex(), 0);
    m.removeSelectedItem();  // nothing selected: nothing happens
}

// --- Visibility --------------------------------------------------------------------------

TEST_F(CorvantileAppModelItemActionsTest, VisibilityChangesNeedAPasswordAndAWrongOneDropsThem) {
    // No password is set yet, which is what makes the first real change below get refused.
    CorvantileAppModel& m = makeActionModel();
    const ClipboardItem card = storedItem("level", VisibilityType::private_);
    reload();

    // The same level does nothing at all, not even the refusal.
    m.requestVisibilityChange(card, VisibilityType::private_);
    EXPECT_EQ(m.toastMessage(), std::nullopt);

    // Without a password every change is refused, also towards public.
    m.requestVisibilityChange(card, VisibilityType::public_);
    EXPECT_EQ(m.toastMessage(), ProtectedItemRules::passwordNotSetMessage);
    EXPECT_EQ(storedVisibility(card.id), VisibilityType::private_);
    EXPECT_EQ(m.pendingPasswordVisibilityItem(), std::nullopt);

    // When locked, the request stores both the card and the target level for the password overlay.
    // A wrong password drops both, and the stored level stays private.
    setPassword(Password::locked);
    m.requestVisibilityChange(card, VisibilityType::public_);
    EXPECT_EQ(m.pendingPasswordVisibilityItem(), card);
    EXPECT_EQ(m.pendingPasswordVisibilityChange(), VisibilityType::public_);
    m.confirmPasswordVisibility("wrong");
    EXPECT_EQ(m.pendingPasswordVisibilityItem(), std::nullopt);
    EXPECT_EQ(m.pendingPasswordVisibilityChange(), std::nullopt);
    EXPECT_EQ(storedVisibility(card.id), VisibilityType::private_);

    m.requestVisibilityChange(card, VisibilityType::semiPrivate);
    // The 5000 ms step makes the check below prove that lastModifiedAt is the confirmation time
    // and not the time the card was stored.
    clock.advance(5000);
    // The right password applies the stored change to both the store and the list, and leaves the
    // password unlocked for the request that follows.
    m.confirmPasswordVisibility("hunter2");
    EXPECT_EQ(m.pendingPasswordVisibilityItem(), std::nullopt);
    const std::optional<ClipboardItem> stored = persistence->real().fetchItem(card.id, userA);
    EXPECT_EQ(stored->visibilityType, VisibilityType::semiPrivate);
    EXPECT_EQ(stored->lastModifiedAt, clock.nowMs());
    EXPECT_EQ(m.store().visibleItems().front().visibilityType, VisibilityType::semiPrivate);

    // Unlocked now: the next change applies at once.
    m.requestVisibilityChange(*m.selectedItem(), VisibilityType::public_);
    EXPECT_EQ(storedVisibility(card.id), VisibilityType::public_);
    EXPECT_EQ(m.pendingPasswordVisibilityItem(), std::nullopt);
}

// --- The temporary group -----------------------------------------------------------------

TEST_F(CorvantileAppModelItemActionsTest, AnEmptyOrProtectedTemporaryGroupIsNotCleared) {
    CorvantileAppModel& m = makeActionModel();
    // An empty temporary group gives its own toast and no confirmation.
    m.requestClearTemporary();
    EXPECT_EQ(m.toastMessage(), "临时分组没有数据");
    EXPECT_FALSE(m.pendingClearTemporary());

    storedItem("half hidden", VisibilityType::semiPrivate);
    // A semi-private card with no password set blocks the clear before the confirmation opens.
    m.requestClearTemporary();
    EXPECT_EQ(m.toastMessage(), ProtectedItemRules::passwordNotSetMessage);
    EXPECT_FALSE(m.pendingClearTemporary());

    // With a password set the confirmation shows, then the password is asked.
    setPassword(Password::locked);
    m.requestClearTemporary();
    EXPECT_TRUE(m.pendingClearTemporary());
    m.confirmClearTemporary();
    EXPECT_FALSE(m.pendingClearTemporary());
    EXPECT_TRUE(m.pendingClearTemporaryNeedsPassword());
    // The clear waits for the password and has not started. The 1000 ms step shows that no delayed
    // clear removes the card anyway.
    EXPECT_FALSE(m.isClearingTemporary());
    clock.advance(1000);
    EXPECT_EQ(persistence->real().countItems(temp(), userA), 1);
}

TEST_F(CorvantileAppModelItemActionsTest, ConfirmingClearsTheGroupOnceAndSaysSo) {
    CorvantileAppModel& m = makeActionModel();
    for (int i = 0; i < 3; ++i) storedItem(QString("card %1").arg(i), VisibilityType::public_);
    reload();
    // Selecting the last of three cards shows that the clear resets the selection to 0 once the
    // list is empty.
    m.setSelectedIndex(2);

    m.requestClearTemporary();
    ASSERT_TRUE(m.pendingClearTemporary());
    m.confirmClearTemporary();
    EXPECT_FALSE(m.pendingClearTemporary());
    EXPECT_TRUE(m.isClearingTemporary());

    // While it runs, neither a second confirmation nor a second start counts.
    m.setPendingClearTemporary(true);
    m.confirmClearTemporary();
    EXPECT_TRUE(m.pendingClearTemporary());
    m.executeClearTemporary();

    // 50 ms is enough for the clear to finish, drop its busy flag, empty the list and show the
    // done toast.
    clock.advance(50);
    EXPECT_FALSE(m.isClearingTemporary());
    EXPECT_EQ(persistence->real().countItems(temp(), userA), 0);
    EXPECT_TRUE(m.store().visibleItems().empty());
    EXPECT_EQ(m.selectedIndex(), 0);
    EXPECT_EQ(m.toastMessage(), "临时数据已清空");
    EXPECT_EQ(persistence->calls("softDeleteAllItemsInGroup"), 1);
    clock.advance(10'000);
    EXPECT_EQ(m.toastMessage(), std::nullopt) << "no time-out after a finished clear";
}

// --- The short reveal --------------------------------------------------------------------

TEST_F(CorvantileAppModelItemActionsTest, ARevealShowsTheCardForSixSeconds) {
    CorvantileAppModel& m = makeActionModel();
    // Each reveal lasts 6000 ms from its first start. Repeating "a" at 3000 neither adds it again
    // nor extends it, so "a" ends at 3000 + 2999 + 1 = 6000, while "b", started at 3000, ends at
    // 9000.
    m.beginTempReveal("a");
    EXPECT_TRUE(m.tempRevealItemIds().contains("a"));
    clock.advance(3000);
    m.beginTempReveal("a");  // adds nothing
    m.beginTempReveal("b");
    clock.advance(2999);
    EXPECT_EQ(m.tempRevealItemIds(), (QSet<QString>{"a", "b"}));
    clock.advance(1);
    EXPECT_EQ(m.tempRevealItemIds(), QSet<QString>{"b"}) << "the first end hides the card";
    clock.advance(3000);
    EXPECT_TRUE(m.tempRevealItemIds().isEmpty());
}

// --- Editor ------------------------------------------------------------------------------

TEST_F(CorvantileAppModelItemActionsTest, AnEditedTextLeavesNoStaleRichTextOnTheClipboard) {
    CorvantileAppModel& m = makeActionModel();
    // The card carries RTF next to its text. Changing the words must drop the RTF from the store
    // so that a later copy puts only the new plain text on the pasteboard.
    ClipboardItem rich = textItem("old words");
    rich.rtfData = QByteArray("{\\rtf1 old words}");
    persistence->real().insertItem(rich);
    reload();

    m.openEditOverlay(*m.selectedItem());
    EXPECT_EQ(m.editTitleInput(), "");
    EXPECT_EQ(m.editContentInput(), "old words");
    // The store marks the card as being edited while the overlay is open. Confirming clears that
    // mark.
    EXPECT_EQ(m.store().editingItemId(), rich.id);
    m.setEditContentInput("new words");
    m.confirmEditItem();
    // The edit is written asynchronously, so the checks below must wait for the store's write to
    // finish.
    ASSERT_TRUE(waitForItemChanges(m.store()));

    EXPECT_EQ(m.pendingEditItem(), std::nullopt);
    EXPECT_EQ(m.store().editingItemId(), std::nullopt);
    EXPECT_EQ(persistence->real().fetchFullImageData(rich.id, userA).rtfData, std::nullopt);
    m.copySelectedItem();
    ASSERT_TRUE(copyFinished());
    EXPECT_EQ(pasteboard->string(), "new words");
    EXPECT_FALSE(pasteboard->contentTypes().contains("text/rtf"));

    // A new title alone keeps the rich text: the words did not change.
    ClipboardItem titled = textItem("same words");
    titled.rtfData = QByteArray("{\\rtf1 same words}");
    persistence->real().insertItem(titled);
    reload();
    m.openEditOverlay(*m.selectedItem());
    m.setEditTitleInput("新标题");
    m.confirmEditItem();
    ASSERT_TRUE(waitForItemChanges(m.store()));
    EXPECT_EQ(persistence->real().fetchFullImageData(titled.id, userA).rtfData, titled.rtfData);
    m.copySelectedItem();
    ASSERT_TRUE(copyFinished());
    EXPECT_EQ(pasteboard->contentOf("text/rtf"), titled.rtfData);
}

TEST_F(CorvantileAppModelItemActionsTest, EditTitlesBlankTextsAndVanishedCards) {
    CorvantileAppModel& m = makeActionModel();
    // Five characters repeated 12 times make a 60-character first line, followed by a newline and
    // three more characters, 64 in all. left(50) therefore falls inside the first line.
    const QString longText = QString("第一行很长").repeated(12) + "\n第二行";
    const ClipboardItem text = storedItem("short", VisibilityType::public_);
    reload();

    // White space only stores nothing and closes the edit.
    const int updates = persistence->calls("updateItem");
    const int edits = persistence->calls("updateItemText");
    m.openEditOverlay(text);
    m.setEditContentInput(" \n\t");
    m.confirmEditItem();
    EXPECT_FALSE(m.store().isWritingItemChanges());
    EXPECT_EQ(persistence->calls("updateItem"), updates);
    EXPECT_EQ(persistence->calls("updateItemText"), edits);
    EXPECT_EQ(m.pendingEditItem(), std::nullopt);
    EXPECT_EQ(m.editContentInput(), "");

    // An empty title takes the first 50 characters of the text.
    m.openEditOverlay(text);
    // A blank title counts as empty, so the title becomes the first 50 characters of the new text.
    // The stored card is also marked dirty.
    m.setEditTitleInput("  ");
    m.setEditContentInput(longText);
    m.confirmEditItem();
    ASSERT_TRUE(waitForItemChanges(m.store()));
    const std::optional<ClipboardItem> stored = persistence->real().fetchItem(text.id, userA);
    EXPECT_EQ(stored->sourceFileName, longText.left(50));
    EXPECT_EQ(stored->textContent, longText);
    EXPECT_EQ(stored->dirty, 1);

    // An image card with an empty title ends up without one.
    ClipboardItem image = textItem("", temp());
    image.contentType = ContentType::image;
    image.textContent.reset();
    image.imageData = QByteArray("image bytes");
    image.sourceFileName = QStringLiteral("photo.png");
    image.duplicateKey = QStringLiteral("image:photo");
    persistence->real().insertItem(image);
    m.openEditOverlay(image);
    EXPECT_EQ(m.editTitleInput(), "photo.png");
    // An image has no text to derive a title from, so clearing the title stores none. The image
    // bytes and the duplicate key must come through the edit unchanged.
    m.setEditTitleInput("");
    m.confirmEditItem();
    ASSERT_TRUE(waitForItemChanges(m.store()));
    const std::optional<ClipboardItem> storedImage = persistence->real().fetchItem(image.id, userA);
    EXPECT_EQ(storedImage->sourceFileName, std::nullopt);
    EXPECT_EQ(storedImage->imageData, image.imageData);
    EXPECT_EQ(storedImage->duplicateKey, image.duplicateKey);

    // A card deleted while it was edited is not brought back.
    m.openEditOverlay(text);
    // The card is soft-deleted after the overlay opened. Confirming then fails to load its latest
    // data, shows the toast, closes the edit and writes nothing.
    persistence->real().softDeleteItem(text.id, userA);
    m.setEditContentInput("too late");
    m.confirmEditItem();
    ASSERT_TRUE(waitForItemChanges(m.store()));
    EXPECT_EQ(m.toastMessage(), "无法加载该条目的最新数据，未保存");
    EXPECT_EQ(m.pendingEditItem(), std::nullopt);
    EXPECT_EQ(m.store().editingItemId(), std::nullopt);
    EXPECT_NE(persistence->real().fetchItem(text.id, userA)->textContent, "too late");
}

// --- New text cards ----------------------------------------------------------------------

TEST_F(CorvantileAppModelItemActionsTest, ANewTextGoesToTheGroupOnScreenAsAPublicCard) {
    CorvantileAppModel& m = makeActionModel();
    const ClipboardGroup work = seedGroup("工作", 1);
    m.store().loadGroups();
    m.store().switchGroup(work.id);
    // Index 3 and the current scroll cue are recorded so the checks can show that a new card moves
    // the selection to 0 and bumps the cue by exactly one.
    m.setSelectedIndex(3);
    const qint64 cue = m.selectionScrollCue();

    m.startNewText();
    EXPECT_TRUE(m.showNewTextPanel());
    // Leading spaces and the newline are kept: the stored text and title match the input exactly,
    // not a trimmed form.
    m.setNewTextContentInput("  新的内容\n第二行");
    m.confirmNewText();

    EXPECT_FALSE(m.showNewTextPanel());
    EXPECT_EQ(m.newTextContentInput(), "");
    EXPECT_EQ(m.selectedIndex(), 0);
    EXPECT_EQ(m.selectionScrollCue(), cue + 1);
    ASSERT_TRUE(waitFor([&] { return m.store().visibleItems().size() == 1; }));
    const ClipboardItem added = m.store().visibleItems().front();
    EXPECT_EQ(added.groupId, work.id);
    EXPECT_EQ(added.userId, userA);
    EXPECT_EQ(added.textContent, "  新的内容\n第二行");
    EXPECT_EQ(added.sourceFileName, "  新的内容\n第二行");
    EXPECT_EQ(added.visibilityType, VisibilityType::public_);
    EXPECT_EQ(added.createdDeviceId, DeviceInfo::deviceId());
    EXPECT_EQ(added.lastModifiedDeviceId, DeviceInfo::deviceId());
    EXPECT_EQ(added.createdDeviceOS, "Linux");
    EXPECT_EQ(added.sourceAppBundleId, "Corvantile");
    // The card goes to the group on screen, not to the temporary group.
    EXPECT_EQ(persistence->real().countItems(temp(), userA), 0);
}

TEST_F(CorvantileAppModelItemActionsTest, ANewTextNeedsTextAndASignedInUser) {
    CorvantileAppModel& m = makeActionModel();
    const int inserts = persistence->calls("insertItem");

    m.startNewText();
    // Content that is only white space closes the panel without a toast and inserts nothing.
    m.setNewTextContentInput(" \n ");
    m.confirmNewText();
    EXPECT_FALSE(m.showNewTextPanel());
    EXPECT_EQ(m.toastMessage(), std::nullopt);

    // After sign-out, a filled panel is refused with a toast, closed, and its title input cleared.
    auth->signOut();
    m.startNewText();
    m.setNewTextTitleInput("标题");
    m.setNewTextContentInput("内容");
    m.confirmNewText();
    EXPECT_EQ(m.toastMessage(), "请先登录后再新建卡片");
    EXPECT_FALSE(m.showNewTextPanel());
    EXPECT_EQ(m.newTextTitleInput(), "");

    // Settling first lets the earlier toast time out, so the toast checked next comes from the
    // attempt with no auth service at all.
    settleTimers();
    m.setAuthService(nullptr);
    m.startNewText();
    m.setNewTextContentInput("内容");
    m.confirmNewText();
    EXPECT_EQ(m.toastMessage(), "请先登录后再新建卡片");

    // Waiting for pending async work means any insert still in flight would have landed before the
    // count is compared.
    waitForAsyncReads();
    EXPECT_EQ(persistence->calls("insertItem"), inserts);
    EXPECT_EQ(persistence->real().countItems(temp(), userA), 0);
}

}  // namespace

namespace {

// --- Search while the privacy password is locked ------------------------------------------

// A search that matched inside a private text while the password is locked
// would tell that text piece by piece ("9931" finds the card, "9932" does
// not). Locked, a private card matches only by a title of its own (what its
// hidden card shows); semi-private and public cards match as always. Once
// unlocked, the search on screen is read again and looks into private texts.
TEST_F(CorvantileAppModelItemActionsTest, ALockedSearchFindsPrivateCardsOnlyByATitleOfTheirOwn) {
    CorvantileAppModel& m = makeActionModel();
    // Stored as capture stores a copied text: titled with its first line.
    const auto captured = [&](const QString& text, VisibilityType visibility,
                              std::optional<QString> title = std::nullopt) {
        ClipboardItem item = textItem(text, temp());
        item.visibilityType = visibility;
        // Without an explicit title, the title is derived with extractTitle the same way capture
        // does it. For the first card the title therefore holds 9931 as well, but only as derived
        // text.
        item.sourceFileName = title ? title : ClipboardItem::extractTitle(text);
        persistence->real().insertItem(item);
        return item.id;
    };
    // All four cards contain 9931 in their text. Only the second private card has it in an
    // explicit title.
    const QString secret = captured("card 9931 0000\nexp 12/29", VisibilityType::private_);
    const QString titled = captured("pin 4242", VisibilityType::private_, "工资卡 9931");
    const QString half = captured("semi 9931", VisibilityType::semiPrivate);
    const QString open = captured("public 9931", VisibilityType::public_);
    reload();
    setPassword(Password::locked);

    // Each query advances the clock by the debounce delay, waits until the search stops loading
    // and drains events. It then returns the sorted visible ids, so comparisons ignore list order.
    const auto settled = [&] {
        clock.advance(SearchDebounce::delayMs);
        EXPECT_TRUE(waitFor([&] { return !m.store().isLoadingSearch(); }));
        drainEvents();
        QStringList shown;
        for (const ClipboardItem& item : m.store().visibleItems()) shown.append(item.id);
        shown.sort();
        return shown;
    };
    const auto search = [&](const QString& query) {
        m.setSearchText(query);
        return settled();
    };
    const auto sorted = [](QStringList ids) {
        ids.sort();
        return ids;
    };
    // While locked, the private card whose only match is derived from its text is left out, and so
    // is it in totalFilteredCount. The explicitly titled private card still matches by its title.
    EXPECT_EQ(search("9931"), sorted({titled, half, open}));
    EXPECT_EQ(m.store().totalFilteredCount(), 3);
    EXPECT_EQ(search("9932"), QStringList());
    EXPECT_EQ(search("card"), QStringList()) << "the first line is no title of its own";
    EXPECT_EQ(search("exp 12"), QStringList());
    EXPECT_EQ(search("4242"), QStringList()) << "a titled card's text stays hidden too";
    EXPECT_EQ(search("工资"), QStringList{titled});
    EXPECT_EQ(search("semi"), QStringList{half});

    // Unlocking with the right password re-runs the current search without a new setSearchText.
    // settled alone therefore shows all four cards, and after that the private text 4242 can be
    // found.
    search("9931");
    ASSERT_TRUE(m.passwordService().verify("hunter2", true));
    EXPECT_EQ(settled(), sorted({secret, titled, half, open}));
    EXPECT_EQ(search("4242"), QStringList{titled});

    // Locked again (the panel closed): the search narrows again.
    m.passwordService().lock();
    // The query on screen is still 4242, which only the private card's text contains. Locked
    // again, it finds nothing.
    EXPECT_EQ(settled(), QStringList());
}

}  // namespace
