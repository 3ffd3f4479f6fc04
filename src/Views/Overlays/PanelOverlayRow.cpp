/*
 * Builds the panel's overlay stack from a table that pairs each PanelOverlayRow with the model
 * signal announcing a change and a predicate telling whether the row should show.
 * makePanelOverlayStack creates the stack, with the toast row fading over 200 ms and passing
 * clicks. It then connects each row's signal so that only that row is checked again, and sets each
 * row once from the current state of the model.
 */
#include "Views/Overlays/PanelOverlayRow.h"

#include "AppModel/CorvantileAppModel.h"
#include "Views/Overlays/OverlayStack.h"

#include <QWidget>

#include <array>

namespace corvantile {

namespace {

// What each row's condition reads and the model's notice of its change, in
// row order.
struct RowBinding {
    // A parameterless signal of the model, used as the sender in QObject::connect.
    void (CorvantileAppModel::*notice)();
    // The table's captureless lambdas convert to this plain function pointer.
    bool (*holds)(const CorvantileAppModel& model);
};

const std::array<RowBinding, panelOverlayRowCount>& rowBindings() {
    using M = CorvantileAppModel;
    // The entries must stay in enum order, since entry n - 1 belongs to row n. The function-local
    // static is built once, on the first call.
    static const std::array<RowBinding, panelOverlayRowCount> bindings{{
        {&M::toastMessageChanged, [](const M& m) { return m.toastMessage().has_value(); }},
        {&M::pendingDeleteIdChanged, [](const M& m) { return m.pendingDeleteId().has_value(); }},
        {&M::pendingClearTemporaryChanged, [](const M& m) { return m.pendingClearTemporary(); }},
        {&M::pendingClearTemporaryNeedsPasswordChanged,
         [](const M& m) { return m.pendingClearTemporaryNeedsPassword(); }},
        {&M::isClearingTemporaryChanged, [](const M& m) { return m.isClearingTemporary(); }},
        {&M::showAddGroupSheetChanged, [](const M& m) { return m.showAddGroupSheet(); }},
        {&M::pendingTempRevealItemChanged,
         [](const M& m) { return m.pendingTempRevealItem().has_value(); }},
        {&M::pendingPasswordPasteItemChanged,
         [](const M& m) { return m.pendingPasswordPasteItem().has_value(); }},
        {&M::pendingPasswordDeleteItemChanged,
         [](const M& m) { return m.pendingPasswordDeleteItem().has_value(); }},
        {&M::pendingPasswordEditItemChanged,
         [](const M& m) { return m.pendingPasswordEditItem().has_value(); }},
        {&M::pendingPasswordVisibilityItemChanged,
         [](const M& m) { return m.pendingPasswordVisibilityItem().has_value(); }},
    }};
    return bindings;
}

const RowBinding& bindingOf(PanelOverlayRow row) {
    // Example: deleteConfirm, value 2, reads entry 1.
    return rowBindings()[size_t(int(row) - 1)];
}

bool rowHolds(const CorvantileAppModel& model, PanelOverlayRow row) {
    return bindingOf(row).holds(model);
}

}  // namespace

std::unique_ptr<OverlayStack> makePanelOverlayStack(CorvantileAppModel& model, QWidget& area) {
    std::vector<OverlayStack::Row> rows(panelOverlayRowCount, OverlayStack::Row{180, false});
    // The toast is row 1, so its settings go to index 0.
    rows[size_t(int(PanelOverlayRow::toast) - 1)] = OverlayStack::Row{200, true};
    auto stack =
        std::make_unique<OverlayStack>(area, QStringLiteral("overlayRow"), std::move(rows));
    // The lambdas capture the raw pointer. The stack object itself does not move when the
    // unique_ptr is returned, and using raw as the connection context drops the connections when
    // the stack is destroyed.
    OverlayStack* raw = stack.get();
    for (int n = 1; n <= panelOverlayRowCount; ++n) {
        const auto row = PanelOverlayRow(n);
        QObject::connect(&model, bindingOf(row).notice, raw,
                         [raw, &model, row] { raw->setShown(row, rowHolds(model, row)); });
        // Sets the initial state, so rows whose condition already holds are shown at once.
        raw->setShown(row, rowHolds(model, row));
    }
    return stack;
}

}  // namespace corvantile
