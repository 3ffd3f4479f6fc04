// Main-thread cost of the card menu and of the privacy-password prompt,
// printed as figures:
//   - building a card's menu and its QMenu with 20 groups      goal < 2 ms
//   - a correct password confirmation on the prompt: its own
//     check and the action's second check (two derivations of
//     600,000 rounds each), the action included               goal < 700 ms
// Each is measured on the wall clock over many runs (median and worst).
//
// Run by hand: build/bench/CardMenuBench (offscreen unless QT_QPA_PLATFORM
// says otherwise).
#include "support/AppModelHarness.h"
#include "support/BenchStore.h"

#include "AppModel/LocalSettings.h"
#include "Models/UUIDv7Generator.h"
#include "Security/PrivacyPasswordHash.h"
#include "Services/History/ClipboardHistoryStore.h"
#include "Services/PasswordService.h"
#include "Views/Card/CardContextMenuPresenter.h"
#include "Views/Card/CardMenuEntries.h"
#include "Views/Overlays/PasswordOverlay.h"
#include "Views/Overlays/PasswordPromptTable.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMenu>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

using namespace corvantile;

namespace {

constexpr int kCustomGroups = 19;  // with the temporary group: 20 groups
constexpr const char* kPassword = "correct horse";

double ms(const QElapsedTimer& timer) {
    return double(timer.nsecsElapsed()) / 1e6;
}

void report(const char* what, std::vector<double> runs, double goal) {
    std::sort(runs.begin(), runs.end());
    std::printf("%s: median %.3f ms, worst %.3f ms over %zu runs (goal < %.0f ms)\n", what,
                runs[runs.size() / 2], runs.back(), runs.size(), goal);
}

std::shared_ptr<SQLitePersistence> seededStore(const QString& folder) {
    auto store = bench::seededStore(folder, 200);
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // seededStore made three groups; the rest up to 19 custom ones.
    for (int g = 3; g < kCustomGroups; ++g) {
        ClipboardGroup group;
        group.id = UUIDv7Generator::generate();
        group.userId = bench::benchUser();
        group.name = QStringLiteral("分组 %1").arg(g + 1);
        group.sortOrder = g + 1;
        group.createdAt = now;
        store->insertGroup(group);
    }
    store->setSetting(PasswordService::settingKey,
                      PrivacyPasswordHash::make(kPassword).serialized(), LocalSettings::userId);
    return store;
}

void benchMenu(CorvantileAppModel& model, const ClipboardItem& item) {
    std::vector<double> runs;
    for (int run = 0; run < 300; ++run) {
        QElapsedTimer timer;
        timer.start();
        const std::vector<CardMenuEntry> entries = CardMenuSpec::build(item, model, false, [] {});
        std::unique_ptr<QMenu> menu(CardContextMenuPresenter::makeQMenu(entries));
        runs.push_back(ms(timer));
        if (menu->actions().isEmpty()) std::printf("  unexpected: an empty menu\n");
    }
    report("card menu build + makeQMenu with 20 groups", runs, 2);
}

void benchConfirm(CorvantileAppModel& model, const ClipboardItem& item) {
    const PasswordPromptSpec& spec = *PasswordPromptSpec::forRow(PanelOverlayRow::editPassword);
    std::unique_ptr<PasswordOverlay> prompt(
        PasswordOverlay::fromSpec(spec, model, Clock::system()));
    std::vector<double> runs;
    for (int run = 0; run < 8; ++run) {
        model.passwordService().lock();
        model.setPendingPasswordEditItem(item);
        prompt->passwordField().setText(QString::fromUtf8(kPassword));
        QElapsedTimer timer;
        timer.start();
        prompt->attemptConfirm();
        runs.push_back(ms(timer));
        if (model.pendingPasswordEditItem() || !model.pendingEditItem())
            std::printf("  unexpected: the edit did not open\n");
        model.cancelEditItem();
        bench::processUntilIdle();
    }
    report("correct password confirmation (two derivations of 600,000 rounds)", runs, 700);
}

}  // namespace

int main(int argc, char** argv) {
    bench::preferOffscreenPlatform();
    QApplication app(argc, argv);
    const QString root = bench::prepareBenchRoot("cardmenu");

    bench::Harness harness(root);
    auto model = harness.create(seededStore(QDir(root).filePath("store")), Clock::system());
    model->setIsPanelVisible(true);
    model->store().loadGroups();
    model->store().loadFirstPage();
    bench::drain();
    std::printf("  %zu groups, %zu cards loaded\n", model->store().groups().size(),
                model->store().visibleItems().size());
    if (model->store().visibleItems().size() < 2) return 1;

    ClipboardItem card = model->store().visibleItems()[1];
    benchMenu(*model, card);
    card.visibilityType = VisibilityType::private_;
    benchConfirm(*model, card);
    return 0;
}
