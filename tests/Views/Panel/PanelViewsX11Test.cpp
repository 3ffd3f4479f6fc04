// The panel's views on a real X server: screenshots of its states with the
// desktop's CJK fonts, and wheel events as the server delivers them.
#include "Views/Panel/HistoryMenuView.h"
#include "Views/Panel/PanelContentView.h"
#include "Views/Panel/PanelViewTestSupport.h"
#include "Views/Strip/CardListScrollView.h"
#include "Views/Strip/ClipboardHistoryListView.h"

#include <QProcess>
#include <QVBoxLayout>

using namespace corvantile;
using namespace corvantile::test;

namespace {

// Runs xdotool to completion and is true only on exit code 0; QProcess::execute returns a negative
// value when the program cannot start or crashes, so a missing xdotool fails the calling ASSERT.
bool xdotool(const QStringList& arguments) {
    return QProcess::execute(QStringLiteral("xdotool"), arguments) == 0;
}

class PanelViewsX11Test : public PanelViewFixture {
protected:
    // `trusted` decides what the environment's permission check answers, and the wait for exposure
    // ensures screenshots and pointer moves hit a mapped window.
    PanelContentView& showPanel(bool trusted = true, QSize size = {1200, 360}) {
        auto panel = std::make_unique<PanelContentView>(*model, nullptr, nullptr, nullptr,
                                                        viewEnvironment(trusted));
        PanelContentView& shown = show(std::move(panel), size);
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&shown));
        drainEvents();
        return shown;
    }

    void shoot(QWidget& widget, const QString& name) {
        drainEvents();
        // An empty path means no file was written.
        const QString path = saveScreenshot(widget, name);
        EXPECT_FALSE(path.isEmpty()) << name.toStdString();
    }
};

TEST_F(PanelViewsX11Test, ScreenshotsOfEmptySearchingBannerStripAndToast) {
    modelWithItems(0);
    {
        PanelContentView& panel = showPanel();
        EXPECT_FALSE(panel.historyMenuView().showsCardStrip());
        shoot(panel, QStringLiteral("panel-empty"));
        model->setSearchText(QStringLiteral("没有这个词"));
        shoot(panel, QStringLiteral("panel-searching"));
        model->setSearchText(QString());
        // Destroys this panel so the next phase shows a new one over the changed model.
        views.clear();
    }
    // Adds 24 items and reloads the first page, so the panels from here on have items.
    seedItems(24);
    model->store().loadFirstPage();
    drainEvents();
    {
        // The host makes the panel 56 taller while the banner shows.
        PanelContentView& panel = showPanel(false, {1200, 416});
        // With trust refused and grantPermission false, the permission check returns false, and
        // the menu must carry a banner.
        ASSERT_NE(panel.historyMenuView().bannerView(), nullptr);
        shoot(panel, QStringLiteral("panel-banner"));
        views.clear();
    }
    PanelContentView& panel = showPanel();
    ASSERT_TRUE(panel.historyMenuView().showsCardStrip());
    model->setSelectedIndex(1);
    model->setIsCommandHeld(true);
    shoot(panel, QStringLiteral("panel-strip"));
    model->setIsCommandHeld(false);
    model->showToast(QStringLiteral("已复制到剪贴板"), 2);
    shoot(panel, QStringLiteral("panel-toast"));
}

TEST_F(PanelViewsX11Test, AVerticalWheelReachesTheParentAndAHorizontalOneScrollsTheStrip) {
    modelWithItems(30);
    // Stands in for a parent: it counts each wheel event that reaches it and accepts it so the
    // event stops there.
    class Host : public QWidget {
    public:
        int wheels = 0;

    protected:
        void wheelEvent(QWheelEvent* event) override {
            ++wheels;
            event->accept();
        }
    };
    auto owned = std::make_unique<Host>();
    Host* host = owned.get();
    auto* layout = new QVBoxLayout(host);
    // The layout reparents the strip to the host, so the strip is destroyed with the host when
    // views are cleared.
    auto* strip = new ClipboardHistoryListView(*model, model->store(), {clock, {}, {}});
    layout->addWidget(strip);
    show(std::move(owned), QSize(1000, 300));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(host));
    const QPoint centre = strip->mapToGlobal(strip->rect().center());
    ASSERT_TRUE(xdotool(
        {QStringLiteral("mousemove"), QString::number(centre.x()), QString::number(centre.y())}));
    // xdotool's wheel clicks go to the window under the pointer, and waiting for the enter event
    // keeps them from arriving before the strip knows the mouse is over it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return strip->underMouse(); }, 3000));

    ASSERT_TRUE(xdotool({QStringLiteral("click"), QStringLiteral("5")}));  // wheel down
    EXPECT_TRUE(QTest::qWaitFor([&] { return host->wheels > 0; }, 3000));
    // The vertical wheel reached the host and left the strip's horizontal offset at zero.
    EXPECT_EQ(strip->scrollView().scrollX(), 0);

    ASSERT_TRUE(xdotool({QStringLiteral("click"), QStringLiteral("7")}));  // wheel right
    EXPECT_TRUE(QTest::qWaitFor([&] { return strip->scrollView().scrollX() > 0; }, 3000));
}

}  // namespace
