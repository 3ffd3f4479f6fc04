// The panel while an import runs: its threads busy decoding pictures, and
// the store's one writer held, as the import holds it while it stores a
// batch. Opening the panel (it paints) and pasting a card by Return or
// Ctrl+Return wait for neither, and what they do still happens (the
// temporary group's clean-up once the write is done, the privacy password's
// guard at once).
#include "StatusBar/StatusBarTestSupport.h"

#include "AppModel/ImportExportFlow.h"
#include "support/HeldWrite.h"

#include <gtest/gtest.h>

namespace corvantile::test {
namespace {

constexpr qint64 dayMs = 86'400'000;

class StatusBarWhileWritingTest : public StatusBarFixture {
protected:
    void SetUp() override {
        StatusBarFixture::SetUp();
        // The store is opened again, so that its connections can run the
        // trigger that holds a write.
        HeldWrite::prepareConnections();
        reopenStore();
    }

    QString databasePath() const { return dir.filePath("corvantile.db"); }
};

TEST_F(StatusBarWhileWritingTest, OpeningThePanelLeavesItsCleanUpToTheWriteThatHoldsTheWriter) {
    makeController(3);
    // Two copies older than the retention (a month by default), at the end
    // of the list.
    const qint64 now = clock.nowMs();
    clock.setNow(now - 40 * dayMs);
    const std::vector<ClipboardItem> expired = seedItems(2, temp(), userA, "expired");
    clock.setNow(now);
    reload();
    ASSERT_EQ(model->store().visibleItems().size(), 5u);

    HeldWrite write(persistence, databasePath());
    ASSERT_TRUE(write.begin());
    openPanel(0x777);
    EXPECT_TRUE(write.isHolding()) << "the panel opened only once the write was done";
    EXPECT_TRUE(controller->isPanelVisible());
    EXPECT_TRUE(model->store().isEnforcingTemporaryLimits());
    EXPECT_EQ(model->store().visibleItems().size(), 5u) << "nothing removed while the write holds";

    write.release();
    ASSERT_TRUE(waitFor([&] { return !model->store().isEnforcingTemporaryLimits(); }));
    drainEvents();
    EXPECT_FALSE(write.outlastedItsBound());
    EXPECT_EQ(texts(model->store().visibleItems()), (QStringList{"item 2", "item 1", "item 0"}));
    EXPECT_EQ(model->store().totalFilteredCount(), 3);
    EXPECT_EQ(model->store().currentGroupTotalCount(), 3);
    for (const ClipboardItem& item : expired) {
        EXPECT_TRUE(isDeleted(item.id)) << item.id.toStdString();
    }
}

TEST_F(StatusBarWhileWritingTest, PastesWaitNeitherForTheHeldWriterNorForTheImportsThreads) {
    makeController(0);
    ClipboardItem formatted = textItem(QStringLiteral("格式化的文字"));
    formatted.rtfData = QByteArray("{\\rtf1\\ansi \\b bold\\b0}");
    persistence->real().insertItem(formatted);
    const ClipboardItem hidden = storedItem(QStringLiteral("私密"), VisibilityType::private_);
    setPassword(Password::locked);

    const struct {
        const char* name;
        QString cardId;
        std::function<void()> choose;
        bool pastes;
        QString written;  // what the clipboard service records
        std::optional<QByteArray> richText;
    } routes[] = {
        // The rich text is read from the store on a worker first.
        {"Return", formatted.id, [this] { keyboard.tap(keys::returnKey); }, true,
         "write " + formatted.id, formatted.rtfData},
        {"Ctrl+Return", formatted.id,
         [this] {
             keyboard.hold(keys::control);
             keyboard.tap(keys::returnKey);
             keyboard.release(keys::control);
         },
         true, "plainText " + formatted.id, std::nullopt},
        // The password check reads the store: the guard still holds.
        {"Return on a private card", hidden.id, [this] { keyboard.tap(keys::returnKey); }, false,
         QString(), std::nullopt},
    };

    HeldWrite write(persistence, databasePath());
    ASSERT_TRUE(write.begin());
    WorkerPoolHold importing(model->importPool());
    for (const auto& route : routes) {
        SCOPED_TRACE(route.name);
        // A panel of its own for each route, over the same model.
        controller.reset();
        controller = std::make_unique<StatusBarController>(*model, controllerEnvironment());
        openPanel(0x777);
        const auto& items = model->store().visibleItems();
        const auto card = std::find_if(items.begin(), items.end(), [&](const ClipboardItem& item) {
            return item.id == route.cardId;
        });
        ASSERT_NE(card, items.end());
        model->setSelectedIndex(qint64(card - items.begin()));
        log->clear();
        const int posted = poster->postedCount();

        route.choose();
        if (!route.pastes) {
            drainEvents();
            EXPECT_TRUE(log->isEmpty()) << log->join(", ").toStdString();
            EXPECT_EQ(model->pendingPasswordPasteItem()->id, hidden.id);
            model->setPendingPasswordPasteItem(std::nullopt);
            continue;
        }
        ASSERT_TRUE(waitFor([&] { return log->contains(route.written); }))
            << "no paste while an import runs";
        EXPECT_TRUE(write.isHolding());
        // The shell takes the paste on its next turn: the panel closes, and
        // Ctrl+V follows after the delay.
        ASSERT_TRUE(waitFor([&] { return !controller->isKeyboardMonitorInstalled(); }));
        clock.advance(StatusBarController::pasteDelayMs);
        EXPECT_EQ(poster->postedCount(), posted + 1);
        EXPECT_EQ(pasteboard->string(), formatted.textContent);
        EXPECT_EQ(pasteboard->contentOf("text/rtf"), route.richText);
    }
    write.release();
}

}  // namespace
}  // namespace corvantile::test
