/*
 * Checks SecurePathComponent::isValid and require against a table. The valid cases use only ASCII
 * letters, digits, '.', '_' and '-', are not "." or "..", and are at most 128 characters long,
 * where 129 fails. require returns a valid name unchanged and throws SecurePathComponentError for
 * any other.
 */
#include "Security/SecurePathComponent.h"

#include <gtest/gtest.h>

using namespace corvantile;

TEST(SecurePathComponentTest, AcceptsOnlySafeNames) {
    struct Case {
        QString component;
        bool valid;
    };
    const Case cases[] = {
        {"", false},
        {".", false},
        {"..", false},
        {"...", true},
        {".a", true},
        {"local", true},
        {"0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b", true},
        {"User_1.backup-2", true},
        {QString(128, QLatin1Char('a')), true},
        {QString(129, QLatin1Char('a')), false},
        {"a/b", false},
        {"/", false},
        {"../etc", false},
        {"a b", false},
        {"a\\b", false},
        {"a:b", false},
        {QStringLiteral("caf\u00e9"), false},
        {QStringLiteral("用户"), false},
        {QStringLiteral("\uff0e\uff0e"), false},  // full-width dots
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SecurePathComponent::isValid(c.component), c.valid) << c.component.toStdString();
        if (c.valid) {
            EXPECT_EQ(SecurePathComponent::require(c.component), c.component);
        } else {
            EXPECT_THROW(SecurePathComponent::require(c.component), SecurePathComponentError)
                << c.component.toStdString();
        }
    }
    // Built from a QChar so the three-character string keeps its NUL in the middle.
    const QString withNul(QStringLiteral("a") + QChar(u'\0') + QStringLiteral("b"));
    EXPECT_FALSE(SecurePathComponent::isValid(withNul));
}
