/*
 * Setters for the pending password prompt state. Each one assigns through assignIfChanged and
 * emits its own signal only when that call reports a change, so listeners get one notice per real
 * change. The ask and take pairs open and close a prompt as a unit: ask sets the request fields,
 * and take returns them and clears what keeps the prompt open. reset and dismissCustomTitle clear
 * groups of fields through the same setters, so each field that was set emits its notice when
 * cleared.
 */
#include "AppModel/PasswordPrompts.h"

#include "AppModel/ChangedValue.h"

namespace corvantile {

void PasswordPrompts::setPendingTempRevealItem(std::optional<ClipboardItem> item) {
    if (assignIfChanged(m_tempReveal, std::move(item))) emit pendingTempRevealItemChanged();
}

void PasswordPrompts::setPendingPasswordPasteItem(std::optional<ClipboardItem> item) {
    if (assignIfChanged(m_pasteItem, std::move(item))) emit pendingPasswordPasteItemChanged();
}

void PasswordPrompts::setPendingPasswordPasteAction(PasswordProtectedAction action) {
    if (assignIfChanged(m_pasteAction, action)) emit pendingPasswordPasteActionChanged();
}

void PasswordPrompts::setPendingPasswordDeleteItem(std::optional<ClipboardItem> item) {
    if (assignIfChanged(m_deleteItem, std::move(item))) emit pendingPasswordDeleteItemChanged();
}

void PasswordPrompts::setPendingPasswordEditItem(std::optional<ClipboardItem> item) {
    if (assignIfChanged(m_editItem, std::move(item))) emit pendingPasswordEditItemChanged();
}

void PasswordPrompts::setPendingPasswordVisibilityItem(std::optional<ClipboardItem> item) {
    if (assignIfChanged(m_visibilityItem, std::move(item)))
        emit pendingPasswordVisibilityItemChanged();
}

void PasswordPrompts::setPendingPasswordVisibilityChange(std::optional<VisibilityType> visibility) {
    if (assignIfChanged(m_visibilityChange, visibility))
        emit pendingPasswordVisibilityChangeChanged();
}

void PasswordPrompts::setPendingCustomTitleItemId(std::optional<QString> id) {
    if (assignIfChanged(m_customTitleItemId, std::move(id))) emit pendingCustomTitleItemIdChanged();
}

void PasswordPrompts::setPendingCustomTitleVisibility(std::optional<VisibilityType> visibility) {
    if (assignIfChanged(m_customTitleVisibility, visibility))
        emit pendingCustomTitleVisibilityChanged();
}

void PasswordPrompts::setCustomTitleInput(const QString& input) {
    if (assignIfChanged(m_customTitleInput, input)) emit customTitleInputChanged();
}

void PasswordPrompts::askPaste(const ClipboardItem& item, PasswordProtectedAction action) {
    // The action is set before the item, so a listener reacting to the item's notice already reads
    // the right action.
    setPendingPasswordPasteAction(action);
    setPendingPasswordPasteItem(item);
}

std::optional<std::pair<ClipboardItem, PasswordProtectedAction>> PasswordPrompts::takePaste() {
    if (!m_pasteItem) return std::nullopt;
    std::pair<ClipboardItem, PasswordProtectedAction> request{*m_pasteItem, m_pasteAction};
    // Only the item is cleared; the action keeps its value until the next askPaste or reset.
    setPendingPasswordPasteItem(std::nullopt);
    return request;
}

void PasswordPrompts::askVisibility(const ClipboardItem& item, VisibilityType visibility) {
    setPendingPasswordVisibilityItem(item);
    setPendingPasswordVisibilityChange(visibility);
}

std::optional<std::pair<ClipboardItem, VisibilityType>> PasswordPrompts::takeVisibility() {
    std::optional<std::pair<ClipboardItem, VisibilityType>> request;
    // A request is formed only when both the card and the level are set; either one alone yields
    // nothing.
    if (m_visibilityItem && m_visibilityChange)
        request.emplace(*m_visibilityItem, *m_visibilityChange);
    // Both fields are cleared whether or not a request was formed, so a half-set prompt does not
    // stay open.
    setPendingPasswordVisibilityItem(std::nullopt);
    setPendingPasswordVisibilityChange(std::nullopt);
    return request;
}

void PasswordPrompts::dismissCustomTitle() {
    setPendingCustomTitleItemId(std::nullopt);
    setPendingCustomTitleVisibility(std::nullopt);
    // The typed title is emptied too, so the sheet starts blank the next time it opens.
    setCustomTitleInput(QString());
}

void PasswordPrompts::reset() {
    setPendingPasswordDeleteItem(std::nullopt);
    setPendingTempRevealItem(std::nullopt);
    setPendingPasswordPasteItem(std::nullopt);
    // Unlike takePaste, reset returns the action to paste, its initial value.
    setPendingPasswordPasteAction(PasswordProtectedAction::paste);
    dismissCustomTitle();
    setPendingPasswordEditItem(std::nullopt);
    setPendingPasswordVisibilityItem(std::nullopt);
    setPendingPasswordVisibilityChange(std::nullopt);
}

}  // namespace corvantile
