// The recent addresses' popover: an address shows as written, and an '&' in
// it makes no keyboard shortcut of its row.
#include "Views/Auth/RecentAccountsPopover.h"
#include "support/PaintedText.h"

#include <QAbstractButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using namespace corvantile;

namespace {

TEST(RecentAccountsPopoverTest, AnAmpersandInAnAddressIsNoShortcut) {
    const QString email = QStringLiteral("tom&jerry@example.com");
    RecentAccountsPopover popover;
    popover.setEmails({email, QStringLiteral("a@example.com")});
    QSignalSpy chosen(&popover, &RecentAccountsPopover::emailChosen);
    popover.show();
    QAbstractButton* row = popover.chooseButton(email);
    ASSERT_NE(row, nullptr);
    EXPECT_TRUE(test::paintedText(popover).contains(email));

    // A shortcut would press the row at once (and click it a moment later).
    QTest::keyClick(&popover, Qt::Key_J, Qt::AltModifier);
    EXPECT_FALSE(row->isDown());

    // A click still chooses it.
    QTest::mouseClick(row, Qt::LeftButton);
    EXPECT_TRUE(chosen.count() > 0 || chosen.wait(2000));
    EXPECT_EQ(chosen.first().first().toString(), email);
}

}  // namespace
