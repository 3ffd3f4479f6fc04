// The hot-key registrar where no X server is reachable (the offscreen
// platform): every registration fails, and the registrar must still keep one
// manager and never invent a rollback. The X11 test covers real grabs.

#include "Services/GlobalHotKeyRegistrar.h"

#include <gtest/gtest.h>

#include <memory>

using namespace corvantile;
using Shortcut = GlobalHotKeyRegistrar::Shortcut;
using RegistrationError = GlobalHotKeyRegistrar::RegistrationError;

namespace {

constexpr Shortcut kCtrlShiftV{9, 0x100 | 0x200};
constexpr Shortcut kCtrlShiftB{11, 0x100 | 0x200};

TEST(GlobalHotKeyRegistrarTest, aChangeBeforeLaunchDoesNothing) {
    GlobalHotKeyRegistrar registrar;
    EXPECT_NO_THROW(registrar.changeShortcut(kCtrlShiftB));
    EXPECT_EQ(registrar.hotKeyManager(), nullptr);
    EXPECT_NO_THROW(registrar.releaseAtTermination());
}

TEST(GlobalHotKeyRegistrarTest, aFailedLaunchKeepsItsManagerAndAChangeReportsOnlyItsOwnError) {
    GlobalHotKeyRegistrar registrar;
    try {
        registrar.registerAtLaunch(kCtrlShiftV);
        FAIL() << "registered without an X server";
    } catch (const RegistrationError& error) {
        EXPECT_EQ(error.kind(), RegistrationError::Kind::installHandler);
        EXPECT_EQ(error.status(), RegistrationError::statusNoKeyboardConnection);
    }
    GlobalHotKeyManager* launched = registrar.hotKeyManager();
    ASSERT_NE(launched, nullptr);
    EXPECT_EQ(launched->shortcut(), kCtrlShiftV);
    EXPECT_FALSE(launched->hasHotKeyRef());

    // Nothing was registered before, so there is nothing to roll back to.
    try {
        registrar.changeShortcut(kCtrlShiftB);
        FAIL() << "changed without an X server";
    } catch (const RegistrationError& error) {
        EXPECT_EQ(error.kind(), RegistrationError::Kind::installHandler);
    }
    EXPECT_EQ(registrar.hotKeyManager(), launched);
}

TEST(GlobalHotKeyRegistrarTest, theChangeHandlerDoesNothingOnceTheRegistrarIsGone) {
    auto registrar = std::make_unique<GlobalHotKeyRegistrar>();
    EXPECT_THROW(registrar->registerAtLaunch(kCtrlShiftV), RegistrationError);
    const auto handler = registrar->changeHandler();
    EXPECT_THROW(handler(kCtrlShiftB), RegistrationError);  // reaches the registrar
    registrar.reset();
    EXPECT_NO_THROW(handler(kCtrlShiftB));
}

}  // namespace
