// The app model's guarded actions on single cards and on the temporary
// group (delete, visibility, emptying the group, the short reveal), and the
// text editor's saves.
#include "AppModel/CorvantileAppModel.h"

#include "Account/Auth/AuthServicing.h"
#include "AppModel/CardSelection.h"
#include "AppModel/DeleteConfirmation.h"
#include "AppModel/EditorSession.h"
#include "AppModel/ItemEditing.h"
#include "AppModel/PasswordPrompts.h"
#include "AppModel/TemporaryGroupClear.h"
#include "Models/ClipboardGroup.h"
#include "Security/EncryptionKeyStore.h"
#include "Services/History/ClipboardHistoryStore.h"

#include <QCoro/QCoroTask>

#include <algorithm>
#include <exception>

namespace corvantile {

namespace {

// How long a hidden card shows its content after the password.
constexpr qint64 tempRevealMs = 6000;

// Started and not awaited: tells the user when the card could not be read,
// while the model still exists.
QCoro::Task<> saveEdit(QPointer<CorvantileAppModel> model, QCoro::Task<bool> saving) {
    const bool found = co_await std::move(saving);
    if (model && !found) model->showToast(QStringLiteral("无法加载该条目的最新数据，未保存"), 2);
}

}  // namespace

// --- Delete ----------------------------------------------------------------------------

std::optional<ClipboardItem> CorvantileAppModel::lookupItem(const QString& id) const {
    const std::vector<ClipboardItem>& items = m_store->visibleItems();
    const auto found = std::find_if(items.begin(), items.end(),
                                    [&](const ClipboardItem& item) { return item.id == id; });
    if (found == items.end()) return std::nullopt;
    return *found;
}

void CorvantileAppModel::removeSelectedItem() {
    if (const std::optional<ClipboardItem> item = selectedItem()) remove(*item);
}

void CorvantileAppModel::remove(const ClipboardItem& item) {
    switch (
        ProtectedItemRules::remove(item.visibilityType, confirmBeforeDelete(), passwordState())) {
        case ProtectedItemRules::DeleteStep::refusedWithoutPassword:
            showToast(ProtectedItemRules::passwordNotSetMessage, 2);
            return;
        case ProtectedItemRules::DeleteStep::confirm:
            setPendingDeleteId(item.id);
            return;
        case ProtectedItemRules::DeleteStep::askPassword:
            setPendingPasswordDeleteItem(item);
            return;
        case ProtectedItemRules::DeleteStep::remove:
            performDelete(item.id);
            return;
    }
}

void CorvantileAppModel::confirmPendingDelete() {
    const std::optional<QString> pending = m_deleteConfirmation->take();
    if (!pending) return;
    const QString& id = *pending;
    // A card scrolled out of the loaded list (or gone from it after a switch)
    // is still guarded: its visibility comes from the store.
    std::optional<ClipboardItem> item = lookupItem(id);
    if (!item) {
        item = m_store->fetchItem(id);
        if (!item || item->isDeleted != 0) return;
    }
    if (ProtectedItemRules::removeConfirmed(item->visibilityType, passwordState()) ==
        ProtectedItemRules::DeleteStep::askPassword) {
        setPendingPasswordDeleteItem(item);
        return;
    }
    performDelete(id);
}

void CorvantileAppModel::performDelete(const QString& id) {
    m_store->deleteItem(id);
    const auto count = qint64(m_store->visibleItems().size());
    if (m_selectedIndex >= count)
        setSelectedIndex(CardSelection::afterRemoval(m_selectedIndex, count));
}

// --- Visibility ------------------------------------------------------------------------

void CorvantileAppModel::requestVisibilityChange(const ClipboardItem& item,
                                                 VisibilityType visibility) {
    switch (
        ProtectedItemRules::changeVisibility(item.visibilityType, visibility, passwordState())) {
        case ProtectedItemRules::VisibilityStep::unchanged:
            return;
        case ProtectedItemRules::VisibilityStep::refusedWithoutPassword:
            showToast(ProtectedItemRules::passwordNotSetMessage, 2);
            return;
        case ProtectedItemRules::VisibilityStep::apply:
            updateVisibility(item, visibility);
            return;
        case ProtectedItemRules::VisibilityStep::askPassword:
            m_prompts->askVisibility(item, visibility);
            return;
    }
}

void CorvantileAppModel::updateVisibility(const ClipboardItem& item, VisibilityType visibility) {
    ClipboardItem changed = item;
    changed.visibilityType = visibility;
    changed.lastModifiedAt = m_environment.clock.get().nowMs();
    m_store->update(changed);
}

void CorvantileAppModel::confirmPasswordVisibility(const QString& password) {
    const bool asked =
        m_prompts->pendingPasswordVisibilityItem() && m_prompts->pendingPasswordVisibilityChange();
    // A wrong password drops the request as well: the card menu starts anew.
    const bool verified = asked && m_passwordService->confirm(password);
    const auto request = m_prompts->takeVisibility();
    if (verified && request) updateVisibility(request->first, request->second);
}

// --- Temporary group -------------------------------------------------------------------

void CorvantileAppModel::requestClearTemporary() {
    const QString& group = ClipboardGroup::systemTemporaryId();
    const QString userId = m_store->userId();
    const std::shared_ptr<ClipboardPersisting> persistence = m_store->persistence();
    // Read errors count as an empty group and as no protected card.
    qint64 count = 0;
    try {
        count = persistence->countItems(group, userId);
    } catch (const std::exception&) {
    }
    const bool isPasswordSet = m_passwordService->isPasswordSet();
    bool holdsProtected = false;
    if (count > 0 && !isPasswordSet) {
        try {
            holdsProtected = persistence->hasPrivateItems(group, userId);
        } catch (const std::exception&) {
        }
    }
    switch (ProtectedItemRules::requestClear(count, holdsProtected, isPasswordSet)) {
        case ProtectedItemRules::ClearStep::empty:
            showToast(QStringLiteral("临时分组没有数据"), 2);
            return;
        case ProtectedItemRules::ClearStep::refusedWithoutPassword:
            showToast(ProtectedItemRules::passwordNotSetMessage, 2);
            return;
        default:
            m_temporaryClear->setConfirming(true);
            return;
    }
}

void CorvantileAppModel::confirmClearTemporary() {
    m_temporaryClear->confirm(ProtectedItemRules::confirmClear(passwordState()) ==
                              ProtectedItemRules::ClearStep::askPassword);
}

void CorvantileAppModel::executeClearTemporary() {
    m_temporaryClear->execute();
}

// --- Short reveal ----------------------------------------------------------------------

void CorvantileAppModel::beginTempReveal(const QString& itemId) {
    QSet<QString> ids = m_tempRevealItemIds;
    ids.insert(itemId);
    setTempRevealItemIds(std::move(ids));
    // Each reveal ends 6 seconds after it began; a second one within them
    // adds nothing, and the first end hides the card.
    m_environment.clock.get().singleShot(tempRevealMs, this, [this, itemId] {
        if (!m_tempRevealItemIds.contains(itemId)) return;
        QSet<QString> remaining = m_tempRevealItemIds;
        remaining.remove(itemId);
        setTempRevealItemIds(std::move(remaining));
    });
}

// --- Editor ----------------------------------------------------------------------------

void CorvantileAppModel::openEditOverlay(const ClipboardItem& item) {
    // Its text is not at hand: an edit would replace what opens again once
    // the right key is back.
    if (item.contentUnreadable) {
        showToast(unreadableContentRefusal, 2);
        return;
    }
    m_editor->openEdit(item);
    // A copy of the same text must not promote this card while it is edited.
    m_store->setEditingItemId(item.id);
}

void CorvantileAppModel::confirmEditItem() {
    if (!m_editor->pendingEditItem()) return;
    const ClipboardItem pending = *m_editor->pendingEditItem();
    if (pending.contentType == ContentType::text &&
        ItemEditing::isBlank(m_editor->editContentInput())) {
        cancelEditItem();
        return;
    }
    // The edit applies to the card as stored now, not as it was when the
    // editor opened (a sync may have changed it meanwhile); the store builds
    // it from that version on its writer thread, so the function holds values
    // only.
    auto edit = [title = m_editor->editTitleInput(), content = m_editor->editContentInput(),
                 now = m_environment.clock.get().nowMs(),
                 hasher =
                     m_environment.keys.get().duplicateKeyHasher()](const ClipboardItem& current) {
        return ItemEditing::editedVersion(current, title, content, now, hasher);
    };
    auto saving = saveEdit(this, m_store->editItemText(pending.id, std::move(edit)));
    Q_UNUSED(saving);
    cancelEditItem();
}

void CorvantileAppModel::cancelEditItem() {
    m_editor->closeEdit();
    m_store->setEditingItemId(std::nullopt);
}

void CorvantileAppModel::startNewText() {
    m_editor->startNewText();
}

void CorvantileAppModel::confirmNewText() {
    if (ItemEditing::isBlank(m_editor->newTextContentInput())) {
        cancelNewText();
        return;
    }
    const std::optional<QString> userId =
        m_authService ? m_authService->signedInUserId() : std::nullopt;
    if (!userId || userId->isEmpty()) {
        showToast(QStringLiteral("请先登录后再新建卡片"), 2);
        cancelNewText();
        return;
    }
    ClipboardItem item =
        ItemEditing::newTextItem(*userId, m_store->currentGroupId(), m_editor->newTextTitleInput(),
                                 m_editor->newTextContentInput(), m_environment.clock.get().nowMs(),
                                 m_environment.keys.get().duplicateKeyHasher());
    // Stored like a copy, duplicate handling included; runs on its own.
    auto adding = m_store->addInternal(std::move(item));
    Q_UNUSED(adding);
    cancelNewText();
    setSelectedIndex(0);
    setSelectionScrollCue(m_selectionScrollCue + 1);
}

void CorvantileAppModel::cancelNewText() {
    m_editor->closeNewText();
}

}  // namespace corvantile
