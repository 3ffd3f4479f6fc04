// The app model's selection, copy and paste, moves between groups and tabs,
// and "jump to position".
#include "AppModel/CorvantileAppModel.h"

#include "Account/Auth/AuthServicing.h"
#include "AppModel/CardSelection.h"
#include "AppModel/FullImageReader.h"
#include "AppModel/PasswordPrompts.h"
#include "AppModel/PasteboardCopier.h"
#include "AppModel/PendingReveal.h"
#include "AppModel/TemporaryGroupClear.h"
#include "Services/ClipboardMonitor.h"
#include "Services/History/ClipboardHistoryStore.h"

#include <QPointF>
#include <QSizeF>

#include <algorithm>

namespace corvantile {

namespace {

// Where a card flies when its frame or the target tab's is not known.
const QSizeF fallbackFlight(0, -260);

}  // namespace

// --- Parts -----------------------------------------------------------------------------

void CorvantileAppModel::buildActionParts() {
    // The copier gets its access to the monitor, the store, toasts and the paste handler only
    // through these callbacks, which are filled in here and then moved into it.
    PasteboardCopier::Hooks hooks;
    // Hands the copier's key to the clipboard monitor, so the monitor's next capture is suppressed
    // for the content the copier itself is about to write.
    hooks.suppressNextCapture = [this](const QString& key) {
        m_clipboardMonitor->suppressNextCapture(key);
    };
    // The readers capture a guarded pointer to the store rather than the model. The pointer turns
    // null once the store object is destroyed, instead of dangling.
    QPointer<ClipboardHistoryStore> store = m_store.get();
    hooks.loadFullImage = [store](QString id) { return FullImageReader::read(store, id); };
    hooks.loadRichText = [store](QString id) { return FullImageReader::readRichText(store, id); };
    hooks.showToast = [this](const QString& message, double seconds) {
        showToast(message, seconds);
    };
    // The result tells the copier whether a paste was actually requested. It is false when no
    // paste handler is installed, and the handler is not called then.
    hooks.requestPaste = [this] {
        if (!onPerformPaste) return false;
        onPerformPaste();
        return true;
    };
    hooks.copyComplete = [this] {
        if (onCopyComplete) onCopyComplete();
    };
    // The hooks are moved in, so the local `hooks` object is not used again after this point.
    m_copier = new PasteboardCopier(m_pasteboardService, m_environment.clock, m_environment.keys,
                                    m_environment.keystrokePoster, std::move(hooks), this);

    m_pendingReveal = new PendingReveal(*m_store, m_environment.clock, this);
    // A found card becomes the selection. The scroll cue is a counter, so incrementing it changes
    // the value even when the found index equals the current selection, and the view can react
    // every time.
    connect(m_pendingReveal, &PendingReveal::found, this, [this](qint64 index) {
        setSelectedIndex(index);
        setSelectionScrollCue(m_selectionScrollCue + 1);
    });

    // The clear callback empties the temporary group and puts the selection back on the first
    // card, since the old index may point past what remains.
    m_temporaryClear = new TemporaryGroupClear(
        m_environment.clock,
        [this] {
            m_store->clearTemporaryGroup();
            setSelectedIndex(0);
        },
        this);
    // The helper's state changes are re-emitted as the model's own notify signals, so views bind
    // to the model only.
    connect(m_temporaryClear, &TemporaryGroupClear::confirmingChanged, this,
            &CorvantileAppModel::pendingClearTemporaryChanged);
    connect(m_temporaryClear, &TemporaryGroupClear::needsPasswordChanged, this,
            &CorvantileAppModel::pendingClearTemporaryNeedsPasswordChanged);
    connect(m_temporaryClear, &TemporaryGroupClear::clearingChanged, this,
            &CorvantileAppModel::isClearingTemporaryChanged);
    // Both outcomes end in a two-second toast: one after a finished clear, one after a timeout.
    connect(m_temporaryClear, &TemporaryGroupClear::finished, this,
            [this] { showToast(QStringLiteral("临时数据已清空"), 2); });
    connect(m_temporaryClear, &TemporaryGroupClear::timedOut, this,
            [this] { showToast(QStringLiteral("清空超时,请稍后重试"), 2); });
}

PasswordState CorvantileAppModel::passwordState() const {
    // Built fresh on each call from the password service's two flags: whether a password is set
    // and whether it is unlocked.
    return PasswordState{m_passwordService->isPasswordSet(), m_passwordService->isUnlocked()};
}

QString CorvantileAppModel::pasteDisabledReason() const {
    // Without an account service copying is allowed.
    return m_authService ? m_authService->pasteDisabledReason() : QString();
}

bool CorvantileAppModel::isCopyWaitingForImage() const {
    return m_copier->isWaitingForImage();
}

const std::optional<QString>& CorvantileAppModel::pendingRevealItemId() const {
    return m_pendingReveal->itemId();
}

qint64 CorvantileAppModel::pendingRevealExpansionCount() const {
    return m_pendingReveal->expansionCount();
}

// --- Selection -------------------------------------------------------------------------

std::optional<ClipboardItem> CorvantileAppModel::selectedItem() const {
    // Returns a copy of the card. A negative index, an index past the end, or an empty list gives
    // nullopt.
    const std::vector<ClipboardItem>& items = m_store->visibleItems();
    if (m_selectedIndex < 0 || m_selectedIndex >= qint64(items.size())) return std::nullopt;
    return items[size_t(m_selectedIndex)];
}

bool CorvantileAppModel::hasSearchQuery() const {
    return !m_searchText.trimmed().isEmpty();
}

void CorvantileAppModel::moveSelection(std::optional<qint64> index, bool forward) {
    // Nullopt means CardSelection found no move. Then nothing changes, not even the scroll cue.
    if (!index) return;
    setSelectedIndex(*index);
    setSelectionScrollCue(m_selectionScrollCue + 1);
    // Paging follows the selection as it nears the end of what is loaded.
    if (forward) m_store->notifyCardAppeared(*index);
}

// The count is read from the visible list on each call, so the step always works on the list as
// loaded now.
void CorvantileAppModel::selectNext() {
    const auto count = qint64(m_store->visibleItems().size());
    moveSelection(CardSelection::next(m_selectedIndex, count), true);
}

void CorvantileAppModel::selectPrevious() {
    const auto count = qint64(m_store->visibleItems().size());
    moveSelection(CardSelection::previous(m_selectedIndex, count), false);
}

void CorvantileAppModel::selectPageNext() {
    const auto count = qint64(m_store->visibleItems().size());
    // The page moves use `m_pageSize` as the step; only forward moves also notify the store for
    // paging.
    moveSelection(CardSelection::pageNext(m_selectedIndex, count, m_pageSize), true);
}

void CorvantileAppModel::selectPagePrevious() {
    const auto count = qint64(m_store->visibleItems().size());
    moveSelection(CardSelection::pagePrevious(m_selectedIndex, count, m_pageSize), false);
}

void CorvantileAppModel::pasteItem(qint64 index) {
    // An out-of-range index is rejected before the selection moves. The copy then goes through the
    // same guard as a keyboard paste.
    if (index < 0 || index >= qint64(m_store->visibleItems().size())) return;
    setSelectedIndex(index);
    copySelectedItem();
}

// --- Copy and paste --------------------------------------------------------------------

bool CorvantileAppModel::passesCopyGuard(const ClipboardItem& item,
                                         PasswordProtectedAction promptAction) {
    // A text that does not open is never written out in its sealed form.
    if (item.contentUnreadable) {
        // The refusal comes before the account and password rules, so an unreadable card is
        // refused even when copying would otherwise be allowed.
        showToast(unreadableContentRefusal, 2);
        return false;
    }
    // The reason is read once and used both for the decision and for the toast, so the message
    // shown is the one the rule judged.
    const QString reason = pasteDisabledReason();
    switch (ProtectedItemRules::copy(item.visibilityType, reason, passwordState())) {
        case ProtectedItemRules::CopyStep::refusedByAccount:
            showToast(reason, 2);
            return false;
        case ProtectedItemRules::CopyStep::refusedWithoutPassword:
            showToast(ProtectedItemRules::passwordNotSetMessage, 2);
            return false;
        case ProtectedItemRules::CopyStep::askPassword:
            // The prompt keeps the card and the action; confirmPasswordPaste later takes them and
            // finishes the action. Returning false stops the caller for now.
            m_prompts->askPaste(item, promptAction);
            return false;
        case ProtectedItemRules::CopyStep::copy:
            return true;
    }
    // Reached only for a step value outside the four handled cases, which counts as a refusal.
    return false;
}

void CorvantileAppModel::copySelectedItem() {
    const std::optional<ClipboardItem> item = selectedItem();
    if (!item || !passesCopyGuard(*item, PasswordProtectedAction::paste)) return;
    copyToClipboardAndPaste(*item);
}

void CorvantileAppModel::copySelectedItemAsPlainText() {
    const std::optional<ClipboardItem> item = selectedItem();
    if (!item || !passesCopyGuard(*item, PasswordProtectedAction::copy)) return;
    // The plain-text route here is shellFirst, while the same action finished after a password
    // uses ownKeystroke.
    m_copier->writePlainTextAndPaste(*item, PasteboardCopier::PasteRoute::shellFirst);
}

void CorvantileAppModel::copyItemWithoutPasting(const ClipboardItem& item) {
    // Uses its own prompt action, so a password-confirmed request still ends in writeAndConfirm
    // rather than a paste.
    if (!passesCopyGuard(item, PasswordProtectedAction::copyWithoutPaste)) return;
    m_copier->writeAndConfirm(item);
}

void CorvantileAppModel::copyToClipboardAndPaste(const ClipboardItem& item) {
    m_copier->writeAndPaste(item);
}

void CorvantileAppModel::confirmPasswordPaste(const QString& password) {
    // With no pending card the password is not even checked.
    if (!m_prompts->pendingPasswordPasteItem()) return;
    // A wrong password keeps the prompt and its card.
    if (!m_passwordService->confirm(password)) return;
    // Taking the request ends the prompt. Every return after this drops the request, including an
    // account refusal.
    const auto request = m_prompts->takePaste();
    if (!request) return;
    const auto& [item, action] = *request;
    // The account may have changed its mind while the prompt was open.
    const QString reason = pasteDisabledReason();
    if (!reason.isEmpty()) {
        showToast(reason, 2);
        return;
    }
    // Any action other than paste or copyWithoutPaste, such as the plain-text copy, falls to the
    // plain-text write.
    if (action == PasswordProtectedAction::paste) {
        copyToClipboardAndPaste(item);
    } else if (action == PasswordProtectedAction::copyWithoutPaste) {
        m_copier->writeAndConfirm(item);
    } else {
        m_copier->writePlainTextAndPaste(item, PasteboardCopier::PasteRoute::ownKeystroke);
    }
}

void CorvantileAppModel::cancelPendingPaste() {
    m_copier->cancelPendingPaste();
}

// --- Moves between groups and tabs -----------------------------------------------------

void CorvantileAppModel::moveItemWithAnimation(const QString& itemId, const QString& groupId) {
    // The flight vector runs from the card's centre to the tab's centre. For example, a card at
    // (100, 400) and a tab at (300, 40) give (200, −360). If either frame is missing, the card
    // flies straight up.
    QSizeF delta = fallbackFlight;
    const auto card = m_cardFrames.constFind(itemId);
    const auto tab = m_groupTabFrames.constFind(groupId);
    if (card != m_cardFrames.constEnd() && tab != m_groupTabFrames.constEnd()) {
        const QPointF offset = tab->center() - card->center();
        delta = QSizeF(offset.x(), offset.y());
    }
    m_store->moveItem(itemId, groupId, delta);
}

void CorvantileAppModel::switchGroupRelative(qint64 delta) {
    const std::vector<ClipboardGroup>& groups = m_store->groups();
    const auto count = qint64(groups.size());
    // With no groups there is nothing to switch to.
    if (count == 0) return;
    const auto current = std::find_if(
        groups.begin(), groups.end(),
        [&](const ClipboardGroup& group) { return group.id == m_store->currentGroupId(); });
    // If the current group is not in the list, the switch goes to the first group, and here the
    // selection is left as it is.
    if (current == groups.end()) {
        m_store->switchGroupAsync(groups.front().id);
        return;
    }
    const auto index = qint64(current - groups.begin());
    qint64 target = 0;
    // Example with 4 groups: from index 0 with delta −1 the target is ((0 + −1) % 4 + 4) % 4 = 3,
    // the last tab. From index 3 with delta 9 the target is (3 + 1) % 4 = 0. Reducing the delta
    // first keeps the sum small.
    if (m_preferences.groupSwitchWrapsAround) {
        // Also for the current tab itself: the switch then does nothing and
        // only the selection goes back to the first card.
        target = ((index + delta % count) % count + count) % count;
    } else {
        // Steps beyond the tab bar's length end at its edge all the same.
        target = std::min(index + std::clamp(delta, -count, count), count - 1);
        // Example with 4 groups, index 1 and delta −5: the delta is clamped to −4, the target is
        // −3, so it ends at tab 0. On tab 0 itself, a backward step does nothing.
        if (target < 0) {
            if (index == 0) return;
            target = 0;
        }
        if (target == index) return;
    }
    // The switch runs asynchronously, but the selection goes to the first card at once.
    m_store->switchGroupAsync(groups[size_t(target)].id);
    setSelectedIndex(0);
}

void CorvantileAppModel::revealInGroup(const ClipboardItem& item) {
    // Ending the search must not send the selection to the first card: the
    // reveal chooses the card.
    if (!m_searchText.isEmpty()) m_suppressNextSearchSelectionReset = true;
    // The search is cleared in every case, also when the card is already in the current group.
    setSearchText(QString());
    // For another group the group switch sets the list. For the same group the filter is set
    // directly.
    if (m_store->currentGroupId() != item.groupId) {
        m_store->switchGroupAsync(item.groupId);
    } else {
        // The search ends now, not when the debounce settles.
        m_store->setFilter(ClipboardHistoryStore::ListFilter::group(item.groupId));
    }
    // The reveal waits for the card by its ID. When the card is found, the found handler connected
    // in buildActionParts selects it and scrolls to it.
    m_pendingReveal->begin(item.id);
}

void CorvantileAppModel::clearPendingReveal() {
    m_pendingReveal->clear();
}

}  // namespace corvantile
