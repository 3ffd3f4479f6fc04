/*
 * Builds the panel's six privacy-password prompts once and finds them by overlay row. Each entry
 * pairs a row with its symbol, red-or-accent choice, title, subtitle and two actions run against
 * the app model. Most confirm actions re-check the password through verifies(), clear their
 * pending state and then act. The paste and visibility prompts hand the password to a model action
 * instead. all() builds the list on first use and keeps it in a function-local static, and
 * forRow() searches it.
 */
#include "Views/Overlays/PasswordPromptTable.h"

#include "AppModel/CorvantileAppModel.h"
#include "Views/Style/Color.h"

namespace corvantile {

namespace {

// The prompt has verified the password (and unlocked the service) before
// the action runs: the action's own check costs no second derivation then.
bool verifies(CorvantileAppModel& model, const QString& password) {
    return model.passwordService().confirm(password);
}

std::vector<PasswordPromptSpec> makeSpecs() {
    std::vector<PasswordPromptSpec> specs;
    specs.push_back({PanelOverlayRow::clearTemporaryPassword, QStringLiteral("trash.fill"), true,
                     QStringLiteral("清空验证"), QStringLiteral("输入隐私密码以清空临时数据"),
                     [](CorvantileAppModel& model, const QString& password) {
                         // A clear already running, or a failed re-check, returns before anything
                         // changes, so the needs-password flag stays set.
                         if (model.isClearingTemporary() || !verifies(model, password)) return;
                         model.setPendingClearTemporaryNeedsPassword(false);
                         model.executeClearTemporary();
                     },
                     [](CorvantileAppModel& model) {
                         // While a clear runs, cancelling leaves the needs-password flag as it is.
                         if (!model.isClearingTemporary())
                             model.setPendingClearTemporaryNeedsPassword(false);
                     }});
    specs.push_back(
        {PanelOverlayRow::tempRevealPassword, QStringLiteral("eye"), false,
         QStringLiteral("临时查看"), QStringLiteral("输入隐私密码以临时查看内容"),
         [](CorvantileAppModel& model, const QString& password) {
             // The item is held in a local optional, so item->id stays usable after the pending
             // state is cleared below.
             const std::optional<ClipboardItem> item = model.pendingTempRevealItem();
             if (!item || !verifies(model, password)) return;
             // The pending state is cleared before the reveal begins, so the row's condition no
             // longer holds.
             model.setPendingTempRevealItem(std::nullopt);
             model.beginTempReveal(item->id);
         },
         [](CorvantileAppModel& model) { model.setPendingTempRevealItem(std::nullopt); }});
    specs.push_back(
        {PanelOverlayRow::pastePassword, QStringLiteral("doc.on.clipboard"), false,
         QStringLiteral("粘贴验证"), QStringLiteral("输入隐私密码以粘贴内容"),
         [](CorvantileAppModel& model, const QString& password) {
             // The model's action takes the password and does its own check and clearing.
             model.confirmPasswordPaste(password);
         },
         [](CorvantileAppModel& model) { model.setPendingPasswordPasteItem(std::nullopt); }});
    specs.push_back(
        {PanelOverlayRow::deletePassword, QStringLiteral("trash.fill"), true,
         QStringLiteral("删除验证"), QStringLiteral("输入隐私密码以删除内容"),
         [](CorvantileAppModel& model, const QString& password) {
             const std::optional<ClipboardItem> item = model.pendingPasswordDeleteItem();
             if (!item || !verifies(model, password)) return;
             model.setPendingPasswordDeleteItem(std::nullopt);
             model.performDelete(item->id);
         },
         [](CorvantileAppModel& model) { model.setPendingPasswordDeleteItem(std::nullopt); }});
    specs.push_back(
        {PanelOverlayRow::editPassword, QStringLiteral("pencil.circle.fill"), false,
         QStringLiteral("编辑验证"), QStringLiteral("输入隐私密码以编辑内容"),
         [](CorvantileAppModel& model, const QString& password) {
             const std::optional<ClipboardItem> item = model.pendingPasswordEditItem();
             if (!item || !verifies(model, password)) return;
             model.setPendingPasswordEditItem(std::nullopt);
             model.openEditOverlay(*item);
         },
         [](CorvantileAppModel& model) { model.setPendingPasswordEditItem(std::nullopt); }});
    specs.push_back({PanelOverlayRow::visibilityPassword, QStringLiteral("lock.fill"), false,
                     QStringLiteral("修改可见性"), QStringLiteral("输入隐私密码以修改可见性"),
                     [](CorvantileAppModel& model, const QString& password) {
                         model.confirmPasswordVisibility(password);
                     },
                     [](CorvantileAppModel& model) {
                         // Both the pending item and its pending change are dropped, so neither
                         // outlives the prompt.
                         model.setPendingPasswordVisibilityItem(std::nullopt);
                         model.setPendingPasswordVisibilityChange(std::nullopt);
                     }});
    return specs;
}

}  // namespace

QColor PasswordPromptSpec::iconColor() const {
    // This colour tints the prompt's symbol and fills its confirm button.
    return destructive ? Color::systemRed() : Color::shelfAccent();
}

const std::vector<PasswordPromptSpec>& PasswordPromptSpec::all() {
    // Built on the first call. C++ makes this initialisation run once even with concurrent
    // callers. The push order gives rows 4, 7, 8, 9, 10, 11.
    static const std::vector<PasswordPromptSpec> specs = makeSpecs();
    return specs;
}

const PasswordPromptSpec* PasswordPromptSpec::forRow(PanelOverlayRow row) {
    // A linear scan over the entries. Rows without a prompt, such as toast or deleteConfirm, fall
    // through to null.
    for (const PasswordPromptSpec& spec : all())
        if (spec.row == row) return &spec;
    return nullptr;
}

}  // namespace corvantile
