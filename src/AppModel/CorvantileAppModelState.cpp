// The app model's panel state: plain published properties, the search, the
// panel's opening and closing, the toast and the reset on an account switch.
#include "AppModel/CorvantileAppModel.h"

#include "AppModel/DeleteConfirmation.h"
#include "AppModel/EditorSession.h"
#include "AppModel/ImportExportFlow.h"
#include "AppModel/PasswordPrompts.h"
#include "AppModel/PasteboardCopier.h"
#include "AppModel/RetentionPrompt.h"
#include "AppModel/SearchDebounce.h"
#include "AppModel/StoreChangeRelay.h"
#include "AppModel/TemporaryGroupClear.h"
#include "AppModel/TemporaryRetention.h"
#include "AppModel/ToastController.h"
#include "Services/History/ClipboardHistoryStore.h"

namespace corvantile {

// --- Plain published properties --------------------------------------------------------

void CorvantileAppModel::setSearchText(const QString& text) {
    publish(m_searchText, text, &CorvantileAppModel::searchTextChanged);
    m_searchDebounce->submit(m_searchText);
}

void CorvantileAppModel::setShowAddGroupSheet(bool show) {
    publish(m_showAddGroupSheet, show, &CorvantileAppModel::showAddGroupSheetChanged);
}

void CorvantileAppModel::setNewGroupName(const QString& name) {
    publish(m_newGroupName, name, &CorvantileAppModel::newGroupNameChanged);
}

void CorvantileAppModel::setActiveInputCount(qint64 count) {
    publish(m_activeInputCount, count, &CorvantileAppModel::activeInputCountChanged);
}

void CorvantileAppModel::setSelectedIndex(qint64 index) {
    publish(m_selectedIndex, index, &CorvantileAppModel::selectedIndexChanged);
}

void CorvantileAppModel::setPanelOpenTick(qint64 tick) {
    publish(m_panelOpenTick, tick, &CorvantileAppModel::panelOpened);
}

void CorvantileAppModel::setIsCommandHeld(bool held) {
    publish(m_isCommandHeld, held, &CorvantileAppModel::isCommandHeldChanged);
}

void CorvantileAppModel::setIsPreviewModifierHeld(bool held) {
    publish(m_isPreviewModifierHeld, held, &CorvantileAppModel::isPreviewModifierHeldChanged);
}

void CorvantileAppModel::setTempRevealItemIds(QSet<QString> ids) {
    publish(m_tempRevealItemIds, std::move(ids), &CorvantileAppModel::tempRevealItemIdsChanged);
}

bool CorvantileAppModel::isClearingTemporary() const {
    return m_temporaryClear->isClearing();
}

void CorvantileAppModel::setIsClearingTemporary(bool clearing) {
    m_temporaryClear->setClearing(clearing);
}

void CorvantileAppModel::setSelectionScrollCue(qint64 cue) {
    const bool differs = cue != m_selectionScrollCue;
    m_selectionScrollCue = cue;
    if (differs) emit selectionScrollRequested(m_selectedIndex);
}

void CorvantileAppModel::setPageSize(qint64 size) {
    publish(m_pageSize, size, &CorvantileAppModel::pageSizeChanged);
}

// --- State held by the parts -----------------------------------------------------------

// The prompts' and the editor's parts send the notices; the facade forwards them.

const std::optional<QString>& CorvantileAppModel::pendingDeleteId() const {
    return m_deleteConfirmation->pendingDeleteId();
}

void CorvantileAppModel::setPendingDeleteId(std::optional<QString> id) {
    m_deleteConfirmation->setPendingDeleteId(std::move(id));
}

const std::optional<ClipboardItem>& CorvantileAppModel::pendingPasswordDeleteItem() const {
    return m_prompts->pendingPasswordDeleteItem();
}

void CorvantileAppModel::setPendingPasswordDeleteItem(std::optional<ClipboardItem> item) {
    m_prompts->setPendingPasswordDeleteItem(std::move(item));
}

const std::optional<ClipboardItem>& CorvantileAppModel::pendingTempRevealItem() const {
    return m_prompts->pendingTempRevealItem();
}

void CorvantileAppModel::setPendingTempRevealItem(std::optional<ClipboardItem> item) {
    m_prompts->setPendingTempRevealItem(std::move(item));
}

const std::optional<ClipboardItem>& CorvantileAppModel::pendingPasswordPasteItem() const {
    return m_prompts->pendingPasswordPasteItem();
}

void CorvantileAppModel::setPendingPasswordPasteItem(std::optional<ClipboardItem> item) {
    m_prompts->setPendingPasswordPasteItem(std::move(item));
}

PasswordProtectedAction CorvantileAppModel::pendingPasswordPasteAction() const {
    return m_prompts->pendingPasswordPasteAction();
}

void CorvantileAppModel::setPendingPasswordPasteAction(PasswordProtectedAction action) {
    m_prompts->setPendingPasswordPasteAction(action);
}

const std::optional<QString>& CorvantileAppModel::pendingCustomTitleItemId() const {
    return m_prompts->pendingCustomTitleItemId();
}

void CorvantileAppModel::setPendingCustomTitleItemId(std::optional<QString> id) {
    m_prompts->setPendingCustomTitleItemId(std::move(id));
}

const std::optional<VisibilityType>& CorvantileAppModel::pendingCustomTitleVisibility() const {
    return m_prompts->pendingCustomTitleVisibility();
}

void CorvantileAppModel::setPendingCustomTitleVisibility(std::optional<VisibilityType> visibility) {
    m_prompts->setPendingCustomTitleVisibility(visibility);
}

const QString& CorvantileAppModel::customTitleInput() const {
    return m_prompts->customTitleInput();
}

void CorvantileAppModel::setCustomTitleInput(const QString& input) {
    m_prompts->setCustomTitleInput(input);
}

const std::optional<ClipboardItem>& CorvantileAppModel::pendingPasswordEditItem() const {
    return m_prompts->pendingPasswordEditItem();
}

void CorvantileAppModel::setPendingPasswordEditItem(std::optional<ClipboardItem> item) {
    m_prompts->setPendingPasswordEditItem(std::move(item));
}

const std::optional<ClipboardItem>& CorvantileAppModel::pendingPasswordVisibilityItem() const {
    return m_prompts->pendingPasswordVisibilityItem();
}

void CorvantileAppModel::setPendingPasswordVisibilityItem(std::optional<ClipboardItem> item) {
    m_prompts->setPendingPasswordVisibilityItem(std::move(item));
}

const std::optional<VisibilityType>& CorvantileAppModel::pendingPasswordVisibilityChange() const {
    return m_prompts->pendingPasswordVisibilityChange();
}

void CorvantileAppModel::setPendingPasswordVisibilityChange(
    std::optional<VisibilityType> visibility) {
    m_prompts->setPendingPasswordVisibilityChange(visibility);
}

bool CorvantileAppModel::pendingClearTemporary() const {
    return m_temporaryClear->isConfirming();
}

void CorvantileAppModel::setPendingClearTemporary(bool pending) {
    m_temporaryClear->setConfirming(pending);
}

bool CorvantileAppModel::pendingClearTemporaryNeedsPassword() const {
    return m_temporaryClear->needsPassword();
}

void CorvantileAppModel::setPendingClearTemporaryNeedsPassword(bool needsPassword) {
    m_temporaryClear->setNeedsPassword(needsPassword);
}

const ImportPhase& CorvantileAppModel::importPhase() const {
    return m_importExport->importPhase();
}

void CorvantileAppModel::setImportPhase(const ImportPhase& phase) {
    m_importExport->setImportPhase(phase);
}

ExportPhase CorvantileAppModel::exportPhase() const {
    return m_importExport->exportPhase();
}

void CorvantileAppModel::setExportPhase(ExportPhase phase) {
    m_importExport->setExportPhase(phase);
}

bool CorvantileAppModel::pendingExportPassword() const {
    return m_importExport->pendingExportPassword();
}

void CorvantileAppModel::setPendingExportPassword(bool pending) {
    m_importExport->setPendingExportPassword(pending);
}

bool CorvantileAppModel::exportContentBasedFileNames() const {
    return m_importExport->exportContentBasedFileNames();
}

void CorvantileAppModel::setExportContentBasedFileNames(bool contentBased) {
    m_importExport->setExportContentBasedFileNames(contentBased);
}

const std::optional<ClipboardItem>& CorvantileAppModel::pendingEditItem() const {
    return m_editor->pendingEditItem();
}

void CorvantileAppModel::setPendingEditItem(std::optional<ClipboardItem> item) {
    m_editor->setPendingEditItem(std::move(item));
}

const QString& CorvantileAppModel::editTitleInput() const {
    return m_editor->editTitleInput();
}

void CorvantileAppModel::setEditTitleInput(const QString& input) {
    m_editor->setEditTitleInput(input);
}

const QString& CorvantileAppModel::editContentInput() const {
    return m_editor->editContentInput();
}

void CorvantileAppModel::setEditContentInput(const QString& input) {
    m_editor->setEditContentInput(input);
}

bool CorvantileAppModel::showNewTextPanel() const {
    return m_editor->showNewTextPanel();
}

void CorvantileAppModel::setShowNewTextPanel(bool show) {
    m_editor->setShowNewTextPanel(show);
}

const QString& CorvantileAppModel::newTextTitleInput() const {
    return m_editor->newTextTitleInput();
}

void CorvantileAppModel::setNewTextTitleInput(const QString& input) {
    m_editor->setNewTextTitleInput(input);
}

const QString& CorvantileAppModel::newTextContentInput() const {
    return m_editor->newTextContentInput();
}

void CorvantileAppModel::setNewTextContentInput(const QString& input) {
    m_editor->setNewTextContentInput(input);
}

const std::optional<QString>& CorvantileAppModel::toastMessage() const {
    return m_toast->message();
}

bool CorvantileAppModel::isPanelVisible() const {
    return m_relay->isPanelVisible();
}

void CorvantileAppModel::setIsPanelVisible(bool visible) {
    m_relay->setPanelVisible(visible);
}

bool CorvantileAppModel::hasPendingStoreUpdate() const {
    return m_relay->hasPendingStoreUpdate();
}

std::optional<qint64> CorvantileAppModel::lastEnforceTemporaryLimitsAt() const {
    return m_retention->lastEnforceTemporaryLimitsAt();
}

bool CorvantileAppModel::hasDelayedRetentionCleanup() const {
    return m_retention->hasDelayedCleanup();
}

bool CorvantileAppModel::hasRetentionTask() const {
    return m_retention->hasLaunchTask();
}

// --- Search ----------------------------------------------------------------------------

void CorvantileAppModel::applySearchFilter(const QString& text) {
    const QString query = text.trimmed();
    if (query.isEmpty()) {
        m_store->setFilter(ClipboardHistoryStore::ListFilter::group(m_store->currentGroupId()));
    } else {
        m_store->setFilter(ClipboardHistoryStore::ListFilter::search(query, m_store->userId(),
                                                                     privateItemSearch()));
    }
    // A reveal that cleared the search has already chosen its card.
    if (std::exchange(m_suppressNextSearchSelectionReset, false)) return;
    setSelectedIndex(0);
    setSelectionScrollCue(m_selectionScrollCue + 1);
}

PrivateItemSearch CorvantileAppModel::privateItemSearch() const {
    // Locked, a match inside a private text would tell that text piece by
    // piece: only what its hidden card shows may match.
    return m_passwordService->isUnlocked() ? PrivateItemSearch::textAndTitle
                                           : PrivateItemSearch::ownTitleOnly;
}

void CorvantileAppModel::refreshSearchForPasswordState() {
    const ClipboardHistoryStore::ListFilter& current = m_store->currentFilter();
    if (!current.isSearch() || current.privateItems() == privateItemSearch()) return;
    m_store->setFilter(ClipboardHistoryStore::ListFilter::search(current.query(), current.userId(),
                                                                 privateItemSearch()));
}

// --- Panel -----------------------------------------------------------------------------

void CorvantileAppModel::onPanelOpened() {
    m_relay->setPanelVisible(true);
    if (m_store->visibleItems().empty()) m_store->loadFirstPage();
    // What changed in the store while nobody could see it is drawn once now.
    if (m_relay->takePendingStoreUpdate()) emit historyChanged();
    m_retention->applyIfDue();
    m_retention->cancelDelayedCleanup();
}

void CorvantileAppModel::schedulePanelCloseDelayedCleanup() {
    m_retention->scheduleDelayedCleanup();
}

// --- AccountSwitchHandling -------------------------------------------------------------

void CorvantileAppModel::showToast(const QString& message, double durationSeconds) {
    m_toast->show(message, durationSeconds);
}

void CorvantileAppModel::cancelRetentionTask() {
    m_retention->cancelLaunchTask();
}

void CorvantileAppModel::resetTransientStateForAccountSwitch() {
    if (requestCloseEditor) requestCloseEditor();
    clearPendingReveal();
    m_retention->cancelDelayedCleanup();
    // A copy still loading its image belongs to the account that is leaving:
    // it must not reach the clipboard, nor paste, after the switch.
    m_copier->supersede();

    setSearchText(QString());
    setNewGroupName(QString());
    setShowAddGroupSheet(false);
    setActiveInputCount(0);
    setSelectedIndex(0);

    m_retentionPrompt->setPendingRetentionShorten(std::nullopt);
    m_deleteConfirmation->setPendingDeleteId(std::nullopt);
    m_prompts->reset();
    setTempRevealItemIds({});
    m_temporaryClear->reset();
    m_editor->reset();

    // An import or export under way belongs to the account that is leaving.
    m_importExport->abandonRunningWork();
    m_importExport->setImportPhase(ImportPhase::idle());
    m_importExport->setExportPhase(ExportPhase::idle);
    m_importExport->setExportContentBasedFileNames(false);

    m_cardFrames.clear();
    m_cardMenuFrames.clear();
    m_groupTabFrames.clear();
    m_store->setEditingItemId(std::nullopt);
    m_passwordService->lock();
}

}  // namespace corvantile
