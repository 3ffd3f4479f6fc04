#include "Platform/AccessibilityTrust.h"

#include <gtest/gtest.h>

namespace corvantile::accessibility_trust_test {
namespace {

TEST(AccessibilityTrustTest, NotTrustedWithoutAnXServer) {
    // A display number nobody serves: no server, no keystrokes.
    EXPECT_FALSE(AccessibilityTrust::isProcessTrusted(":9876"));
    EXPECT_FALSE(AccessibilityTrust::requestTrust(":9876"));
}

}  // namespace
}  // namespace corvantile::accessibility_trust_test
