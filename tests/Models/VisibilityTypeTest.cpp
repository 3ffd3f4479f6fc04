/*
 * Checks how VisibilityType is read from database values and raw numbers, and that
 * AppAppearanceMode and ContentType parse exact strings only. Stored 0 is private, 1 public and 2
 * semiPrivate, and any other integer reads as public. A double counts only when it is whole. Null,
 * text and blobs give no value. Raw values have no fallback, and string parsing is case-sensitive.
 */
#include "Models/AppAppearanceMode.h"
#include "Models/ContentType.h"
#include "Models/VisibilityType.h"

#include <gtest/gtest.h>

using namespace corvantile;
using db::SqlValue;

TEST(VisibilityTypeTest, StoredValuesReadAsTheirLevelOrPublic) {
    struct Case {
        SqlValue stored;
        std::optional<VisibilityType> expected;
    };
    // This stored numbering differs from wireVisibility, where private_ is 2.
    const Case cases[] = {
        {SqlValue(0), VisibilityType::private_},
        {SqlValue(1), VisibilityType::public_},
        {SqlValue(2), VisibilityType::semiPrivate},
        {SqlValue(3), VisibilityType::public_},
        {SqlValue(7), VisibilityType::public_},
        {SqlValue(-1), VisibilityType::public_},
        {SqlValue(2.0), VisibilityType::semiPrivate},
        {SqlValue(2.5), std::nullopt},
        {SqlValue(), std::nullopt},
        {SqlValue("2"), std::nullopt},
        {SqlValue(QByteArray("\x02", 1)), std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(visibilityTypeFromDatabaseValue(c.stored), c.expected);
}

TEST(VisibilityTypeTest, RawValuesAreExact) {
    EXPECT_EQ(visibilityTypeFromRawValue(2), VisibilityType::semiPrivate);
    // 3 gives nullopt here, while the database reader maps it to public.
    EXPECT_EQ(visibilityTypeFromRawValue(3), std::nullopt);
    EXPECT_EQ(visibilityTypeRawValue(VisibilityType::private_), 0);
}

TEST(VisibilityTypeTest, AppearanceModesAndContentTypesParseExactly) {
    EXPECT_EQ(appAppearanceModeFromRawValue(QStringLiteral("dark")), AppAppearanceMode::dark);
    EXPECT_EQ(appAppearanceModeFromRawValue(QStringLiteral("Dark")), std::nullopt);
    // The list must come in this order: system, light, dark.
    EXPECT_EQ(allAppAppearanceModes(),
              (QList<AppAppearanceMode>{AppAppearanceMode::system, AppAppearanceMode::light,
                                        AppAppearanceMode::dark}));
    EXPECT_EQ(contentTypeFromRawValue(QStringLiteral("image")), ContentType::image);
    EXPECT_EQ(contentTypeFromRawValue(QStringLiteral("Text")), std::nullopt);
}
