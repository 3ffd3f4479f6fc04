// The app model's selection, copy and paste over a real store, a recorded
// clipboard and the model's own clipboard monitor; moves between groups and
// tabs; "jump to position"; and the reset on an account switch.
#include "AppModel/AppModelActionsFixture.h"
#include "AppModel/ProtectedItemRules.h"
#include "Security/EncryptionKeyStore.h"
#include "support/LegacySchemas.h"

#include <memory>
#include <vector>

using namespace corvantile;
using namespace corvantile::test;

namespace {

// The tests add nothing to the actions fixture. Each builds its model with makeActionModel, so the
// shared log records every clipboard write as "write" or "plainText" plus the card id, then the
// shell's "paste" and "complete". The poster counts only the keystrokes the model types itself.
class CorvantileAppModelCopyTest : public AppModelActionsFixture {};

// --- Selection ---------------------------------------------------------------------------

TEST_F(CorvantileAppModelCopyTest, TheSelectionMovesAsTheCardStripExpects) {
    // Three public cards in the temporary group. reload loads the first page and selects index 0.
    CorvantileAppModel& m = makeActionModel();
    for (int i = 0; i < 3; ++i) storedItem(QString("card %1").arg(i), VisibilityType::public_);
    reload();

    // Three cards, the third selected: it stays, but the strip still scrolls.
    m.setSelectedIndex(2);
    // The cue is a counter. Each accepted move raises it by one, even a move that leaves the index
    // where it is. A move that is refused leaves it unchanged.
    qint64 cue = m.selectionScrollCue();
    m.selectNext();
    EXPECT_EQ(m.selectedIndex(), 2);
    EXPECT_EQ(m.selectionScrollCue(), cue + 1);

    // Seven more cards make ten. loadFirstPage refreshes the list without touching the selection,
    // so the index set just below is the one that counts.
    for (int i = 3; i < 10; ++i) storedItem(QString("card %1").arg(i), VisibilityType::public_);
    m.store().loadFirstPage();
    // Pages of four, as in the CardSelection cases. From 1, a page back clamps to 0. From 8, a
    // page forward clamps to the last index, 9.
    m.setPageSize(4);
    m.setSelectedIndex(1);
    m.selectPagePrevious();
    EXPECT_EQ(m.selectedIndex(), 0);
    m.setSelectedIndex(8);
    m.selectPageNext();
    EXPECT_EQ(m.selectedIndex(), 9);

    // A page size of 0 means no whole card is on screen, so both page moves are refused and
    // neither the index nor the cue changes.
    m.setPageSize(0);
    cue = m.selectionScrollCue();
    m.selectPageNext();
    m.selectPagePrevious();
    EXPECT_EQ(m.selectedIndex(), 9);
    EXPECT_EQ(m.selectionScrollCue(), cue) << "no whole card: the page moves do nothing";

    // From 9 a single step back reaches 8, and selectedItem is then the visible card at that
    // index.
    m.selectPrevious();
    EXPECT_EQ(m.selectedIndex(), 8);
    EXPECT_EQ(m.selectedItem(), m.store().visibleItems()[8]);
    // setSelectedIndex accepts an index past the ten cards without clamping, and selectedItem then
    // finds no card.
    m.setSelectedIndex(10);
    EXPECT_EQ(m.selectedItem(), std::nullopt);
}

TEST_F(CorvantileAppModelCopyTest, MovingForwardLoadsTheNextPageInTime) {
    // A custom group: the temporary one keeps 50 cards.
    const ClipboardGroup work = seedGroup("工作", 1);
    // A custom group of 150 cards. The assertion below shows that the first page holds 100 of
    // them.
    seedItems(150, work.id);
    CorvantileAppModel& m = makeActionModel();
    m.store().loadGroups();
    m.store().switchGroup(work.id);
    ASSERT_EQ(m.store().visibleItems().size(), 100u);
    m.setSelectedIndex(59);
    // Stepping from 59 to 60, forty cards before the end of the loaded page, must start the read
    // of the rest. waitFor polls until all 150 are listed.
    m.selectNext();
    EXPECT_TRUE(waitFor([&] { return m.store().visibleItems().size() == 150u; }));
}

// On an empty list reload selects index 0 with no card behind it.
TEST_F(CorvantileAppModelCopyTest, AnEmptyStripIgnoresEveryMove) {
    CorvantileAppModel& m = makeActionModel();
    reload();
    const qint64 cue = m.selectionScrollCue();
    m.selectNext();
    m.selectPrevious();
    m.selectPageNext();
    m.selectPagePrevious();
    // With no selected card the copy does nothing: nothing is written, pasted or logged.
    m.copySelectedItem();
    EXPECT_EQ(m.selectionScrollCue(), cue);
    EXPECT_TRUE(log->isEmpty());
}

// pasteItem checks the index against the visible list before it selects and copies.
TEST_F(CorvantileAppModelCopyTest, PasteAtIndexCopiesThatCardOrNothingOutsideTheList) {
    CorvantileAppModel& m = makeActionModel();
    for (int i = 0; i < 3; ++i) storedItem(QString("card %1").arg(i), VisibilityType::public_);
    reload();
    const std::vector<ClipboardItem> cards = m.store().visibleItems();

    // Indexes 3 and -1 both fall outside the three cards and are ignored, so the selection stays
    // at 0.
    m.pasteItem(3);
    m.pasteItem(-1);
    EXPECT_TRUE(log->isEmpty());
    EXPECT_EQ(m.selectedIndex(), 0);

    // An index inside the list first selects that card, then writes it, hands the paste to the
    // shell and reports completion, in that order.
    m.pasteItem(2);
    // The copy may first read the card's full content on a worker. copyFinished waits until the
    // model no longer reports that wait.
    ASSERT_TRUE(copyFinished());
    EXPECT_EQ(m.selectedIndex(), 2);
    EXPECT_EQ(*log, (QStringList{"write " + cards[2].id, "paste", "complete"}));
    EXPECT_EQ(pasteboard->string(), cards[2].textContent);
}

TEST_F(CorvantileAppModelCopyTest, ASearchQueryIsMoreThanWhiteSpace) {
    CorvantileAppModel& m = makeActionModel();
    // Space, newline and tab alone do not count as a query. Text with a letter counts even when
    // whitespace surrounds it.
    m.setSearchText(" \n\t");
    EXPECT_FALSE(m.hasSearchQuery());
    m.setSearchText(" a ");
    EXPECT_TRUE(m.hasSearchQuery());
}

// --- The copy guard ----------------------------------------------------------------------

TEST_F(CorvantileAppModelCopyTest, EveryCopyPassesTheSameGuard) {
    // The three ways in: copySelectedItem (copy and paste), copySelectedItemAsPlainText, and
    // copyItemWithoutPasting from the card menu.
    enum class Entry { paste, plainText, cardMenu };
    enum class Outcome { accountToast, passwordToast, prompt, written };
    struct Case {
        QString reason;
        VisibilityType visibility;
        Password password;
        Outcome outcome;
    };
    // Checked in order. A non-empty account reason blocks any card, even a private card whose
    // password is unlocked, and shows the reason as the toast. A private card with no password set
    // gets the not-set toast. A locked private card opens the prompt. Everything else is written:
    // an unlocked private card, a semi-private card in any password state, and a public card.
    const std::vector<Case> cases{
        {"账号已被封禁，无法使用", VisibilityType::public_, Password::none, Outcome::accountToast},
        {"请先登录后使用", VisibilityType::private_, Password::unlocked, Outcome::accountToast},
        {"", VisibilityType::private_, Password::none, Outcome::passwordToast},
        {"", VisibilityType::private_, Password::locked, Outcome::prompt},
        {"", VisibilityType::private_, Password::unlocked, Outcome::written},
        {"", VisibilityType::semiPrivate, Password::locked, Outcome::written},
        {"", VisibilityType::semiPrivate, Password::none, Outcome::written},
        {"", VisibilityType::public_, Password::locked, Outcome::written},
    };
    // Only the model built here serves all cases. Each case stores a new card, and as the newest
    // it is listed first, so reload selects it, as the assertion checks.
    CorvantileAppModel& m = makeActionModel();
    int n = 0;
    for (const Case& c : cases) {
        const ClipboardItem card = storedItem(QString("guarded %1").arg(++n), c.visibility);
        reload();
        ASSERT_EQ(m.selectedItem()->id, card.id);
        // Stores or clears the hash, locks the service, and for the unlocked state verifies the
        // correct password again.
        setPassword(c.password);
        // An empty reason means the account allows the paste.
        auth->setPasteDisabledReason(c.reason);
        for (Entry entry : {Entry::paste, Entry::plainText, Entry::cardMenu}) {
            SCOPED_TRACE(testing::Message()
                         << describe(c.visibility) << ", " << describe(c.password) << ", "
                         << c.reason.toStdString() << ", entry " << int(entry));
            // Each entry starts clean. The log is cleared, any pending prompt is dropped and its
            // action restored to paste, and the toast and keystroke timers run out, so nothing
            // from the previous entry carries over.
            log->clear();
            m.setPendingPasswordPasteItem(std::nullopt);
            m.setPendingPasswordPasteAction(PasswordProtectedAction::paste);
            settleTimers();
            // The count before the copy, so the check at the end sees only keystrokes that this
            // entry caused.
            const int keystrokes = poster->postedCount();

            switch (entry) {
                case Entry::paste:
                    m.copySelectedItem();
                    break;
                case Entry::plainText:
                    m.copySelectedItemAsPlainText();
                    break;
                case Entry::cardMenu:
                    m.copyItemWithoutPasting(card);
                    break;
            }
            // When no copy was started, copyFinished returns as soon as the model reports no wait.
            ASSERT_TRUE(copyFinished());

            const bool written = c.outcome == Outcome::written;
            // The plain-text entry is recorded as "plainText"; the other two as "write".
            const QString write = (entry == Entry::plainText ? "plainText " : "write ") + card.id;
            QStringList expectedLog;
            if (written) expectedLog << write;
            // The card menu only writes. The other two entries also hand the paste to the shell
            // and report completion.
            if (written && entry != Entry::cardMenu)
                expectedLog << "paste"
                            << "complete";
            EXPECT_EQ(*log, expectedLog);

            std::optional<QString> expectedToast;
            if (c.outcome == Outcome::accountToast) expectedToast = c.reason;
            if (c.outcome == Outcome::passwordToast)
                expectedToast = ProtectedItemRules::passwordNotSetMessage;
            // Only the card menu's copy confirms itself with a toast. A pasting copy shows none.
            if (written && entry == Entry::cardMenu) expectedToast = "已复制到剪贴板";
            EXPECT_EQ(m.toastMessage(), expectedToast);

            if (c.outcome == Outcome::prompt) {
                EXPECT_EQ(m.pendingPasswordPasteItem(), card);
                // The prompt remembers which action to resume: paste for the paste entry, copy for
                // plain text, and copyWithoutPaste for the card menu.
                const PasswordProtectedAction action =
                    entry == Entry::paste       ? PasswordProtectedAction::paste
                    : entry == Entry::plainText ? PasswordProtectedAction::copy
                                                : PasswordProtectedAction::copyWithoutPaste;
                EXPECT_EQ(m.pendingPasswordPasteAction(), action);
            } else {
                EXPECT_EQ(m.pendingPasswordPasteItem(), std::nullopt);
            }
            // A second is enough for any delayed keystroke to fire. With onPerformPaste set, the
            // poster must stay at the same count.
            clock.advance(1000);
            EXPECT_EQ(poster->postedCount(), keystrokes) << "the shell took every paste";
        }
    }
}

TEST_F(CorvantileAppModelCopyTest, WithoutAnAccountServiceCopyingIsAllowed) {
    CorvantileAppModel& m = makeActionModel();
    // With no account service the account check is skipped entirely, so the public card is written
    // and pasted.
    m.setAuthService(nullptr);
    const ClipboardItem card = storedItem("free", VisibilityType::public_);
    reload();
    m.copySelectedItem();
    ASSERT_TRUE(copyFinished());
    EXPECT_EQ(*log, (QStringList{"write " + card.id, "paste", "complete"}));
}

// --- Order, images and the own keystroke -------------------------------------------------

TEST_F(CorvantileAppModelCopyTest, OurOwnPasteIsNotCapturedBack) {
    CorvantileAppModel& m = makeActionModel();
    const ClipboardItem card = storedItem("pasted again", VisibilityType::public_);
    reload();

    // The model writes the card and the pasteboard now holds its text.
    m.copySelectedItem();
    ASSERT_TRUE(copyFinished());
    EXPECT_EQ(*log, (QStringList{"write " + card.id, "paste", "complete"}));
    EXPECT_EQ(pasteboard->string(), "pasted again");
    // The next poll reads that text, but the capture is reported as not delivered and the list
    // still holds one card.
    EXPECT_FALSE(nextCaptureDelivered());
    EXPECT_EQ(m.store().visibleItems().size(), 1u);

    // Another program's copy of the same text afterwards is a copy again.
    pasteboard->setText("pasted again");
    // The same text set again from outside is captured. The suppression follows the model's own
    // write, not the content.
    EXPECT_TRUE(nextCaptureDelivered());
}

// The image row is stored with its full PNG and a thumbnail, but a loaded page carries only the
// thumbnail.
TEST_F(CorvantileAppModelCopyTest, AnImageKeptInItsFileIsLoadedBeforeItIsWritten) {
    CorvantileAppModel& m = makeActionModel();
    ClipboardItem image = textItem("", temp());
    image.contentType = ContentType::image;
    image.textContent.reset();
    image.imageData = LegacySchemas::samplePng();
    image.thumbnailData = QByteArray("thumb");
    // The duplicate key is computed from the PNG with the shared key store's hasher.
    image.duplicateKey =
        ClipboardItem::computeDuplicateKey(ContentType::image, std::nullopt, image.imageData,
                                           EncryptionKeyStore::shared().duplicateKeyHasher());
    persistence->real().insertItem(image);
    reload();
    ASSERT_EQ(m.selectedItem()->imageData, std::nullopt) << "pages carry thumbnails only";

    {
        // While every thread of the global pool is held, the full image read cannot start. The
        // copy stays waiting and, even after queued events run, writes nothing.
        WorkerPoolHold hold;
        m.copySelectedItem();
        EXPECT_TRUE(m.isCopyWaitingForImage());
        drainEvents();
        EXPECT_TRUE(log->isEmpty()) << "nothing is written before the image is there";
    }
    // Leaving the block releases the pool. The read runs, and the write, paste and completion
    // follow in order.
    ASSERT_TRUE(waitFor([&] { return log->contains("complete"); }));
    EXPECT_FALSE(m.isCopyWaitingForImage());
    EXPECT_EQ(*log, (QStringList{"write " + image.id, "paste", "complete"}));
    // The full bytes, not the thumbnail, land on the clipboard under image/png.
    EXPECT_EQ(pasteboard->contentOf("image/png"), image.imageData);
    EXPECT_FALSE(nextCaptureDelivered()) << "suppressed before the write";
}

// With no shell callback the model types the paste itself through the keystroke poster.
TEST_F(CorvantileAppModelCopyTest, WithoutTheShellTheModelTypesCtrlVItself) {
    CorvantileAppModel& m = makeActionModel();
    m.onPerformPaste = nullptr;
    storedItem("typed in", VisibilityType::public_);
    reload();

    m.copySelectedItem();
    ASSERT_TRUE(copyFinished());
    ASSERT_FALSE(log->isEmpty());
    EXPECT_EQ(log->last(), "complete");
    // Completion is already logged, but the keystroke waits 50 ms. At 49 ms there is none, and at
    // 50 ms there is exactly one.
    clock.advance(49);
    EXPECT_EQ(poster->postedCount(), 0);
    clock.advance(1);
    EXPECT_EQ(poster->postedCount(), 1);
}

TEST_F(CorvantileAppModelCopyTest, AFailedWriteSaysSoAndThePasteStillFollows) {
    CorvantileAppModel& m = makeActionModel();
    const ClipboardItem card = storedItem("unwritable", VisibilityType::public_);
    reload();
    // Every write through the recording service fails from here on.
    recording->setFailWrites(true);

    m.copySelectedItem();
    ASSERT_TRUE(copyFinished());
    // The write was still attempted, and the paste and completion are not held back by its
    // failure.
    EXPECT_EQ(*log, (QStringList{"write " + card.id, "paste", "complete"}));
    EXPECT_EQ(m.toastMessage(), "复制失败");
    // Within two seconds the failure toast has expired.
    clock.advance(2000);
    EXPECT_EQ(m.toastMessage(), std::nullopt);
}

// --- Mend: the plain-text copy of an image -----------------------------------------------

TEST_F(CorvantileAppModelCopyTest, ThePlainTextOfAnImageIsNotCapturedAsANewCard) {
    // A stored card rewritten in place as an image with only a thumbnail and no text. updateItem
    // replaces its row.
    CorvantileAppModel& m = makeActionModel();
    ClipboardItem image = storedItem("", VisibilityType::public_);
    image.contentType = ContentType::image;
    image.textContent.reset();
    image.thumbnailData = QByteArray("thumb");
    image.duplicateKey = "image:stand-in";
    persistence->real().updateItem(image, userA);
    reload();

    // The plain-text copy of an image writes a fixed text instead of the image, and the next poll
    // must not turn that text into a card.
    m.copySelectedItemAsPlainText();
    EXPECT_EQ(pasteboard->string(), "已复制的图片");
    EXPECT_FALSE(nextCaptureDelivered());

    // The same through the password prompt of a private image.
    image.visibilityType = VisibilityType::private_;
    persistence->real().updateItem(image, userA);
    reload();
    // The card is now private and the password locked, so the plain-text copy waits behind the
    // prompt as a copy action.
    setPassword(Password::locked);
    m.copySelectedItemAsPlainText();
    ASSERT_EQ(m.pendingPasswordPasteAction(), PasswordProtectedAction::copy);
    log->clear();
    // The correct password resumes the copy. Its paste is not handed to the shell, so the log ends
    // with "complete" and no "paste".
    m.confirmPasswordPaste("hunter2");
    EXPECT_EQ(*log, (QStringList{"plainText " + image.id, "complete"}))
        << "the prompt's paste goes out as the model's own keystroke";
    EXPECT_EQ(pasteboard->string(), "已复制的图片");
    EXPECT_FALSE(nextCaptureDelivered());
    clock.advance(50);
    EXPECT_EQ(poster->postedCount(), 1);
    EXPECT_EQ(m.store().visibleItems().size(), 1u);
}

// --- Mend: the card menu's copy of a private card ----------------------------------------

TEST_F(CorvantileAppModelCopyTest, TheCardMenuCopyOfALockedPrivateCardWaitsForThePassword) {
    CorvantileAppModel& m = makeActionModel();
    const ClipboardItem card = storedItem("secret", VisibilityType::private_);
    reload();
    setPassword(Password::locked);

    // A locked private card: the card menu's copy writes nothing and records the card with the
    // copyWithoutPaste action.
    m.copyItemWithoutPasting(card);
    EXPECT_TRUE(log->isEmpty());
    EXPECT_EQ(m.pendingPasswordPasteItem(), card);
    EXPECT_EQ(m.pendingPasswordPasteAction(), PasswordProtectedAction::copyWithoutPaste);

    // A wrong password neither writes nor clears the pending request.
    m.confirmPasswordPaste("wrong");
    EXPECT_TRUE(log->isEmpty());
    EXPECT_EQ(m.pendingPasswordPasteItem(), card) << "a wrong password keeps the request";

    // The correct password writes the card, shows the copy toast, clears the request and leaves
    // the service unlocked.
    m.confirmPasswordPaste("hunter2");
    ASSERT_TRUE(copyFinished());
    EXPECT_EQ(*log, QStringList{"write " + card.id});
    EXPECT_EQ(pasteboard->string(), "secret");
    EXPECT_EQ(m.toastMessage(), "已复制到剪贴板");
    EXPECT_EQ(m.pendingPasswordPasteItem(), std::nullopt);
    EXPECT_TRUE(m.passwordService().isUnlocked());
    clock.advance(1000);
    EXPECT_EQ(poster->postedCount(), 0) << "nothing is pasted";
}

TEST_F(CorvantileAppModelCopyTest, ThePasswordPromptRechecksTheAccountAndPastesWithFormatting) {
    CorvantileAppModel& m = makeActionModel();
    const ClipboardItem card = storedItem("secret", VisibilityType::private_);
    reload();
    setPassword(Password::locked);

    // With nothing pending, the confirmation does not verify the password, so the service stays
    // locked.
    m.confirmPasswordPaste("hunter2");
    EXPECT_FALSE(m.passwordService().isUnlocked()) << "nothing pending: nothing verified";

    // This copy opens the prompt. The account reason is set only after that.
    m.copySelectedItem();
    auth->setPasteDisabledReason("网络不可用，请检查连接后重试");
    // The confirmation checks the account again. It drops the request, shows the reason as the
    // toast and writes nothing, yet the correct password has unlocked the service.
    m.confirmPasswordPaste("hunter2");
    EXPECT_TRUE(log->isEmpty());
    EXPECT_EQ(m.toastMessage(), "网络不可用，请检查连接后重试");
    EXPECT_EQ(m.pendingPasswordPasteItem(), std::nullopt);

    auth->setPasteDisabledReason("");
    // The formatted copy is recorded as "write", not "plainText".
    m.copySelectedItem();  // unlocked now: no prompt
    ASSERT_TRUE(copyFinished());
    EXPECT_EQ(*log, (QStringList{"write " + card.id, "paste", "complete"}));
}

// --- A copy superseded, and the account switch -------------------------------------------

TEST_F(CorvantileAppModelCopyTest, TheAccountResetDropsACopyStillLoadingAndClosesEverything) {
    // An image row with neither full data nor a thumbnail. With the pool held, the copy waits on
    // the read.
    CorvantileAppModel& m = makeActionModel();
    // An image from another device whose download never ends in time.
    ClipboardItem remote = textItem("", temp());
    remote.contentType = ContentType::image;
    remote.textContent.reset();
    remote.duplicateKey = "image:remote";
    persistence->real().insertItem(remote);
    reload();
    // Unlocked, so the reset's lock can be seen.
    setPassword(Password::unlocked);
    int editorClosed = 0;
    // Counts each request to close the editor; the reset must make exactly one.
    m.requestCloseEditor = [&] { ++editorClosed; };
    const ClipboardItem item = *m.selectedItem();

    // Held through a unique_ptr so it can be released after the reset, letting the old read run.
    auto hold = std::make_unique<WorkerPoolHold>();
    m.copySelectedItem();
    ASSERT_TRUE(m.isCopyWaitingForImage());

    // Every piece of transient state is set: prompts, inputs, the clear of the temporary group,
    // the editor, the new-text panel, import and export phases, frames and a reveal.
    m.setSearchText("query");
    m.setNewGroupName("新分组");
    m.setShowAddGroupSheet(true);
    m.setActiveInputCount(3);
    m.setSelectedIndex(4);
    m.setPendingRetentionShorten(RetentionShortenRequest{TemporaryRetentionLevel::month(1),
                                                         TemporaryRetentionLevel::day(1), 2});
    m.setPendingDeleteId(item.id);
    m.setPendingPasswordDeleteItem(item);
    m.setPendingTempRevealItem(item);
    m.beginTempReveal(item.id);
    m.setPendingPasswordPasteItem(item);
    m.setPendingPasswordPasteAction(PasswordProtectedAction::copyWithoutPaste);
    m.setPendingCustomTitleItemId(item.id);
    m.setPendingCustomTitleVisibility(VisibilityType::private_);
    m.setCustomTitleInput("标题");
    m.setPendingPasswordEditItem(item);
    m.setPendingPasswordVisibilityItem(item);
    m.setPendingPasswordVisibilityChange(VisibilityType::public_);
    m.setPendingClearTemporary(true);
    m.setPendingClearTemporaryNeedsPassword(true);
    m.executeClearTemporary();
    m.openEditOverlay(item);
    m.setEditTitleInput("t");
    m.setEditContentInput("c");
    m.startNewText();
    m.setNewTextTitleInput("nt");
    m.setNewTextContentInput("nc");
    m.setImportPhase(ImportPhase::folderReady("/tmp/in"));
    m.setExportPhase(ExportPhase::exporting);
    m.setExportContentBasedFileNames(true);
    m.setCardFrames({{item.id, QRectF(0, 0, 1, 1)}});
    m.setCardMenuFrames({{item.id, QRectF(0, 0, 1, 1)}});
    m.setGroupTabFrames({{temp(), QRectF(0, 0, 1, 1)}});
    m.revealInGroup(item);

    // Everything set above must return to its default in a single call.
    m.resetTransientStateForAccountSwitch();

    EXPECT_EQ(editorClosed, 1);
    EXPECT_EQ(m.searchText(), "");
    EXPECT_EQ(m.newGroupName(), "");
    EXPECT_FALSE(m.showAddGroupSheet());
    EXPECT_EQ(m.activeInputCount(), 0);
    // The selection returns to the first card.
    EXPECT_EQ(m.selectedIndex(), 0);
    EXPECT_EQ(m.pendingRetentionShorten(), std::nullopt);
    EXPECT_EQ(m.pendingDeleteId(), std::nullopt);
    EXPECT_EQ(m.pendingPasswordDeleteItem(), std::nullopt);
    EXPECT_EQ(m.pendingTempRevealItem(), std::nullopt);
    EXPECT_TRUE(m.tempRevealItemIds().isEmpty());
    EXPECT_EQ(m.pendingPasswordPasteItem(), std::nullopt);
    EXPECT_EQ(m.pendingPasswordPasteAction(), PasswordProtectedAction::paste);
    EXPECT_EQ(m.pendingCustomTitleItemId(), std::nullopt);
    EXPECT_EQ(m.pendingCustomTitleVisibility(), std::nullopt);
    EXPECT_EQ(m.customTitleInput(), "");
    EXPECT_EQ(m.pendingPasswordEditItem(), std::nullopt);
    EXPECT_EQ(m.pendingPasswordVisibilityItem(), std::nullopt);
    EXPECT_EQ(m.pendingPasswordVisibilityChange(), std::nullopt);
    EXPECT_FALSE(m.pendingClearTemporary());
    EXPECT_FALSE(m.pendingClearTemporaryNeedsPassword());
    EXPECT_FALSE(m.isClearingTemporary());
    EXPECT_EQ(m.pendingEditItem(), std::nullopt);
    EXPECT_EQ(m.editTitleInput(), "");
    EXPECT_EQ(m.editContentInput(), "");
    EXPECT_EQ(m.newTextTitleInput(), "");
    EXPECT_EQ(m.newTextContentInput(), "");
    EXPECT_FALSE(m.showNewTextPanel());
    EXPECT_EQ(m.importPhase(), ImportPhase::idle());
    EXPECT_EQ(m.exportPhase(), ExportPhase::idle);
    EXPECT_FALSE(m.exportContentBasedFileNames());
    EXPECT_TRUE(m.cardFrames().isEmpty());
    EXPECT_TRUE(m.cardMenuFrames().isEmpty());
    EXPECT_TRUE(m.groupTabFrames().isEmpty());
    EXPECT_EQ(m.store().editingItemId(), std::nullopt);
    EXPECT_EQ(m.pendingRevealItemId(), std::nullopt);
    // The password service is locked again.
    EXPECT_FALSE(m.passwordService().isUnlocked());
    EXPECT_FALSE(m.isCopyWaitingForImage());

    // Nothing of what was under way comes back.
    hold.reset();
    // The temporary group's count is taken before time moves on, to show that the clear started
    // above never runs.
    const qint64 storedCount = persistence->real().countItems(temp(), userA);
    // Twenty seconds cover the toast and keystroke timers and anything queued before the reset.
    clock.advance(20'000);
    drainEvents();
    EXPECT_TRUE(log->isEmpty()) << "the old account's image is never written";
    EXPECT_EQ(persistence->real().countItems(temp(), userA), storedCount) << "no clear ran";
    EXPECT_EQ(m.toastMessage(), std::nullopt);
}

// --- Moves between groups and tabs -------------------------------------------------------

TEST_F(CorvantileAppModelCopyTest, ACardFliesToItsTabOrStraightUp) {
    CorvantileAppModel& m = makeActionModel();
    const ClipboardGroup work = seedGroup("工作", 1);
    const ClipboardItem card = storedItem("moving", VisibilityType::public_);
    const ClipboardItem other = storedItem("moving too", VisibilityType::public_);
    m.store().loadGroups();
    reload();
    // The card's centre is (200, 400) and the tab's centre is (80, 40).
    m.setCardFrames({{card.id, QRectF(100, 300, 200, 200)}});  // centre (200, 400)
    m.setGroupTabFrames({{work.id, QRectF(40, 20, 80, 40)}});  // centre (80, 40)

    m.moveItemWithAnimation(card.id, work.id);
    EXPECT_EQ(m.store().flyingUpItemId(), card.id);
    // The offset is the tab's centre minus the card's centre: 80 − 200 = −120 and 40 − 400 = −360.
    EXPECT_EQ(m.store().flyingUpOffset(), QSizeF(-120, -360));

    m.moveItemWithAnimation(other.id, work.id);
    // The second move takes over the flying card. With no frame for it, the card flies straight up
    // by 260.
    EXPECT_EQ(m.store().flyingUpOffset(), QSizeF(0, -260)) << "no frame for this card";
    clock.advance(1000);
    ASSERT_TRUE(waitForItemChanges(m.store()));
    EXPECT_EQ(persistence->real().fetchItem(card.id, userA)->groupId, work.id);
    EXPECT_EQ(persistence->real().fetchItem(other.id, userA)->groupId, work.id);
}

// switchGroupRelative moves by delta across the group tabs. With wrapping on, the index is taken
// modulo the tab count: from 1 by +4 gives 5 mod 3 = 2. With wrapping off, a move from an end
// outward is refused, and any other move clamps: from 2 by −5 stops at 0.
TEST_F(CorvantileAppModelCopyTest, GroupSwitchByOffset) {
    struct Case {
        int groups;
        bool wraps;
        int from;  // -1: the current group is not among the tabs
        qint64 delta;
        std::optional<int> to;  // none: nothing happens
    };
    // Three tabs (the temporary group and two custom ones) first, then one.
    const std::vector<Case> cases{
        {3, true, 2, +1, 0},  {3, true, 0, -1, 2},   {3, true, 1, +1, 2},   {3, true, 1, +4, 2},
        {3, true, -1, +1, 0}, {3, false, 2, +1, {}}, {3, false, 0, -1, {}}, {3, false, 1, -1, 0},
        {3, false, 2, -5, 0}, {1, true, 0, +1, 0},   {1, true, 0, -1, 0},   {1, false, 0, +1, {}},
    };
    // One model serves every case. Two custom groups join the temporary one to make three tabs.
    CorvantileAppModel& m = makeActionModel();
    std::vector<ClipboardGroup> custom;
    for (int i = 0; i < 2; ++i) custom.push_back(seedGroup(QString("分组 %1").arg(i), i + 1));
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.groups << " tabs, wraps " << c.wraps << ", from "
                                        << c.from << " by " << c.delta);
        // The one-tab cases come last, so deleting the custom groups here leaves them deleted for
        // the rest of the table.
        if (c.groups == 1) {
            for (const ClipboardGroup& group : custom)
                persistence->real().softDeleteGroup(group.id, userA);
        }
        m.store().loadGroups();
        ASSERT_EQ(m.store().groups().size(), size_t(c.groups));
        // An id that matches no tab: the move starts from index 0 and leaves the selection alone.
        const QString start =
            c.from < 0 ? QStringLiteral("vanished") : m.store().groups()[size_t(c.from)].id;
        m.store().switchGroup(start);
        m.setGroupSwitchWrapsAround(c.wraps);
        // Index 7 shows whether the switch reset the selection. It is reset only when a listed
        // group was left.
        m.setSelectedIndex(7);

        // With a single tab and wrapping on, the move lands on the same group, and that still
        // counts as a switch.
        m.switchGroupRelative(c.delta);

        if (c.to) {
            EXPECT_EQ(m.store().currentGroupId(), m.store().groups()[size_t(*c.to)].id);
            EXPECT_EQ(m.selectedIndex(), c.from < 0 ? 7 : 0);
        } else {
            EXPECT_EQ(m.store().currentGroupId(), start);
            EXPECT_EQ(m.selectedIndex(), 7);
        }
        // Lets the switch's page read end before the next case reloads the groups.
        waitForAsyncReads();
    }
}

TEST_F(CorvantileAppModelCopyTest, JumpingToPositionSelectsTheItemSeveralPagesDeep) {
    const ClipboardGroup work = seedGroup("工作", 1);
    // 400 cards, four pages of 100.
    seedItems(400, work.id);
    CorvantileAppModel& m = makeActionModel();
    m.store().loadGroups();
    // The store's own order, so order[349] is the card the list must reach.
    const std::vector<ClipboardItem> order = persistence->real().fetchItems(work.id, userA, 0, 400);
    // Advancing the clock lets the search text become the filter, as the assertion checks.
    clock.advance(200);
    m.setSearchText("item");
    clock.advance(200);
    ASSERT_TRUE(m.store().currentFilter().isSearch());
    const qint64 cue = m.selectionScrollCue();

    // The reveal clears the search, switches to the card's group and records the card as pending.
    m.revealInGroup(order[349]);
    EXPECT_EQ(m.searchText(), "");
    EXPECT_EQ(m.store().currentGroupId(), work.id);
    EXPECT_EQ(m.pendingRevealItemId(), order[349].id);

    // Pages load until the card is listed. The pending id is then cleared and the card selected,
    // so the cue rises by exactly one.
    ASSERT_TRUE(waitFor([&] { return !m.pendingRevealItemId().has_value(); }));
    EXPECT_EQ(m.selectedIndex(), 349);
    EXPECT_EQ(m.selectionScrollCue(), cue + 1);
    EXPECT_EQ(m.store().visibleItems().size(), 400u);
    // The search that was emptied for the reveal applies here without resetting the selection, and
    // the flag that guarded against that reset is now clear.
    clock.advance(200);  // the emptied search settles without moving the selection
    EXPECT_EQ(m.selectedIndex(), 349);
    EXPECT_FALSE(m.suppressNextSearchSelectionReset());
}

TEST_F(CorvantileAppModelCopyTest, JumpingToAVanishedItemGivesUp) {
    CorvantileAppModel& m = makeActionModel();
    const ClipboardItem gone = storedItem("gone", VisibilityType::public_);
    for (int i = 0; i < 3; ++i) storedItem(QString("kept %1").arg(i), VisibilityType::public_);
    // Soft-deleted, so no page will list it.
    persistence->real().softDeleteItem(gone.id, userA);
    reload();
    m.setSelectedIndex(2);

    // The card's group is already current, so the filter is set again, no load finds the card, and
    // the reveal gives up.
    m.revealInGroup(gone);
    ASSERT_TRUE(waitFor([&] { return !m.pendingRevealItemId().has_value(); }));
    EXPECT_EQ(m.selectedIndex(), 2) << "the same group: the filter is set, nothing else";
}

}  // namespace
