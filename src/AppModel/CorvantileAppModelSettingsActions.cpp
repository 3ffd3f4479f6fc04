// The app model's calls from the settings window (retention commit, the
// global hot key and the group-switch keys, the relaunch, the folder import
// and export) and the card menu's text recognition.
#include "AppModel/CorvantileAppModel.h"

#include "AppModel/ImportExportFlow.h"
#include "AppModel/ItemEditing.h"
#include "AppModel/RetentionPrompt.h"
#include "AppModel/TextRecognitionAction.h"
#include "Platform/Relaunch.h"
#include "Security/EncryptionKeyStore.h"
#include "Services/ClipboardMonitor.h"
#include "Services/History/ClipboardHistoryStore.h"
#include "Services/KeyboardSimulator.h"

#include <QCoreApplication>

#include <exception>

namespace corvantile {

namespace {

// Shown when neither the image nor its thumbnail has any bytes.
const QString noImageDataMessage = QStringLiteral("无法获取图片数据");

}  // namespace

// --- Parts -----------------------------------------------------------------------------

void CorvantileAppModel::buildSettingsParts() {
    TextRecognitionAction::Hooks recognition;
    recognition.suppressNextCapture = [this](const QString& key) {
        m_clipboardMonitor->suppressNextCapture(key);
    };
    recognition.showToast = [this](const QString& message, double seconds) {
        showToast(message, seconds);
    };
    recognition.requestClosePanel = [this] {
        if (requestClosePanel) requestClosePanel();
    };
    // When the environment has a keystroke poster, the delayed paste goes through it with the
    // environment's clock; otherwise the parameterless overload is used.
    recognition.simulatePaste = [this] {
        if (m_environment.keystrokePoster) {
            KeyboardSimulator::simulatePasteWithDelay(m_environment.clock,
                                                      m_environment.keystrokePoster);
        } else {
            KeyboardSimulator::simulatePasteWithDelay();
        }
    };
    recognition.copyComplete = [this] {
        if (onCopyComplete) onCopyComplete();
    };
    // The recognised text goes into the system temporary group, with an empty title and the user's
    // ID as the store reports it.
    recognition.storeProtectedCopy = [this](const QString& text, VisibilityType visibility) {
        // Stored as the capture of the copy would be, with the image's
        // visibility instead of the public one.
        ClipboardItem item = ItemEditing::newTextItem(
            m_store->userId(), ClipboardGroup::systemTemporaryId(), QString(), text,
            m_environment.clock.get().nowMs(), m_environment.keys.get().duplicateKeyHasher());
        item.visibilityType = visibility;
        // The source file name is taken from the text's extracted title.
        item.sourceFileName = ClipboardItem::extractTitle(text);
        auto adding = m_store->addInternal(std::move(item));
        Q_UNUSED(adding);
    };
    // A fresh OCRVisionService is constructed for the action.
    m_textRecognition = new TextRecognitionAction(m_pasteboardService, OCRVisionService(),
                                                  m_environment.keys, std::move(recognition), this);

    // The flow only needs toasts from the model. Its phase and password state come back through
    // the signals connected below.
    ImportExportFlow::Hooks flow;
    flow.showToast = [this](const QString& message, double seconds) {
        showToast(message, seconds);
    };
    m_importExport = new ImportExportFlow(*m_store, m_environment.clock, m_environment.keys,
                                          *m_passwordService, m_environment.folderChooser,
                                          m_environment.alertPresenter, std::move(flow), this);
    connect(m_importExport, &ImportExportFlow::importPhaseChanged, this,
            &CorvantileAppModel::importPhaseChanged);
    connect(m_importExport, &ImportExportFlow::exportPhaseChanged, this,
            &CorvantileAppModel::exportPhaseChanged);
    connect(m_importExport, &ImportExportFlow::pendingExportPasswordChanged, this,
            &CorvantileAppModel::pendingExportPasswordChanged);
    connect(m_importExport, &ImportExportFlow::exportContentBasedFileNamesChanged, this,
            &CorvantileAppModel::exportContentBasedFileNamesChanged);
}

// --- Text recognition ------------------------------------------------------------------

void CorvantileAppModel::performOCRAction(const ClipboardItem& item, OCRAction action) {
    // An account refusal stops the action before any image bytes are looked at.
    const QString reason = pasteDisabledReason();
    if (!reason.isEmpty()) {
        showToast(reason, 2);
        return;
    }
    // A page holds the thumbnail only when the image lives in its file; the
    // thumbnail is read then.
    const auto usable = [](const std::optional<QByteArray>& bytes) {
        return bytes && !bytes->isEmpty();
    };
    // The full image is preferred when it has bytes; otherwise the thumbnail is used.
    const std::optional<QByteArray>& bytes =
        usable(item.imageData) ? item.imageData : item.thumbnailData;
    if (!usable(bytes)) {
        showToast(noImageDataMessage, 2);
        return;
    }
    // The image's visibility is passed along, matching the visibility argument that the
    // storeProtectedCopy hook takes.
    m_textRecognition->start(*bytes, action, item.visibilityType);
}

// --- Retention -------------------------------------------------------------------------

void CorvantileAppModel::commitRetentionLevel(const TemporaryRetentionLevel& level) {
    // The prompt compares the stored level with the new one. The callback lets it preview which
    // cards a shorter level would delete.
    const auto step =
        m_retentionPrompt->commit(m_preferences.temporaryRetentionLevel, level,
                                  [this](const TemporaryRetentionLevel& shorter) {
                                      return m_store->previewRetentionDeletion(shorter);
                                  });
    // A confirmation deletes nothing before the user agrees.
    if (step == RetentionPrompt::Step::apply) setTemporaryRetentionLevel(level);
}

// --- Shortcuts -------------------------------------------------------------------------

void CorvantileAppModel::applyGlobalShortcut(const GlobalHotKeyManager::Shortcut& shortcut) {
    // The same shortcut does nothing: there is no registration attempt, and any earlier error text
    // is kept.
    if (shortcut == m_preferences.globalShortcut) return;
    // Without a handler, the shortcut is stored without being registered.
    if (onGlobalShortcutChangeRequested) {
        try {
            onGlobalShortcutChangeRequested(shortcut);
        } catch (const std::exception&) {
            // The registrar has put the previous hot key back; what is stored
            // still names the one that works.
            setGlobalShortcutRegistrationError(QStringLiteral("Could not use ") +
                                               shortcut.displayString() + QStringLiteral("."));
            // On failure the shortcut preference is left unchanged, and only the error text is
            // set.
            return;
        }
    }
    // The new shortcut is set, the error is cleared, and the value is written as JSON under the
    // table's key for global shortcuts.
    setGlobalShortcut(shortcut);
    setGlobalShortcutRegistrationError(std::nullopt);
    persistJSON(shortcut, PreferenceTable::globalShortcut().key);
}

void CorvantileAppModel::updateGroupSwitchShortcut(std::optional<quint64> modifierFlags,
                                                   std::optional<quint16> previousKeyCode,
                                                   std::optional<quint16> nextKeyCode) {
    GroupSwitchShortcut shortcut = m_preferences.groupSwitchShortcut;
    // Each nullopt keeps its current part. For example, passing only nextKeyCode changes just that
    // key, and if the result equals the stored shortcut, nothing is written.
    if (modifierFlags) shortcut.modifierFlags = *modifierFlags;
    if (previousKeyCode) shortcut.previousKeyCode = *previousKeyCode;
    if (nextKeyCode) shortcut.nextKeyCode = *nextKeyCode;
    if (shortcut == m_preferences.groupSwitchShortcut) return;
    // The assignment stores it under "hotkey_group_switch".
    setGroupSwitchShortcut(shortcut);
}

// --- Relaunch --------------------------------------------------------------------------

void CorvantileAppModel::restartApp() {
    // Production wiring: relaunch the own process, then exit the Qt event loop with the given
    // status.
    restartApp(&Relaunch::relaunchSelf, [](int status) { QCoreApplication::exit(status); });
}

// The functions are injected so the sequence can run without a real relaunch or exit.
void CorvantileAppModel::restartApp(const std::function<bool()>& relaunch,
                                    const std::function<void(int status)>& quit) {
    // A new process that could not be started leaves nothing to wait for:
    // the program closes all the same, as the user asked for a restart.
    relaunch();
    quit(0);
}

// --- Import and export -----------------------------------------------------------------

void CorvantileAppModel::selectAndPrepareImportFolder() {
    m_importExport->selectAndPrepareImportFolder();
}

void CorvantileAppModel::executeImport(const QString& folder) {
    m_importExport->executeImport(folder);
}

void CorvantileAppModel::acknowledgeExportInstruction() {
    m_importExport->acknowledgeExportInstruction();
}

void CorvantileAppModel::proceedToExportFolderPicker() {
    m_importExport->proceedToExportFolderPicker();
}

void CorvantileAppModel::confirmExportPassword(const QString& password) {
    m_importExport->confirmExportPassword(password);
}

void CorvantileAppModel::cancelExportPassword() {
    m_importExport->cancelExportPassword();
}

QThreadPool& CorvantileAppModel::importPool() {
    // The flow owns the import pool; this returns a reference to it.
    return m_importExport->importPool();
}

bool CorvantileAppModel::stopImport(int waitMs) {
    // Passes the wait limit to the flow and returns its result unchanged.
    return m_importExport->stopImport(waitMs);
}

}  // namespace corvantile
