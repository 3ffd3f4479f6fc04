// The panel while the store's one writer is held, as an import holds it
// while it stores a batch of pictures: opening the panel does not wait for
// that write, and its clean-up of the temporary group still happens once the
// write is done.
#include "StatusBar/StatusBarTestSupport.h"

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

}  // namespace
}  // namespace corvantile::test
