// The app model's retention commit, shortcut changes, relaunch and text
// recognition, over a real store. Recognition runs the real engine on
// pictures drawn at test time, and its clipboard writes go through the real
// pasteboard service onto an in-memory clipboard that the model's own
// clipboard monitor watches.
#include "AppModel/AppModelActionsFixture.h"
#include "AppModel/TextRecognitionAction.h"
#include "Platform/Pasteboard.h"
#include "support/QtPrinting.h"
#include "support/TextPicture.h"

#include <memory>
#include <vector>

using namespace corvantile;
using namespace corvantile::test;

namespace {

// One day in milliseconds, 24 × 3600 × 1000 = 86 400 000. It is held in qint64, so seedAged's
// ageDays * kDayMs is computed in 64 bits; ten days gives 864 000 000 ms.
constexpr qint64 kDayMs = 24 * 3600 * 1000;

// Adds two helpers over the actions fixture. One seeds temporary cards with a back-dated creation
// time straight into the real store; the other counts the temporary cards still live for userA.
class CorvantileAppModelSettingsActionsTest : public AppModelActionsFixture {
protected:
    // `count` temporary cards made `ageDays` days ago.
    void seedAged(int count, int ageDays) {
        // Each card's text carries its age and its index, such as "aged 10 0" and "aged 10 1", so
        // no two seeded cards share a text.
        for (int i = 0; i < count; ++i) {
            ClipboardItem item = textItem(QString("aged %1 %2").arg(ageDays).arg(i));
            // Back-dates the card on the fixture's clock, so its age is measured against the same
            // now the retention code reads; ageDays 3 gives now − 259 200 000.
            item.createdAt = clock.nowMs() - ageDays * kDayMs;
            persistence->real().insertItem(item);
        }
    }

    // Counts userA's cards in the temporary group as the real store sees them; the retention test
    // uses it to show nothing was deleted before consent.
    qint64 liveTemporaryCount() { return persistence->real().countItems(temp(), userA); }
};

// --- Retention ---------------------------------------------------------------------------

TEST_F(CorvantileAppModelSettingsActionsTest, AShorterLevelThatWouldDeleteItemsWaitsForConsent) {
    using Level = TemporaryRetentionLevel;
    // One commit: the level asked for, the shorten request expected to wait afterwards (none when
    // nothing would be deleted), and the level in force afterwards.
    struct Case {
        const char* what;
        Level level;
        std::optional<RetentionShortenRequest> request;
        Level levelAfter;
    };
    // One month now; two cards of 10 days and one of 3 days wait in the
    // temporary group, and two of today.
    const std::vector<Case> cases{
        {"the current level", Level::month(1), std::nullopt, Level::month(1)},
        {"a shorter level deleting nothing", Level::week(2), std::nullopt, Level::week(2)},
        {"a shorter level deleting 3", Level::day(2),
         RetentionShortenRequest{Level::week(2), Level::day(2), 3}, Level::week(2)},
        {"a longer level", Level::year(1), std::nullopt, Level::year(1)},
    };
    CorvantileAppModel& m = makeActionModel();
    // Ages of 10, 3 and 0 days: a two-week level keeps all five cards, while a two-day level would
    // delete the three older ones, which gives the count 3 in the expected request.
    seedAged(2, 10);
    seedAged(1, 3);
    seedAged(2, 0);
    // The cases run in order on one model, so each starts from the level the one before left. The
    // third case's request names week(2) as its current level because the second case applied it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Write count before the commit, so the current-level case can show it writes nothing at
        // all.
        const int writesBefore = persistence->calls("setSetting");
        m.commitRetentionLevel(c.level);
        EXPECT_EQ(m.pendingRetentionShorten(), c.request);
        EXPECT_EQ(m.temporaryRetentionLevel(), c.levelAfter);
        // Month(1) is the level at creation and has no row. Any other level in force must be
        // stored as its storage value; a level only waiting in a request is not stored.
        EXPECT_EQ(row("temporary_retention_level"),
                  c.levelAfter == Level::month(1) ? std::nullopt
                                                  : std::optional(c.levelAfter.storageValue()));
        // Only the first case commits the level already in force; the others may write the level
        // they apply.
        if (c.level == Level::month(1)) {
            EXPECT_EQ(persistence->calls("setSetting"), writesBefore) << "nothing at all";
        }
        // Five live cards after every case: a waiting request deletes nothing, and week(2) and
        // year(1) both keep the 10-day-old cards.
        EXPECT_EQ(liveTemporaryCount(), 5) << "nothing is deleted before the user agrees";
        // What the settings window does on cancel, as the next commit starts.
        m.setPendingRetentionShorten(std::nullopt);
    }

    // Confirming assigns the new level, which deletes the three.
    m.commitRetentionLevel(Level::day(2));
    // After the loop the level is year(1), so this commit yields a request from year(1) to day(2)
    // for the same three cards.
    ASSERT_TRUE(m.pendingRetentionShorten());
    const Level confirmed = m.pendingRetentionShorten()->newLevel;
    m.setPendingRetentionShorten(std::nullopt);
    // The confirm path clears the request first and then assigns its newLevel. The assignment
    // itself enforces the shorter age and deletes, leaving the two cards made today.
    m.setTemporaryRetentionLevel(confirmed);
    EXPECT_EQ(liveTemporaryCount(), 2);
    // The stored form is the level's kind and count, so day(2) becomes "day:2".
    EXPECT_EQ(row("temporary_retention_level"), QString("day:2"));
}

// --- Shortcuts ---------------------------------------------------------------------------

TEST_F(CorvantileAppModelSettingsActionsTest, AGlobalShortcutIsStoredOnlyOnceItIsRegistered) {
    using Shortcut = GlobalHotKeyManager::Shortcut;
    const Shortcut ctrlShiftB{11, 0x300};
    const Shortcut ctrlAltN{45, 0x900};
    CorvantileAppModel& m = makeActionModel();
    QList<Shortcut> requested;
    bool refuse = false;
    // Takes the registrar's place: it records every shortcut it is asked to register and, while
    // refuse is set, throws the registration error the model has to catch.
    m.onGlobalShortcutChangeRequested = [&](const Shortcut& shortcut) {
        requested.append(shortcut);
        if (refuse) {
            throw GlobalHotKeyManager::RegistrationError::registerHotKey(
                GlobalHotKeyManager::RegistrationError::statusAlreadyTaken);
        }
    };

    // The current shortcut: neither registered nor written.
    m.applyGlobalShortcut(Shortcut::defaultShortcut());
    // Applying the shortcut already in force asks the registrar nothing and writes no row.
    EXPECT_TRUE(requested.isEmpty());
    EXPECT_EQ(row("hotkey_global"), std::nullopt);

    refuse = true;
    // A refused registration: the registrar was asked once, the error text names the combination,
    // and both the shortcut in force and the stored row stay as they were.
    m.applyGlobalShortcut(ctrlShiftB);
    EXPECT_EQ(requested, QList<Shortcut>{ctrlShiftB});
    EXPECT_EQ(m.globalShortcutRegistrationError(), QString("Could not use Ctrl+Shift+B."));
    EXPECT_EQ(m.globalShortcut(), Shortcut::defaultShortcut());
    EXPECT_EQ(row("hotkey_global"), std::nullopt);

    refuse = false;
    // An accepted registration replaces the shortcut, clears the earlier error and stores the
    // shortcut as JSON, which reads back through fromJsonBytes.
    m.applyGlobalShortcut(ctrlAltN);
    EXPECT_EQ(m.globalShortcut(), ctrlAltN);
    EXPECT_EQ(m.globalShortcutRegistrationError(), std::nullopt);
    EXPECT_EQ(Shortcut::fromJsonBytes(row("hotkey_global").value_or("").toUtf8()), ctrlAltN);

    // Without a registrar the change is taken as it is.
    m.onGlobalShortcutChangeRequested = nullptr;
    // With the handler null there is nothing to ask, so the model takes the shortcut and stores it
    // at once.
    m.applyGlobalShortcut(ctrlShiftB);
    EXPECT_EQ(m.globalShortcut(), ctrlShiftB);
    EXPECT_EQ(Shortcut::fromJsonBytes(row("hotkey_global").value_or("").toUtf8()), ctrlShiftB);
}

TEST_F(CorvantileAppModelSettingsActionsTest, TheGroupSwitchKeysChangeOnlyWhereGiven) {
    // Each optional part left empty keeps that part of the current shortcut; a given value, zero
    // included, replaces it.
    struct Case {
        std::optional<quint64> modifierFlags;
        std::optional<quint16> previousKeyCode;
        std::optional<quint16> nextKeyCode;
        GroupSwitchShortcut expected;
    };
    // Applied in order from the creation value {1048576, 123, 124}. The first case changes only
    // the next key, to 2; the second only the modifiers; the third sets the previous key to 0; the
    // last restores all three parts.
    const std::vector<Case> cases{
        {std::nullopt, std::nullopt, 2, {1048576, 123, 2}},
        {524288, std::nullopt, std::nullopt, {524288, 123, 2}},
        {std::nullopt, 0, std::nullopt, {524288, 0, 2}},
        // The settings window's reset.
        {0x100000, 123, 124, {1048576, 123, 124}},
    };
    CorvantileAppModel& m = makeActionModel();
    for (const Case& c : cases) {
        m.updateGroupSwitchShortcut(c.modifierFlags, c.previousKeyCode, c.nextKeyCode);
        EXPECT_EQ(m.groupSwitchShortcut(), c.expected);
        // Each change is also stored, as JSON that reads back to the expected value.
        EXPECT_EQ(
            GroupSwitchShortcut::fromJsonBytes(row("hotkey_group_switch").value_or("").toUtf8()),
            c.expected);
    }
    // Nothing given, or only what already holds: nothing is written.
    const int writes = persistence->calls("setSetting");
    // All parts empty changes nothing. After the reset case, 123 and 124 are already the previous
    // and next keys, so neither call may write.
    m.updateGroupSwitchShortcut(std::nullopt, std::nullopt, std::nullopt);
    m.updateGroupSwitchShortcut(std::nullopt, 123, 124);
    EXPECT_EQ(persistence->calls("setSetting"), writes);
}

// --- Relaunch ----------------------------------------------------------------------------

TEST(CorvantileAppModelRestartTest, TheProgramQuitsWithZeroWhetherOrNotTheNewOneStarted) {
    // Runs restartApp once with a relaunch that reports success and once with one that reports
    // failure. In both, the relaunch runs first and the quit follows with status 0.
    for (const bool started : {true, false}) {
        QStringList steps;
        CorvantileAppModel::restartApp(
            [&] {
                steps << "relaunch";
                return started;
            },
            [&](int status) { steps << QString("quit %1").arg(status); });
        EXPECT_EQ(steps, (QStringList{"relaunch", "quit 0"}));
    }
}

// --- Text recognition --------------------------------------------------------------------

class CorvantileAppModelTextRecognitionTest : public CorvantileAppModelSettingsActionsTest {
protected:
    // The expected text: lines joined by a newline, with the top line first.
    static inline const QString twoLines = QStringLiteral("剪贴板历史记录\nHello World 2025");

    // The lines sit at y 80 and y 170, but the list gives the y-170 line first, so only sorting by
    // position yields twoLines.
    static QByteArray twoLinePicture() {
        // Drawn bottom line first: the order comes from the positions.
        return textPicture({{QStringLiteral("Hello World 2025"), {40, 170}},
                            {QStringLiteral("剪贴板历史记录"), {40, 80}}});
    }

    // Adds a panel-close hook that appends "close" to the fixture's shared log, so a test can
    // check where closing falls between the write and the completion report.
    CorvantileAppModel& makeRecognitionModel() {
        CorvantileAppModel& m = makeActionModel();
        m.requestClosePanel = [this] { log->append("close"); };
        return m;
    }

    // Builds a temporary-group image card with a fresh UUIDv7 id. Either the full image or the
    // thumbnail may be left empty, which chooses the bytes recognition gets.
    static ClipboardItem imageCard(std::optional<QByteArray> image,
                                   std::optional<QByteArray> thumbnail) {
        ClipboardItem card;
        card.id = UUIDv7Generator::generate();
        card.contentType = ContentType::image;
        card.imageData = std::move(image);
        card.thumbnailData = std::move(thumbnail);
        card.groupId = temp();
        return card;
    }

    // A bound for a stuck recognition, not a speed goal: the Chinese model is
    // slow to load on a busy machine.
    static constexpr int kRecognitionBoundMs = 240'000;

    // Waits (bounded; the engine may have to start) for the toast.
    bool toastShows(const QString& message) {
        // Polls the model's toast until it equals message or the bound runs out, returning false
        // on time-out so callers can ASSERT on it.
        return waitFor([&] { return model->toastMessage() == message; }, kRecognitionBoundMs);
    }
};

TEST_F(CorvantileAppModelTextRecognitionTest, PastingTheTextLeavesTheHistoryAsItWas) {
    CorvantileAppModel& m = makeRecognitionModel();
    // A public card stored before the action; the visible ids after reload are the history the
    // paste must leave unchanged.
    storedItem("earlier", VisibilityType::public_);
    reload();
    const QStringList before = ids(m.store().visibleItems());

    // No thumbnail is given, so the full image is the only picture.
    m.performOCRAction(imageCard(twoLinePicture(), std::nullopt), OCRAction::paste);
    ASSERT_TRUE(toastShows(TextRecognitionAction::pastedMessage));
    EXPECT_EQ(pasteboard->string(), twoLines);
    // Exactly one plain-text write went out. The log shows the order: the write with that item's
    // id, then the panel closing, then the completion report.
    ASSERT_EQ(recording->plainTextItems().size(), 1);
    EXPECT_EQ(*log, (QStringList{"plainText " + recording->plainTextItems().front().id, "close",
                                 "complete"}));
    // The paste keystroke goes out 0.3 s after the write.
    clock.advance(299);
    // At 299 ms after the write no keystroke has been posted; the millisecond that reaches 300 ms
    // posts exactly one.
    EXPECT_EQ(poster->postedCount(), 0);
    clock.advance(1);
    EXPECT_EQ(poster->postedCount(), 1);

    EXPECT_FALSE(nextCaptureDelivered()) << "our own write is not captured";
    // Reloading the first page shows the same ids as before, so the recognised text left no card
    // behind.
    m.store().loadFirstPage();
    EXPECT_EQ(ids(m.store().visibleItems()), before);
}

TEST_F(CorvantileAppModelTextRecognitionTest, CopyingTheTextIsCapturedLikeAnyCopy) {
    CorvantileAppModel& m = makeRecognitionModel();
    // Stored first, then "newer" after it, so the card equal to the recognised text starts in
    // second place.
    const ClipboardItem same = storedItem(twoLines, VisibilityType::public_);
    storedItem("newer", VisibilityType::public_);

    // A picture kept only in its file: its thumbnail is read.
    m.performOCRAction(imageCard(std::nullopt, twoLinePicture()), OCRAction::copy);
    ASSERT_TRUE(toastShows(TextRecognitionAction::copiedMessage));
    EXPECT_EQ(pasteboard->string(), twoLines);
    // A public image's text gets no password-manager hint, unlike the protected cases below.
    EXPECT_FALSE(pasteboard->contentTypes().contains(Pasteboard::passwordManagerHintType()));
    EXPECT_EQ(log->size(), 1) << "neither closed, nor pasted, nor reported complete";
    // Even a full second later no keystroke is posted: copying never pastes.
    clock.advance(1000);
    EXPECT_EQ(poster->postedCount(), 0);

    // The equal temporary card moves to the front instead of a new card.
    ASSERT_TRUE(nextCaptureDelivered());
    // Reloads on each poll until the equal card is first; the count of 2 then shows it moved
    // rather than being added again.
    EXPECT_TRUE(waitFor([&] {
        m.store().loadFirstPage();
        return !m.store().visibleItems().empty() && m.store().visibleItems()[0].id == same.id;
    }));
    EXPECT_EQ(m.store().visibleItems().size(), 2u);

    // A text never seen before becomes a new card.
    m.performOCRAction(
        imageCard(textPicture({{QStringLiteral("Fresh words"), {40, 120}}}), std::nullopt),
        OCRAction::copy);
    // The toast would read the same as the earlier copy's, so the pasteboard text is what marks
    // this run as done.
    ASSERT_TRUE(waitFor([&] { return pasteboard->string() == QString("Fresh words"); },
                        kRecognitionBoundMs));
    ASSERT_TRUE(nextCaptureDelivered());
    // A third card, first in the list, holds the new text.
    EXPECT_TRUE(waitFor([&] {
        m.store().loadFirstPage();
        return m.store().visibleItems().size() == 3u &&
               m.store().visibleItems()[0].textContent == QString("Fresh words");
    }));
}

// The text of a revealed private or semi-private image is as protected as
// the image: its copy becomes a card of the image's visibility, never the
// public card a captured copy would be.
TEST_F(CorvantileAppModelTextRecognitionTest, CopyingTheTextOfAProtectedImageKeepsItsVisibility) {
    CorvantileAppModel& m = makeRecognitionModel();
    struct Case {
        VisibilityType visibility;
        QByteArray picture;
        QString text;
    };
    const Case cases[] = {
        {VisibilityType::private_, twoLinePicture(), twoLines},
        {VisibilityType::semiPrivate, textPicture({{QStringLiteral("Fresh words"), {40, 120}}}),
         QStringLiteral("Fresh words")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.visibility));
        // Lets the previous case's timers run out, so its toast and pending work cannot be taken
        // for this case's.
        settleTimers();
        ClipboardItem card = imageCard(c.picture, std::nullopt);
        card.visibilityType = c.visibility;
        m.performOCRAction(card, OCRAction::copy);
        // The pasteboard text marks completion, because both cases end with the same copied toast.
        ASSERT_TRUE(waitFor([&] { return pasteboard->string() == c.text; }, kRecognitionBoundMs));
        EXPECT_EQ(m.toastMessage(), TextRecognitionAction::copiedMessage);
        // The copy carries the secret hint under the hint type, so other clipboard histories can
        // tell it apart.
        EXPECT_EQ(pasteboard->contentOf(Pasteboard::passwordManagerHintType()),
                  Pasteboard::secretHint())
            << "marked secret for other clipboard histories";
        // The model's own monitor does not turn this write into a capture; the card is stored by
        // the action itself.
        EXPECT_FALSE(nextCaptureDelivered()) << "the copy is no public capture";
        std::optional<ClipboardItem> stored;
        // Reloads the first page on each poll and keeps the last visible card with the copied
        // text. Stored is reset each time, so a card found on an earlier poll cannot count.
        EXPECT_TRUE(waitFor([&] {
            m.store().loadFirstPage();
            stored.reset();
            for (const ClipboardItem& item : m.store().visibleItems())
                if (item.textContent == c.text) stored = item;
            return stored.has_value();
        }));
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->visibilityType, c.visibility);
        EXPECT_EQ(stored->groupId, temp());
        // The card's title is what extractTitle gives for the copied text.
        EXPECT_EQ(stored->sourceFileName, ClipboardItem::extractTitle(c.text));
        // Exactly one card has that text: the stored copy, with no second card from a capture.
        EXPECT_EQ(
            std::count_if(m.store().visibleItems().begin(), m.store().visibleItems().end(),
                          [&](const ClipboardItem& item) { return item.textContent == c.text; }),
            1);
        EXPECT_EQ(poster->postedCount(), 0);
    }
}

TEST_F(CorvantileAppModelTextRecognitionTest, EveryOtherOutcomeEndsInAToastAndWritesNothing) {
    // One failing input: the card, the paste-disabled reason the auth stub reports, and the toast
    // expected for copy and paste alike.
    struct Case {
        const char* what;
        ClipboardItem card;
        QString refusal;
        QString toast;
    };
    // A picture with nothing drawn, bytes that decode as no image, a card with no bytes at all, a
    // card whose bytes are empty, and a refusal whose own text becomes the toast.
    const std::vector<Case> cases{
        {"no picture text", imageCard(textPicture({}), std::nullopt), "",
         TextRecognitionAction::noTextMessage},
        {"bytes that are no picture", imageCard(QByteArray("plain text bytes"), std::nullopt), "",
         TextRecognitionAction::failedMessage},
        {"neither image nor thumbnail", imageCard(std::nullopt, std::nullopt), "",
         QStringLiteral("无法获取图片数据")},
        {"empty bytes", imageCard(QByteArray(), QByteArray()), "",
         QStringLiteral("无法获取图片数据")},
        {"copying refused", imageCard(twoLinePicture(), std::nullopt),
         QStringLiteral("请先登录后使用"), QStringLiteral("请先登录后使用")},
    };
    CorvantileAppModel& m = makeRecognitionModel();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auth->setPasteDisabledReason(c.refusal);
        for (const OCRAction action : {OCRAction::copy, OCRAction::paste}) {
            settleTimers();
            // Each run starts with no toast showing, so toastShows only succeeds on this run's
            // toast; settleTimers has let the previous run's toast expire.
            ASSERT_EQ(m.toastMessage(), std::nullopt);
            m.performOCRAction(c.card, action);
            ASSERT_TRUE(toastShows(c.toast));
        }
    }
    // A refusal recognises nothing: no result arrives later either.
    auth->setPasteDisabledReason({});
    settleTimers();
    // A normal copy after all the failures.
    m.performOCRAction(imageCard(twoLinePicture(), std::nullopt), OCRAction::copy);
    ASSERT_TRUE(toastShows(TextRecognitionAction::copiedMessage));
    // One plain-text write and one log entry: the failed and refused runs wrote nothing, and no
    // recognition result from them arrived late.
    EXPECT_EQ(recording->plainTextItems().size(), 1);
    EXPECT_EQ(log->size(), 1);
    EXPECT_EQ(poster->postedCount(), 0);
}

}  // namespace
