#pragma once

// Shared by the header's tests: a model over a real store with named custom
// groups, the tab bar shown in a host window of its own, and helpers to
// find a tab and click it.

#include "Services/History/ClipboardHistoryStore.h"
#include "Views/Header/GroupTab.h"
#include "Views/Header/GroupTabBarView.h"
#include "Views/Panel/PanelViewTestSupport.h"

#include <QHBoxLayout>
#include <QMouseEvent>

namespace corvantile::test {

class HeaderFixture : public PanelViewFixture {
protected:
    // A model whose user has the temporary group and custom groups named
    // `names`, in that order.
    CorvantileAppModel& modelWithGroups(const QStringList& names) {
        groups.clear();
        qint64 order = 1;
        for (const QString& name : names) groups.push_back(seedGroup(name, order++));
        auto& m = makeModel();
        m.setIsPanelVisible(true);
        m.store().loadGroups();
        m.store().loadFirstPage();
        drainEvents();
        return m;
    }

    // The bar inside a plain window `width` wide, laid out and shown.
    GroupTabBarView& showBar(qreal maxBarWidth = 0, int width = 1100) {
        auto host = std::make_unique<QWidget>();
        auto* layout = new QHBoxLayout(host.get());
        layout->setContentsMargins(0, 0, 0, 0);
        auto* bar = new GroupTabBarView(
            model->store(), *model, [this] { ++addGroupTaps; }, clock);
        bar->setMaxBarWidth(maxBarWidth);
        layout->addWidget(bar);
        layout->addStretch(1);
        show(std::move(host), QSize(width, 40));
        drainEvents();
        return *bar;
    }

    const ClipboardGroup& group(const QString& name) const {
        for (const auto& g : groups)
            if (g.name == name) return g;
        throw std::runtime_error("no such group");
    }

    GroupTab& tabNamed(GroupTabBarView& bar, const QString& name) {
        for (GroupTab* tab : bar.tabs())
            if (tab->group().name == name) return *tab;
        throw std::runtime_error("no such tab");
    }

    QStringList tabOrder() const {
        QStringList names;
        for (const auto& g : model->store().groups()) names << g.name;
        return names;
    }

    static void leftClick(QWidget* widget, QPoint at = {}) {
        const QPoint point = at.isNull() ? widget->rect().center() : at;
        QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, point);
    }

    std::vector<ClipboardGroup> groups;
    int addGroupTaps = 0;
};

}  // namespace corvantile::test
