// How the copier puts cards on the clipboard: the order of suppression,
// write, paste and completion, the image and the rich text loaded first, a
// later copy superseding a waiting one, and the plain-text key.
#include "AppModel/PasteboardCopier.h"
#include "Platform/Clock.h"
#include "Services/PasteboardService.h"
#include "support/DataKeyScope.h"
#include "support/FakeFrontApplication.h"
#include "support/FakeKeystrokePoster.h"
#include "support/FakePasteboard.h"
#include "support/LegacySchemas.h"
#include "support/RecordingPasteboardService.h"

#include <QCoreApplication>
#include <QFuture>
#include <QFutureWatcher>
#include <QPromise>
#include <QSignalSpy>
#include <QTest>

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace corvantile;
using namespace corvantile::test;

namespace {

// Wraps a QFuture in a task, so a hook's load finishes only when the test completes the matching
// promise.
QCoro::Task<FullImageData> awaitLoad(QFuture<FullImageData> answer) {
    FullImageData data = co_await answer;
    co_return data;
}

// A task that already holds its answer, for loads that the test answers at once.
QCoro::Task<FullImageData> loaded(FullImageData data) {
    co_return data;
}

class PasteboardCopierTest : public ::testing::Test {
protected:
    void SetUp() override { build(); }

    // Each hook appends to the shared log, so one list shows the order of suppression, reads,
    // writes, paste and completion. Calling build again replaces the copier with one that uses the
    // current flags.
    void build() {
        PasteboardCopier::Hooks hooks;
        hooks.suppressNextCapture = [this](const QString& key) { log->append("suppress " + key); };
        // Every image load leaves a pending promise in loads. An index passed to answerLoad counts
        // image loads and held rich-text reads together, in the order they were made.
        hooks.loadFullImage = [this](QString id) {
            auto promise = std::make_shared<QPromise<FullImageData>>();
            promise->start();
            loads.push_back(promise);
            log->append("load " + id);
            return awaitLoad(promise->future());
        };
        // Answered at once with the rich text of `richTexts`, unless the
        // test holds the answers.
        hooks.loadRichText = [this](QString id) {
            log->append("rich " + id);
            // For an id missing from richTexts, value() returns an empty optional, so the card is
            // written without rich text.
            if (!holdRichText) return loaded(FullImageData{std::nullopt, richTexts.value(id)});
            auto promise = std::make_shared<QPromise<FullImageData>>();
            promise->start();
            loads.push_back(promise);
            return awaitLoad(promise->future());
        };
        hooks.showToast = [this](const QString& message, double seconds) {
            toasts.append(message);
            // Every toast in these tests is expected to last 2 seconds.
            EXPECT_EQ(seconds, 2);
        };
        // The result tells the copier whether the shell took the paste. False makes the copier
        // post its own keystroke, as WithoutTheShellTheCopierTypesCtrlV50msLater shows.
        hooks.requestPaste = [this] {
            log->append("paste");
            return shellTakesPaste;
        };
        hooks.copyComplete = [this] { log->append("complete"); };
        copier = std::make_unique<PasteboardCopier>(service, clock, *keys.store, poster,
                                                    std::move(hooks));
    }

    // Answers the `n`th image load and lets the copy that waits for it go on.
    void answerLoad(size_t n, FullImageData data) {
        ASSERT_LT(n, loads.size());
        // The copy waits on the load through a watcher of its own, made when
        // it began to wait; a watcher made now hears of the end after it.
        QFutureWatcher<FullImageData> witness;
        QSignalSpy ended(&witness, &QFutureWatcherBase::finished);
        witness.setFuture(loads[n]->future());
        loads[n]->addResult(data);
        loads[n]->finish();
        // The signal may already have arrived by the time the spy is checked; otherwise this waits
        // up to 5 s. The extra event rounds then let the copier's own watcher and coroutine
        // resume.
        ASSERT_TRUE(ended.count() > 0 || ended.wait(5000));
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    }

    // A text card with no rich text, so the copier reads its rich text before writing.
    ClipboardItem textItem(const QString& text) {
        ClipboardItem item;
        item.id = "text-" + text;
        item.userId = "user-a";
        item.contentType = ContentType::text;
        item.textContent = text;
        item.duplicateKey =
            ClipboardItem::computeDuplicateKey(ContentType::text, text, {}, keys.hasher());
        return item;
    }

    // An image card with only a thumbnail, so the copier has to load the full image before it can
    // write. Its key is "image:" followed by the id.
    ClipboardItem imageWithoutBytes(const QString& id) {
        ClipboardItem item;
        item.id = id;
        item.userId = "user-a";
        item.contentType = ContentType::image;
        item.thumbnailData = QByteArray("thumb");
        item.duplicateKey = "image:" + id;
        return item;
    }

    KeyStoreScope keys;
    ManualClock clock;
    std::shared_ptr<QStringList> log = std::make_shared<QStringList>();
    std::shared_ptr<FakePasteboard> pasteboard = std::make_shared<FakePasteboard>();
    // The recording service wraps a real PasteboardService over FakePasteboard. It records the
    // items written and adds its own entries to the same log as the hooks.
    std::shared_ptr<RecordingPasteboardService> service =
        std::make_shared<RecordingPasteboardService>(
            log, std::make_shared<PasteboardService>(pasteboard, *keys.store, clock,
                                                     std::make_shared<FakeFrontApplication>()));
    std::shared_ptr<FakeKeystrokePoster> poster = std::make_shared<FakeKeystrokePoster>();
    // What requestPaste returns.
    bool shellTakesPaste = true;
    QHash<QString, std::optional<QByteArray>> richTexts;
    // When true, rich-text reads stay pending until answerLoad, just as image loads do.
    bool holdRichText = false;
    QStringList toasts;
    // Pending loads, kept in the order they were made.
    std::vector<std::shared_ptr<QPromise<FullImageData>>> loads;
    std::unique_ptr<PasteboardCopier> copier;
};

TEST_F(PasteboardCopierTest, ACardIsSuppressedThenWrittenThenPastedThenReported) {
    const ClipboardItem item = textItem("hello");
    copier->writeAndPaste(item);

    // Suppression comes before anything else, and completion comes last, after the paste request.
    EXPECT_EQ(*log, (QStringList{"suppress " + item.duplicateKey, "rich " + item.id,
                                 "write " + item.id, "paste", "complete"}));
    EXPECT_EQ(pasteboard->string(), "hello");
    EXPECT_TRUE(toasts.isEmpty()) << "a paste confirms nothing";
    // Advancing the clock shows that no keystroke was scheduled for later.
    clock.advance(1000);
    EXPECT_EQ(poster->postedCount(), 0) << "the shell took the paste";
}

TEST_F(PasteboardCopierTest, WithoutTheShellTheCopierTypesCtrlV50msLater) {
    shellTakesPaste = false;
    build();
    copier->writeAndPaste(textItem("hello"));
    EXPECT_EQ(log->last(), "complete");
    // The ManualClock shows the exact delay: nothing at 49 ms, one keystroke at 50 ms.
    clock.advance(49);
    EXPECT_EQ(poster->postedCount(), 0);
    clock.advance(1);
    EXPECT_EQ(poster->postedCount(), 1);
}

TEST_F(PasteboardCopierTest, AFailedWriteSaysSoAndThePasteStillFollows) {
    service->setFailWrites(true);
    const ClipboardItem item = textItem("hello");

    copier->writeAndPaste(item);
    EXPECT_EQ(*log, (QStringList{"suppress " + item.duplicateKey, "rich " + item.id,
                                 "write " + item.id, "paste", "complete"}));
    // A failed write shows the failure toast, but the paste and the completion still follow.
    EXPECT_EQ(toasts, QStringList{"复制失败"});

    log->clear();
    copier->writeAndConfirm(item);
    // writeAndConfirm shows the failure toast in place of the success toast, and it never pastes.
    EXPECT_EQ(toasts, (QStringList{"复制失败", "复制失败"}));
    EXPECT_FALSE(log->contains("paste"));
}

TEST_F(PasteboardCopierTest, AConfirmedCopyShowsTheToastAndNeitherPastesNorCompletes) {
    const ClipboardItem item = textItem("menu copy");
    copier->writeAndConfirm(item);
    EXPECT_EQ(*log, (QStringList{"suppress " + item.duplicateKey, "rich " + item.id,
                                 "write " + item.id}));
    EXPECT_EQ(toasts, QStringList{"已复制到剪贴板"});
    clock.advance(1000);
    EXPECT_EQ(poster->postedCount(), 0);
}

TEST_F(PasteboardCopierTest, AnImageWithoutBytesIsLoadedBeforeTheWrite) {
    const ClipboardItem item = imageWithoutBytes("img");
    const QByteArray png = LegacySchemas::samplePng();
    copier->writeAndPaste(item);

    // The image's stored key is suppressed before the load. No rich text is read separately,
    // because the loaded data carries it.
    EXPECT_EQ(*log, (QStringList{"suppress image:img", "load img"}));
    EXPECT_TRUE(copier->isWaitingForImage());

    answerLoad(0, FullImageData{png, QByteArray("rtf")});
    EXPECT_FALSE(copier->isWaitingForImage());
    EXPECT_EQ(*log,
              (QStringList{"suppress image:img", "load img", "write img", "paste", "complete"}));
    ASSERT_EQ(service->writtenItems().size(), 1);
    EXPECT_EQ(service->writtenItems().front().imageData, png);
    // Both parts of the loaded data reach the written item.
    EXPECT_EQ(service->writtenItems().front().rtfData, QByteArray("rtf"));
    EXPECT_EQ(pasteboard->contentOf("image/png"), png);
}

// The panel's rows leave the rich text in the store: a text card is written
// once its rich text has been read, so a copy with formatting pastes back
// with it.
TEST_F(PasteboardCopierTest, ATextCardIsWrittenWithTheRichTextItsRowLacked) {
    const QByteArray rtf("{\\rtf1\\ansi {\\b bold} words}");
    // Holding the read makes loads[0] the rich-text read.
    holdRichText = true;
    const ClipboardItem item = textItem("bold words");
    copier->writeAndPaste(item);
    EXPECT_EQ(*log, (QStringList{"suppress " + item.duplicateKey, "rich " + item.id}));
    // isWaitingForImage is also true while the copier waits for rich text.
    EXPECT_TRUE(copier->isWaitingForImage());
    EXPECT_TRUE(service->writtenItems().empty()) << "nothing before the rich text is read";

    answerLoad(0, FullImageData{std::nullopt, rtf});
    // mid(2) skips the suppress and rich entries checked above.
    EXPECT_EQ(log->mid(2), (QStringList{"write " + item.id, "paste", "complete"}));
    EXPECT_EQ(pasteboard->string(), "bold words");
    EXPECT_EQ(pasteboard->contentOf("text/rtf"), rtf);

    // A rich text already in hand is not read again.
    log->clear();
    ClipboardItem inHand = textItem("in hand");
    inHand.rtfData = rtf;
    copier->writeAndConfirm(inHand);
    EXPECT_EQ(*log, (QStringList{"suppress " + inHand.duplicateKey, "write " + inHand.id}));
    EXPECT_EQ(pasteboard->contentOf("text/rtf"), rtf);

    // The panel closing calls off a paste still reading its rich text.
    log->clear();
    copier->writeAndPaste(textItem("late"));
    copier->cancelPendingPaste();
    // The in-hand copy made no load, so the held read for "late" is loads[1]. After the cancel,
    // only its suppress and rich entries remain, and the clipboard still holds "in hand".
    answerLoad(1, FullImageData{std::nullopt, rtf});
    clock.advance(1000);
    EXPECT_EQ(log->size(), 2) << log->join(", ").toStdString();
    EXPECT_EQ(pasteboard->string(), "in hand");
}

TEST_F(PasteboardCopierTest, AnImagePulledWithoutKeyLetsTheKeyOfItsLoadedBytesNotThrough) {
    // As it arrives from another device: no bytes, no duplicate key.
    ClipboardItem item = imageWithoutBytes("pulled");
    item.duplicateKey.clear();
    const QByteArray png = LegacySchemas::samplePng();
    copier->writeAndPaste(item);
    answerLoad(0, FullImageData{png, std::nullopt});
    // Waits up to 5 s for completion instead of relying on answerLoad's event rounds alone.
    ASSERT_TRUE(QTest::qWaitFor([&] { return log->contains("complete"); }, 5000))
        << log->join(", ").toStdString();
    const QString key =
        ClipboardItem::computeDuplicateKey(ContentType::image, std::nullopt, png, keys.hasher());
    ASSERT_FALSE(key.isEmpty());
    // The key is only known once the bytes have loaded, so the loaded image's key is suppressed
    // after the load and before the write.
    EXPECT_EQ(log->mid(1),
              (QStringList{"load pulled", "suppress " + key, "write pulled", "paste", "complete"}));
    EXPECT_EQ(pasteboard->contentOf("image/png"), png);
}

TEST_F(PasteboardCopierTest, AMissingFullImageIsWrittenWithoutBytesAndFails) {
    copier->writeAndPaste(imageWithoutBytes("gone"));
    // Empty data: the card is still written, without bytes, and the copy is reported as failed.
    answerLoad(0, FullImageData{});
    ASSERT_EQ(service->writtenItems().size(), 1);
    EXPECT_EQ(service->writtenItems().front().imageData, std::nullopt);
    EXPECT_EQ(toasts, QStringList{"复制失败"});
    EXPECT_EQ(log->mid(2), (QStringList{"write gone", "paste", "complete"}));
}

// The first two copies wait for their images. The text copy replaces them and goes through at
// once.
TEST_F(PasteboardCopierTest, ALaterCopySupersedesOneStillWaitingForItsImage) {
    copier->writeAndPaste(imageWithoutBytes("first"));
    copier->writeAndConfirm(imageWithoutBytes("second"));
    const ClipboardItem text = textItem("third");
    copier->writeAndPaste(text);
    EXPECT_FALSE(copier->isWaitingForImage());
    // mid(4) skips the suppress and load entries of the first two copies.
    EXPECT_EQ(log->mid(4), (QStringList{"suppress " + text.duplicateKey, "rich " + text.id,
                                        "write " + text.id, "paste", "complete"}));

    log->clear();
    answerLoad(1, FullImageData{QByteArray("second bytes"), std::nullopt});
    // Answering the loads out of order shows that neither superseded copy acts, whichever load
    // ends first.
    answerLoad(0, FullImageData{QByteArray("first bytes"), std::nullopt});
    EXPECT_TRUE(log->isEmpty()) << "the superseded copies write, paste and report nothing";
    EXPECT_TRUE(toasts.isEmpty());
    EXPECT_EQ(pasteboard->string(), "third");
}

TEST_F(PasteboardCopierTest, ACancelledPasteWaitingForItsImageWritesAndTypesNothing) {
    copier->writeAndPaste(imageWithoutBytes("img"));
    // Cancelling clears the wait at once. The later answer writes nothing, and no keystroke
    // follows.
    copier->cancelPendingPaste();
    EXPECT_FALSE(copier->isWaitingForImage());
    answerLoad(0, FullImageData{QByteArray("bytes"), std::nullopt});
    clock.advance(1000);
    EXPECT_EQ(*log, (QStringList{"suppress image:img", "load img"}));
    EXPECT_TRUE(service->writtenItems().empty());
    EXPECT_EQ(poster->postedCount(), 0);

    // A copy without a paste is no paste: it goes on.
    log->clear();
    copier->writeAndConfirm(imageWithoutBytes("menu"));
    // cancelPendingPaste leaves a confirm-only copy waiting, and it writes once its image arrives.
    copier->cancelPendingPaste();
    EXPECT_TRUE(copier->isWaitingForImage());
    answerLoad(1, FullImageData{LegacySchemas::samplePng(), std::nullopt});
    // mid(2) skips the suppress and load entries of "menu".
    EXPECT_EQ(log->mid(2), QStringList{"write menu"});
    EXPECT_EQ(toasts, QStringList{"已复制到剪贴板"});
}

TEST_F(PasteboardCopierTest, APlainTextCopyLetsItsOwnTextPassNotTheCardsKey) {
    const ClipboardItem image = imageWithoutBytes("img");
    // The plain-text key is derived from the card's text form, not from the image, so it differs
    // from the card's own key.
    const QString textKey = PasteboardService::plainTextDuplicateKey(image, keys.hasher());
    ASSERT_NE(textKey, image.duplicateKey);
    ASSERT_FALSE(textKey.isEmpty());

    copier->writePlainTextAndPaste(image, PasteboardCopier::PasteRoute::shellFirst);
    // Only text is written here, so no image load is started.
    EXPECT_EQ(*log, (QStringList{"suppress " + textKey, "plainText img", "paste", "complete"}));
    EXPECT_EQ(pasteboard->string(), "已复制的图片");
    EXPECT_TRUE(loads.empty()) << "no image is needed for its text";

    // The password prompt's route types the keystroke without asking the shell.
    log->clear();
    // ownKeystroke never calls requestPaste. It posts the keystroke 50 ms after completion.
    copier->writePlainTextAndPaste(textItem("words"), PasteboardCopier::PasteRoute::ownKeystroke);
    EXPECT_FALSE(log->contains("paste"));
    EXPECT_EQ(log->last(), "complete");
    clock.advance(50);
    EXPECT_EQ(poster->postedCount(), 1);
}

TEST_F(PasteboardCopierTest, ACopierGoneWhileWaitingDoesNothingWhenTheImageArrives) {
    copier->writeAndPaste(imageWithoutBytes("img"));
    // Destroying the copier while it waits means the image's later arrival writes, pastes and
    // reports nothing.
    copier.reset();
    answerLoad(0, FullImageData{QByteArray("bytes"), std::nullopt});
    EXPECT_EQ(*log, (QStringList{"suppress image:img", "load img"}));
}

}  // namespace
