#pragma once

// Shared by the panel view tests: a whole app model over a real store in a
// temporary SQLite file, a manual clock, view animations that end at once,
// the views' fonts, and helpers to fill the history and show a view.

#include "AppModel/AppModelTestSupport.h"
#include "Views/Panel/PanelViewEnvironment.h"
#include "support/Screenshots.h"

#include <QApplication>
#include <QTest>
#include <QWheelEvent>
#include <QWidget>

#include <memory>

namespace corvantile::test {

class PanelViewFixture : public AppModelFixture {
protected:
    void SetUp() override {
        AppModelFixture::SetUp();
        useViewFonts();
    }

    void TearDown() override {
        views.clear();
        // Reads held by a test finish before the store goes.
        persistence->releaseAsyncReads();
        waitForAsyncReads();
        AppModelFixture::TearDown();
    }

    // A model showing `count` items ("item <i>", the last the newest) with
    // the first page loaded, as the panel shows it: in the temporary group,
    // or, beyond the temporary group's limit of 50, in a group "收藏".
    CorvantileAppModel& modelWithItems(int count) {
        std::optional<ClipboardGroup> group;
        if (count > 50) group = seedGroup(QStringLiteral("收藏"), 1);
        if (count > 0) seedItems(count, group ? group->id : temp());
        auto& m = makeModel();
        m.setIsPanelVisible(true);
        if (group) {
            m.store().loadGroups();
            m.store().switchGroup(group->id);
        }
        m.store().loadFirstPage();
        drainEvents();
        return m;
    }

    PanelViewEnvironment viewEnvironment(bool trusted = true) {
        PanelViewEnvironment env;
        env.clock = clock;
        env.isProcessTrusted = [this, trusted] {
            ++trustChecks;
            return trusted || grantPermission;
        };
        env.gpuRenderingEnabled = [] { return true; };
        return env;
    }

    // Keeps `view` alive until the test ends, shown at `size`.
    template <typename View>
    View& show(std::unique_ptr<View> view, QSize size) {
        View& ref = *view;
        ref.resize(size);
        ref.show();
        drainEvents();
        views.push_back(std::move(view));
        return ref;
    }

    // Sends a wheel or swipe with these pixel deltas; whether it was taken.
    static bool wheel(QWidget* target, QPoint delta) {
        QWheelEvent event(QPointF(10, 10), target->mapToGlobal(QPointF(10, 10)), delta, delta,
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(target, &event);
        return event.isAccepted();
    }

    InstantAnimations instant;
    int trustChecks = 0;
    bool grantPermission = false;
    std::vector<std::unique_ptr<QWidget>> views;
};

}  // namespace corvantile::test
