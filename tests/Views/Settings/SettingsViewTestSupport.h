#pragma once

// Shared by the settings window's tests: a whole app model over a real store
// in a temporary SQLite file, a manual clock, view animations that end at
// once, the views' fonts, and a settings view with an injected permission
// check, alert and restart.

#include "AppModel/AppModelTestSupport.h"
#include "Views/Settings/SettingsToggleRow.h"
#include "Views/Settings/SettingsView.h"
#include "support/Screenshots.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QTest>

#include <memory>

namespace corvantile::test {

class SettingsViewFixture : public AppModelFixture {
protected:
    void SetUp() override {
        AppModelFixture::SetUp();
        useViewFonts();
    }

    void TearDown() override {
        view.reset();
        persistence->releaseAsyncReads();
        waitForAsyncReads();
        AppModelFixture::TearDown();
    }

    SettingsViewEnvironment settingsEnvironment(bool trusted = true) {
        SettingsViewEnvironment env;
        env.clock = clock;
        env.isProcessTrusted = [trusted] { return trusted; };
        env.presentAccessibilityAlert = [this](QWidget* window) {
            ++accessibilityAlerts;
            alertWindow = window;
        };
        env.restartApp = [this] { ++restarts; };
        return env;
    }

    // The view over `m` (made when none), shown at `size`; it lives until
    // the test ends.
    SettingsView& showView(CorvantileAppModel& m, bool trusted = true, QSize size = {480, 900}) {
        view = std::make_unique<SettingsView>(m, settingsEnvironment(trusted));
        view->resize(size);
        view->show();
        drainEvents();
        return *view;
    }

    // Waits until the general card's read of the custom groups' count ends.
    template <typename Card>
    bool waitForCount(Card& card) {
        const bool done = waitFor([&] { return !card.isCountingCustomGroups(); });
        drainEvents();
        return done;
    }

    template <typename T>
    T& card(const QString& name) {
        T* found = view->findChild<T*>(name);
        EXPECT_NE(found, nullptr) << qPrintable(name);
        return *found;
    }

    static void click(QAbstractButton* button) {
        ASSERT_NE(button, nullptr);
        ASSERT_TRUE(button->isEnabled());
        QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, button->rect().center());
        drainEvents();
    }

    InstantAnimations instant;
    std::unique_ptr<SettingsView> view;
    int accessibilityAlerts = 0;
    QWidget* alertWindow = nullptr;
    int restarts = 0;
};

}  // namespace corvantile::test
