// The app model's panel state: plain published properties, the search, the
// panel's opening and closing, the toast and the reset on an account switch.
#include "AppModel/CorvantileAppModel.h"

#include "AppModel/ImportExportFlow.h"
#include "AppModel/PasteboardCopier.h"
#include "AppModel/SearchDebounce.h"
#include "AppModel/StoreChangeRelay.h"
#include "AppModel/TemporaryGroupClear.h"
#include "AppModel/TemporaryRetention.h"
#include "AppModel/ToastController.h"
#include "Services/History/ClipboardHistoryStore.h"

namespace corvantile {

// --- Plain published properties --------------------------------------------------------

void CorvantileAppModel::setSearchText(const QString& text) {
    // Stores and announces the text first, then hands the stored value to the search debounce; the
    // store's filter is not changed here.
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

void CorvantileAppModel::setPendingDeleteId(std::optional<QString> id) {
    publish(m_pendingDeleteId, std::move(id), &CorvantileAppModel::pendingDeleteIdChanged);
}

void CorvantileAppModel::setPendingPasswordDeleteItem(std::optional<ClipboardItem> item) {
    publish(m_pendingPasswordDeleteItem, std::move(item),
            &CorvantileAppModel::pendingPasswordDeleteItemChanged);
}

void CorvantileAppModel::setPendingTempRevealItem(std::optional<ClipboardItem> item) {
    publish(m_pendingTempRevealItem, std::move(item),
            &CorvantileAppModel::pendingTempRevealItemChanged);
}

void CorvantileAppModel::setTempRevealItemIds(QSet<QString> ids) {
    publish(m_tempRevealItemIds, std::move(ids), &CorvantileAppModel::tempRevealItemIdsChanged);
}

void CorvantileAppModel::setPendingPasswordPasteItem(std::optional<ClipboardItem> item) {
    publish(m_pendingPasswordPasteItem, std::move(item),
            &CorvantileAppModel::pendingPasswordPasteItemChanged);
}

void CorvantileAppModel::setPendingPasswordPasteAction(PasswordProtectedAction action) {
    publish(m_pendingPasswordPasteAction, action,
            &CorvantileAppModel::pendingPasswordPasteActionChanged);
}

void CorvantileAppModel::setPendingCustomTitleItemId(std::optional<QString> id) {
    publish(m_pendingCustomTitleItemId, std::move(id),
            &CorvantileAppModel::pendingCustomTitleItemIdChanged);
}

void CorvantileAppModel::setPendingCustomTitleVisibility(std::optional<VisibilityType> visibility) {
    publish(m_pendingCustomTitleVisibility, visibility,
            &CorvantileAppModel::pendingCustomTitleVisibilityChanged);
}

void CorvantileAppModel::setCustomTitleInput(const QString& input) {
    publish(m_customTitleInput, input, &CorvantileAppModel::customTitleInputChanged);
}

void CorvantileAppModel::setPendingPasswordEditItem(std::optional<ClipboardItem> item) {
    publish(m_pendingPasswordEditItem, std::move(item),
            &CorvantileAppModel::pendingPasswordEditItemChanged);
}

void CorvantileAppModel::setPendingPasswordVisibilityItem(std::optional<ClipboardItem> item) {
    publish(m_pendingPasswordVisibilityItem, std::move(item),
            &CorvantileAppModel::pendingPasswordVisibilityItemChanged);
}

void CorvantileAppModel::setPendingPasswordVisibilityChange(
    std::optional<VisibilityType> visibility) {
    publish(m_pendingPasswordVisibilityChange, visibility,
            &CorvantileAppModel::pendingPasswordVisibilityChangeChanged);
}

void CorvantileAppModel::setPendingClearTemporary(bool pending) {
    publish(m_pendingClearTemporary, pending, &CorvantileAppModel::pendingClearTemporaryChanged);
}

void CorvantileAppModel::setPendingClearTemporaryNeedsPassword(bool needsPassword) {
    publish(m_pendingClearTemporaryNeedsPassword, needsPassword,
            &CorvantileAppModel::pendingClearTemporaryNeedsPasswordChanged);
}

bool CorvantileAppModel::isClearingTemporary() const {
    return m_temporaryClear->isClearing();
}

// The clearing flag lives only in the temporary-clear part, which isClearingTemporary also reads,
// so the model keeps no copy that could drift from it.
void CorvantileAppModel::setIsClearingTemporary(bool clearing) {
    // The part announces the change.
    m_temporaryClear->setClearing(clearing);
}

void CorvantileAppModel::setImportPhase(const ImportPhase& phase) {
    publish(m_importPhase, phase, &CorvantileAppModel::importPhaseChanged);
}

void CorvantileAppModel::setExportPhase(ExportPhase phase) {
    publish(m_exportPhase, phase, &CorvantileAppModel::exportPhaseChanged);
}

void CorvantileAppModel::setPendingExportPassword(bool pending) {
    publish(m_pendingExportPassword, pending, &CorvantileAppModel::pendingExportPasswordChanged);
}

void CorvantileAppModel::setExportContentBasedFileNames(bool contentBased) {
    publish(m_exportContentBasedFileNames, contentBased,
            &CorvantileAppModel::exportContentBasedFileNamesChanged);
}

void CorvantileAppModel::setPendingEditItem(std::optional<ClipboardItem> item) {
    publish(m_pendingEditItem, std::move(item), &CorvantileAppModel::pendingEditItemChanged);
}

void CorvantileAppModel::setEditTitleInput(const QString& input) {
    publish(m_editTitleInput, input, &CorvantileAppModel::editTitleInputChanged);
}

void CorvantileAppModel::setEditContentInput(const QString& input) {
    publish(m_editContentInput, input, &CorvantileAppModel::editContentInputChanged);
}

void CorvantileAppModel::setShowNewTextPanel(bool show) {
    publish(m_showNewTextPanel, show, &CorvantileAppModel::showNewTextPanelChanged);
}

void CorvantileAppModel::setNewTextTitleInput(const QString& input) {
    publish(m_newTextTitleInput, input, &CorvantileAppModel::newTextTitleInputChanged);
}

void CorvantileAppModel::setNewTextContentInput(const QString& input) {
    publish(m_newTextContentInput, input, &CorvantileAppModel::newTextContentInputChanged);
}

void CorvantileAppModel::setSelectionScrollCue(qint64 cue) {
    // The scroll request fires only when the cue actually moves, and it carries the current
    // selected index; changed() is sent every time. Example: cue 4 set to 5 emits
    // selectionScrollRequested(m_selectedIndex) and changed(); 5 set to 5 emits only changed().
    const bool differs = cue != m_selectionScrollCue;
    m_selectionScrollCue = cue;
    if (differs) emit selectionScrollRequested(m_selectedIndex);
    emit changed();
}

void CorvantileAppModel::setPageSize(qint64 size) {
    publish(m_pageSize, size, &CorvantileAppModel::pageSizeChanged);
}

// --- State held by the parts -----------------------------------------------------------

const std::optional<QString>& CorvantileAppModel::toastMessage() const {
    // The message is held by the toast part; this returns a reference into it.
    return m_toast->message();
}

bool CorvantileAppModel::isPanelVisible() const {
    return m_relay->isPanelVisible();
}

// Visibility is kept by the store-change relay, which onPanelOpened also sets and from which
// hasPendingStoreUpdate is read.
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
    // Whitespace is trimmed off, so a query of only spaces, such as "   ", counts as empty and
    // brings back the current group's list instead of a search.
    const QString query = text.trimmed();
    if (query.isEmpty()) {
        m_store->setFilter(ClipboardHistoryStore::ListFilter::group(m_store->currentGroupId()));
    } else {
        // A search is scoped to the store's user id, and the private-item mode is taken from the
        // lock state at this moment.
        m_store->setFilter(ClipboardHistoryStore::ListFilter::search(query, m_store->userId(),
                                                                     privateItemSearch()));
    }
    // A reveal that cleared the search has already chosen its card.
    if (std::exchange(m_suppressNextSearchSelectionReset, false)) return;
    // Every applied filter moves the selection back to the first card. The cue is bumped so the
    // scroll request fires even when the index was already 0.
    setSelectedIndex(0);
    setSelectionScrollCue(m_selectionScrollCue + 1);
}

// Chosen fresh on each call from the password service, so a filter built while locked keeps
// ownTitleOnly until it is rebuilt.
PrivateItemSearch CorvantileAppModel::privateItemSearch() const {
    // Locked, a match inside a private text would tell that text piece by
    // piece: only what its hidden card shows may match.
    return m_passwordService->isUnlocked() ? PrivateItemSearch::textAndTitle
                                           : PrivateItemSearch::ownTitleOnly;
}

// Acts only on a search filter whose private-item mode no longer matches the lock state. The query
// and user id come from the current filter itself, and the selection is left where it is. Example:
// "abc" was searched while locked with ownTitleOnly; after an unlock, the mode is textAndTitle, so
// the filter is rebuilt for "abc" with textAndTitle.
void CorvantileAppModel::refreshSearchForPasswordState() {
    const ClipboardHistoryStore::ListFilter& current = m_store->currentFilter();
    if (!current.isSearch() || current.privateItems() == privateItemSearch()) return;
    m_store->setFilter(ClipboardHistoryStore::ListFilter::search(current.query(), current.userId(),
                                                                 privateItemSearch()));
}

// --- Panel -----------------------------------------------------------------------------

void CorvantileAppModel::onPanelOpened() {
    // Visibility is set before the pending update is taken and before retention runs.
    m_relay->setPanelVisible(true);
    // The first page is loaded only when nothing is listed, so a list already loaded is kept as it
    // is on reopening.
    if (m_store->visibleItems().empty()) m_store->loadFirstPage();
    // What changed in the store while nobody could see it is drawn once now.
    if (m_relay->takePendingStoreUpdate()) announceHistoryChange();
    // Due retention runs on opening, and then any cleanup that a close scheduled is cancelled
    // while the panel is shown.
    m_retention->applyIfDue();
    m_retention->cancelDelayedCleanup();
}

void CorvantileAppModel::schedulePanelCloseDelayedCleanup() {
    // The counterpart of the cancelDelayedCleanup in onPanelOpened; the retention part holds the
    // pending cleanup.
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
    // requestCloseEditor is checked before the call, so a model with no editor hook attached skips
    // this step.
    if (requestCloseEditor) requestCloseEditor();
    // Running timers and pending work are stopped first, before the fields below are reset.
    m_temporaryClear->cancelTimeout();
    clearPendingReveal();
    m_retention->cancelDelayedCleanup();
    // A copy still loading its image belongs to the account that is leaving:
    // it must not reach the clipboard, nor paste, after the switch.
    m_copier->supersede();

    // Clearing the search also submits an empty text to the debounce, like any other search edit.
    setSearchText(QString());
    setNewGroupName(QString());
    setShowAddGroupSheet(false);
    setActiveInputCount(0);
    // Selection goes back to the first card, as on a new filter.
    setSelectedIndex(0);

    setPendingRetentionShorten(std::nullopt);
    setPendingDeleteId(std::nullopt);
    setPendingPasswordDeleteItem(std::nullopt);
    setPendingTempRevealItem(std::nullopt);
    setTempRevealItemIds({});
    setPendingPasswordPasteItem(std::nullopt);
    // The paste action is not optional, so it goes back to paste rather than being emptied.
    setPendingPasswordPasteAction(PasswordProtectedAction::paste);
    setPendingCustomTitleItemId(std::nullopt);
    setPendingCustomTitleVisibility(std::nullopt);
    setCustomTitleInput(QString());
    setPendingPasswordEditItem(std::nullopt);
    setPendingPasswordVisibilityItem(std::nullopt);
    setPendingPasswordVisibilityChange(std::nullopt);
    setPendingClearTemporary(false);
    setPendingClearTemporaryNeedsPassword(false);
    // Goes through the temporary-clear part, which announces the change itself.
    setIsClearingTemporary(false);

    setPendingEditItem(std::nullopt);
    setEditTitleInput(QString());
    setEditContentInput(QString());
    setNewTextTitleInput(QString());
    setNewTextContentInput(QString());
    setShowNewTextPanel(false);

    // An import or export under way belongs to the account that is leaving.
    m_importExport->abandonRunningWork();
    setImportPhase(ImportPhase::idle());
    setExportPhase(ExportPhase::idle);
    setPendingExportPassword(false);
    setExportContentBasedFileNames(false);

    // The stored card, card-menu and group-tab frames belong to the old account's list and are
    // dropped.
    m_cardFrames.clear();
    m_cardMenuFrames.clear();
    m_groupTabFrames.clear();
    m_store->setEditingItemId(std::nullopt);
    // Locking last means the next account starts locked: privateItemSearch then gives ownTitleOnly
    // until an unlock.
    m_passwordService->lock();
}

}  // namespace corvantile
