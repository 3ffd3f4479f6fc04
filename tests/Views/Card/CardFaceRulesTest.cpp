/*
 * Checks the pure card-face rules on items built by one helper: which previews hide for which
 * visibility, when an image shows a sync failure, what a banner title may show and how a group
 * name is found. It also checks the card-size rule from the strip view and that every part of
 * CardInputs takes part in its equality. Each test reads one rule directly, without showing a
 * widget.
 */
#include "Views/Card/CardFaceRules.h"
#include "Views/Card/CardInputs.h"
#include "Views/Strip/CardListContentView.h"

#include <gtest/gtest.h>

namespace corvantile::card_face_rules_test {
namespace {

// Every test item shares the id "card-1", which the reveal check matches. It also shares a
// secret-looking text, so a test can see whether that text leaks.
ClipboardItem item(ContentType type, VisibilityType visibility) {
    ClipboardItem it;
    it.id = QStringLiteral("card-1");
    it.contentType = type;
    it.visibilityType = visibility;
    it.textContent = QStringLiteral("hunter2 is my password");
    return it;
}

// With no available height, each panel height gives the same 140, so the floor does not grow with
// the panel. A large available height in a 300 panel gives only 217, so the panel height sets the
// cap.
TEST(CardSideTest, FloorAppliesToTheAvailableHeightOnlyAndThePanelHeightCaps) {
    for (qreal panelHeight : {300.0, 360.0, 560.0, 900.0})
        EXPECT_EQ(CardListContentView::cardSide(0, panelHeight), 140) << panelHeight;
    EXPECT_EQ(CardListContentView::cardSide(1000, 300), 217);
    EXPECT_EQ(CardListContentView::cardSide(320, 360), 260);
    EXPECT_EQ(CardListContentView::cardSide(440, 560), 404);
    EXPECT_EQ(CardListContentView::cardSide(260, 360), 248);
}

TEST(CardInputsTest, AnyItemFieldOrInputMakesCardsUnequal) {
    // The fields in order are the item, index 3, not selected and command badge 4. Each copy below
    // changes exactly one of them.
    const CardInputs base{item(ContentType::image, VisibilityType::public_), 3, false, 4};
    EXPECT_EQ(base, base);
    CardInputs blob = base;
    blob.item.blobStatus = QStringLiteral("failed");
    EXPECT_NE(blob, base);
    CardInputs index = base;
    index.index = 4;
    EXPECT_NE(index, base);
    CardInputs selected = base;
    selected.isSelected = true;
    EXPECT_NE(selected, base);
    CardInputs badge = base;
    // Resetting the badge leaves it empty rather than changing its number, so an empty badge must
    // also differ from 4.
    badge.commandBadge.reset();
    EXPECT_NE(badge, base);
}

// Text hides only for a non-public text item that is not revealed. Images follow the same rule
// with the image check. Revealing undoes either one.
TEST(CardFaceRulesTest, HidingFollowsVisibilityTypeAndReveal) {
    struct Case {
        ContentType type;
        VisibilityType visibility;
        bool revealed;
        bool textHidden;
        bool imageHidden;
    };
    const Case cases[] = {
        {ContentType::text, VisibilityType::public_, false, false, false},
        {ContentType::text, VisibilityType::private_, false, true, false},
        {ContentType::text, VisibilityType::semiPrivate, false, true, false},
        {ContentType::text, VisibilityType::semiPrivate, true, false, false},
        {ContentType::image, VisibilityType::public_, false, false, false},
        {ContentType::image, VisibilityType::private_, false, false, true},
        {ContentType::image, VisibilityType::semiPrivate, false, false, true},
        {ContentType::image, VisibilityType::private_, true, false, false},
    };
    // SCOPED_TRACE prints the case's type, visibility and reveal flag with each failed check,
    // because the table rows are otherwise anonymous.
    for (const auto& c : cases) {
        const ClipboardItem it = item(c.type, c.visibility);
        SCOPED_TRACE(testing::Message()
                     << int(c.type) << " " << int(c.visibility) << " " << c.revealed);
        EXPECT_EQ(CardFaceRules::isTextPreviewHidden(it, c.revealed), c.textHidden);
        EXPECT_EQ(CardFaceRules::isImagePreviewHidden(it, c.revealed), c.imageHidden);
        // Previewing depends only on visibility and reveal and never on content type. A private
        // image that is revealed may therefore preview.
        EXPECT_EQ(CardFaceRules::mayPreview(it, c.revealed),
                  c.visibility == VisibilityType::public_ || c.revealed);
    }
    const ClipboardItem it = item(ContentType::text, VisibilityType::private_);
    // An item counts as revealed when the flag is set, or when its id is in the set even with the
    // flag clear. An id that does not match leaves it hidden.
    EXPECT_TRUE(CardFaceRules::isRevealed(it, true, {}));
    EXPECT_TRUE(CardFaceRules::isRevealed(it, false, {QStringLiteral("card-1")}));
    EXPECT_FALSE(CardFaceRules::isRevealed(it, false, {QStringLiteral("other")}));
}

TEST(CardFaceRulesTest, SyncFailReasonOnlyForImagesThatFailedOrCarryAReason) {
    struct Case {
        ContentType type;
        const char* status;
        std::optional<QString> stored;
        std::optional<QString> expected;
    };
    // A failed image with no stored reason gets this fixed retry message. A stored reason is shown
    // as it is for a "failed" or "none" status, but an "uploaded" image or any text item gives no
    // reason.
    const QString retry = QStringLiteral("原图同步失败，将自动重试");
    const Case cases[] = {
        {ContentType::image, "failed", std::nullopt, retry},
        {ContentType::image, "failed", QStringLiteral("配额已满"), QStringLiteral("配额已满")},
        {ContentType::image, "none", std::nullopt, std::nullopt},
        {ContentType::image, "none", QStringLiteral("太大"), QStringLiteral("太大")},
        {ContentType::image, "uploaded", QStringLiteral("旧原因"), std::nullopt},
        {ContentType::text, "failed", QStringLiteral("x"), std::nullopt},
    };
    for (const auto& c : cases) {
        ClipboardItem it = item(c.type, VisibilityType::public_);
        it.blobStatus = QString::fromLatin1(c.status);
        it.blobFailReason = c.stored;
        EXPECT_EQ(CardFaceRules::syncFailReason(it), c.expected) << c.status;
    }
}

TEST(CardFaceRulesTest, HiddenTextNeverReachesTheBannerTitle) {
    ClipboardItem it = item(ContentType::text, VisibilityType::semiPrivate);
    EXPECT_EQ(CardFaceRules::bannerTitle(it, false), QStringLiteral("hunter2 is my password"));
    // Once hidden, the title falls back to a fixed placeholder, or to the source file name when
    // there is one, and never to the text itself.
    EXPECT_EQ(CardFaceRules::bannerTitle(it, true), QStringLiteral("内容已隐藏"));
    it.sourceFileName = QStringLiteral("银行.txt");
    EXPECT_EQ(CardFaceRules::bannerTitle(it, true), QStringLiteral("银行.txt"));
}

TEST(CardFaceRulesTest, GroupNameComesFromTheLoadedGroups) {
    ClipboardItem it = item(ContentType::text, VisibilityType::public_);
    it.groupId = QStringLiteral("g2");
    ClipboardGroup one;
    one.id = QStringLiteral("g1");
    one.name = QStringLiteral("工作");
    ClipboardGroup two;
    two.id = QStringLiteral("g2");
    two.name = QStringLiteral("收藏");
    // The name comes from the group whose id equals the item's groupId. If no loaded group
    // matches, there is no name rather than an empty one.
    EXPECT_EQ(CardFaceRules::groupNameForItem(it, {one, two}), QStringLiteral("收藏"));
    EXPECT_EQ(CardFaceRules::groupNameForItem(it, {one}), std::nullopt);
}

}  // namespace
}  // namespace corvantile::card_face_rules_test
