#include "AppModel/ImportExportFlow.h"

#include "AppModel/ChangedValue.h"

#include "Services/PasswordService.h"

#include "AppModel/AlertPresenting.h"
#include "AppModel/ErrorDescription.h"
#include "AppModel/FolderChoosing.h"
#include "AppModel/LocalSettings.h"
#include "Platform/WorkerTask.h"
#include "Security/DataKey.h"
#include "Security/EncryptionKeyStore.h"
#include "Services/FileImportService.h"

#include <QMetaObject>
#include <QPointer>
#include <QThread>

#include <algorithm>
#include <exception>
#include <iterator>
#include <utility>
#include <vector>

namespace corvantile {

namespace {

const QString importAlertTitle = QStringLiteral("导入完成");
const QString exportAlertTitle = QStringLiteral("导出完成");
const QString exportFailedAlertTitle = QStringLiteral("导出失败");

// The names of the subfolders, each once, in listing order; with
// `withFilesOnly`, only those that hold something to import.
QStringList folderNames(const std::vector<FileImportService::SubfolderManifest>& manifests,
                        bool withFilesOnly) {
    QStringList names;
    for (const auto& manifest : manifests) {
        if ((!withFilesOnly || manifest.importableFileCount >= 1) && !names.contains(manifest.name))
            names.append(manifest.name);
    }
    return names;
}

}  // namespace

ImportExportFlow::ImportExportFlow(ClipboardHistoryStore& store, const Clock& clock,
                                   EncryptionKeyStore& keys, PasswordService& passwords,
                                   std::shared_ptr<FolderChoosing> folderChooser,
                                   std::shared_ptr<AlertPresenting> alertPresenter, Hooks hooks,
                                   QObject* parent)
    : QObject(parent),
      m_store(store),
      m_clock(clock),
      m_keys(keys),
      m_passwords(passwords),
      m_folderChooser(std::move(folderChooser)),
      m_alertPresenter(std::move(alertPresenter)),
      m_hooks(std::move(hooks)),
      m_importPool(std::make_unique<QThreadPool>()) {
    // One core is left to the GUI thread and the painting it hands to the
    // shared pool: with every core decoding, each frame of the panel waited
    // its turn behind the import.
    m_importPool->setMaxThreadCount(std::max(1, QThread::idealThreadCount() - 1));
    m_importPool->setObjectName(QStringLiteral("import"));
}

ImportExportFlow::~ImportExportFlow() {
    // The pool, destroyed first, waits for the threads; stopped, they end with
    // the files being read and the batch being stored.
    m_importStop.request_stop();
}

std::optional<QString> ImportExportFlow::chooseFolder(const QString& message) {
    if (!m_folderChooser) return std::nullopt;
    return m_folderChooser->chooseFolder(message);
}

void ImportExportFlow::present(const ModalAlert& alert) {
    if (m_alertPresenter) m_alertPresenter->presentAlert(alert);
}

void ImportExportFlow::setImportPhase(const ImportPhase& phase) {
    if (assignIfChanged(m_importPhase, phase)) emit importPhaseChanged();
}

void ImportExportFlow::setExportPhase(ExportPhase phase) {
    if (assignIfChanged(m_exportPhase, phase)) emit exportPhaseChanged();
}

void ImportExportFlow::setPendingExportPassword(bool pending) {
    if (assignIfChanged(m_pendingExportPassword, pending)) emit pendingExportPasswordChanged();
}

void ImportExportFlow::setExportContentBasedFileNames(bool contentBased) {
    if (assignIfChanged(m_exportContentBasedFileNames, contentBased))
        emit exportContentBasedFileNamesChanged();
}

void ImportExportFlow::abandonRunningWork() {
    setPendingExportPassword(false);
    ++m_accountGeneration;
    stopRunningImport();
}

void ImportExportFlow::stopRunningImport() {
    std::exchange(m_importStop, std::stop_source()).request_stop();
}

bool ImportExportFlow::stopImport(int waitMs) {
    stopRunningImport();
    return m_importPool->waitForDone(waitMs);
}

ImportExportFlow::AccountStamp ImportExportFlow::accountStamp() const {
    return {m_accountGeneration, m_store.userId()};
}

bool ImportExportFlow::mayAct(const QPointer<ImportExportFlow>& self, const AccountStamp& account) {
    return self && self->m_accountGeneration == account.generation &&
           self->m_store.userId() == account.userId;
}

// --- Import ----------------------------------------------------------------------------

void ImportExportFlow::selectAndPrepareImportFolder() {
    setImportPhase(ImportPhase::idle());
    // The dialog opens once the instructions have closed; a flow that is gone
    // by then opens nothing.
    QMetaObject::invokeMethod(
        this,
        [this, account = accountStamp()] {
            const std::optional<QString> folder = chooseFolder(importFolderMessage);
            // The dialog is modal: the account may have changed meanwhile.
            if (folder && mayAct(this, account)) prepareImportFolder(*folder);
        },
        Qt::QueuedConnection);
}

void ImportExportFlow::prepareImportFolder(const QString& folder) {
    try {
        // Every group, the temporary one too.
        FileImportService::initializeWorkDirectory(folder, m_store.groups());
    } catch (const std::exception& error) {
        m_hooks.showToast(ErrorDescription::of(error), toastSeconds);
        return;
    }
    setImportPhase(ImportPhase::folderReady(folder));
}

void ImportExportFlow::executeImport(QString folder) {
    // `folder` is this call's own copy, so the phase change below cannot
    // empty it.
    setImportPhase(ImportPhase::importing());
    // Runs on its own; it checks after each wait that the flow still exists.
    auto importing = runImport(std::move(folder));
    Q_UNUSED(importing);
}

void ImportExportFlow::endImport(const QString& message) {
    m_hooks.showToast(message, toastSeconds);
    setImportPhase(ImportPhase::idle());
}

QCoro::Task<> ImportExportFlow::runImport(QString folder) {
    QPointer<ImportExportFlow> self(this);
    // Groups and items belong to the account that started the import; after
    // a switch nothing of it may reach the store under the next one. A
    // stopped import touches nothing either: the program or the account is
    // going.
    const AccountStamp account = accountStamp();
    const std::stop_token stop = m_importStop.get_token();
    auto mayGoOn = [&self, &account, &stop] {
        return !stop.stop_requested() && mayAct(self, account);
    };
    QThreadPool* const pool = m_importPool.get();
    std::vector<FileImportService::SubfolderManifest> manifests;
    try {
        auto list = [folder] { return FileImportService::listSubfolders(folder); };
        auto listing =
            runOnWorker<std::vector<FileImportService::SubfolderManifest>>(*pool, std::move(list));
        manifests = co_await std::move(listing);
    } catch (const std::exception& error) {
        if (mayGoOn()) endImport(ErrorDescription::of(error));
        co_return;
    }
    if (!mayGoOn()) co_return;

    const QStringList names = folderNames(manifests, true);
    if (names.isEmpty()) {
        endImport(noImportableFilesMessage);
        co_return;
    }
    // Folders were named after the groups' safe names: a group whose name is
    // no plain file name (".." or "a/b", possible through sync) still gets
    // its folder back. Every group's folder is mapped, also one holding only
    // files that cannot be imported, so that those count as skipped; only
    // folders with something to import that match no group become new groups.
    QHash<QString, QString> groupMapping =
        FileImportService::mapFoldersToGroups(folderNames(manifests, false), m_store.groups());
    QStringList newGroupNames;
    for (const QString& name : names) {
        if (!groupMapping.contains(name)) newGroupNames.append(name);
    }
    if (!newGroupNames.isEmpty()) {
        const std::optional<QHash<QString, QString>> created =
            m_store.createGroupsForImport(newGroupNames);
        if (!created) {
            endImport(groupLimitMessage);
            co_return;
        }
        groupMapping.insert(*created);
    }

    FileImportService::ImportPlan plan;
    std::optional<DataKey> dataKey;
    try {
        // The key may have to come from the keyring, which can take a while.
        auto loadKey = [&keys = m_keys] { return keys.loadOrCreate(); };
        auto loadingKey = runOnWorker<DataKey>(*pool, std::move(loadKey));
        dataKey = co_await std::move(loadingKey);
        if (!mayGoOn()) co_return;
        // Every file is checked without being held; a file over the capture's
        // limits counts as skipped.
        auto check = [folder, groupMapping = std::move(groupMapping), stop] {
            return FileImportService::planImport(folder, groupMapping, stop);
        };
        auto planning = runOnWorker<FileImportService::ImportPlan>(*pool, std::move(check));
        plan = co_await std::move(planning);
    } catch (const std::exception& error) {
        if (mayGoOn()) endImport(ErrorDescription::of(error));
        co_return;
    }
    if (!mayGoOn()) co_return;
    if (plan.candidates.empty()) {
        endImport(noImportableFilesMessage);
        co_return;
    }
    // Groups created above stay when the items do not fit.
    const auto incomingTemporary = qint64(
        std::count_if(plan.candidates.begin(), plan.candidates.end(), [](const auto& candidate) {
            return candidate.groupId == ClipboardGroup::systemTemporaryId();
        }));
    if (const std::optional<QString> refusal = m_store.validateImportCapacity(
            incomingTemporary, qint64(plan.candidates.size()) - incomingTemporary)) {
        endImport(*refusal);
        co_return;
    }

    // Batch by batch: each is stored before the next is read, so no more than
    // one batch of files is held at a time. A stop drops the batch being read,
    // so what an import leaves in the store is always whole batches.
    ClipboardHistoryStore::ImportResult result;
    ImportSkips skips{plan.skipped, plan.tooLarge};
    std::optional<QString> failure;
    try {
        for (size_t start = 0; start < plan.candidates.size();) {
            const size_t end = FileImportService::batchEnd(plan.candidates, start);
            std::vector<FileImportService::Candidate> batch(
                std::make_move_iterator(plan.candidates.begin() + qsizetype(start)),
                std::make_move_iterator(plan.candidates.begin() + qsizetype(end)));
            start = end;
            auto build = [batch = std::move(batch),
                          context = FileImportService::ItemContext{m_clock, *dataKey, stop},
                          pool] { return FileImportService::buildItems(batch, context, pool); };
            auto building = runOnWorker<FileImportService::ScanResult>(*pool, std::move(build));
            FileImportService::ScanResult built = co_await std::move(building);
            if (!mayGoOn()) co_return;
            skips.unsupported += built.skipped;
            if (built.items.empty()) continue;
            auto storing = m_store.storeImportedItems(std::move(built.items), *pool);
            const ClipboardHistoryStore::ImportResult stored = co_await std::move(storing);
            if (!mayGoOn()) co_return;
            result.imported += stored.imported;
            result.skipped += stored.skipped;
            result.errors += stored.errors;
        }
    } catch (const std::exception& error) {
        failure = ErrorDescription::of(error);
    }
    if (!mayGoOn()) co_return;
    // One reload for the whole import, also when it ended early.
    m_store.finishImport();
    if (failure) {
        endImport(*failure);
        co_return;
    }
    // Every file changed or failed to decode since it was checked.
    if (result.imported < 1 && result.skipped < 1) {
        endImport(noImportableFilesMessage);
        co_return;
    }
    setImportPhase(ImportPhase::idle());
    // The overlay closes before the alert comes up.
    QMetaObject::invokeMethod(
        this, [this, alert = importCompletionAlert(skips, result)] { present(alert); },
        Qt::QueuedConnection);
}

ModalAlert ImportExportFlow::importCompletionAlert(
    const ImportSkips& skips, const ClipboardHistoryStore::ImportResult& result) {
    // Items of a group whose write failed are not in the history: that is no
    // success, whatever else went well.
    const bool itemsLost = result.skipped >= 1;
    const bool passedOver = skips.unsupported >= 1 || skips.tooLarge >= 1;
    QString summary = !passedOver && !itemsLost
                          ? QStringLiteral("导入成功，共导入 %1 条数据").arg(result.imported)
                          : QStringLiteral("导入完成，共导入 %1 条数据").arg(result.imported);
    if (skips.unsupported >= 1)
        summary += QStringLiteral("，%1 个文件因格式不支持已跳过").arg(skips.unsupported);
    // A file over the size limit is of a supported format: it is told apart.
    if (skips.tooLarge >= 1)
        summary += QStringLiteral("，%1 个文件因文件过大已跳过").arg(skips.tooLarge);
    if (itemsLost) {
        summary +=
            QStringLiteral("，%1 条数据导入失败：").arg(result.skipped) + result.errors.value(0);
    }
    return {importAlertTitle, summary,
            itemsLost ? ModalAlert::Style::warning : ModalAlert::Style::informational};
}

// --- Export ----------------------------------------------------------------------------

void ImportExportFlow::acknowledgeExportInstruction() {
    if (!m_store.hasPrivateOrSemiPrivateItems() ||
        LocalSettings::readBool(*m_store.persistence(), exportConfirmShownKey, false)) {
        proceedToExportFolderPicker();
        return;
    }
    setExportPhase(ExportPhase::plaintextConfirm);
}

bool ImportExportFlow::exportNeedsPassword() {
    if (m_passwords.isUnlocked() || !m_passwords.isPasswordSet()) return false;
    try {
        return m_store.persistence()->hasLivePrivateItems(m_store.userId());
    } catch (const std::exception&) {
        // Unknown: the password is asked for rather than private items
        // written unasked.
        return true;
    }
}

void ImportExportFlow::proceedToExportFolderPicker() {
    setExportPhase(ExportPhase::idle);
    if (exportNeedsPassword()) {
        setPendingExportPassword(true);
        return;
    }
    openExportFolderPicker();
}

void ImportExportFlow::confirmExportPassword(const QString& password) {
    if (!m_pendingExportPassword) return;
    // The check wipes what it is handed, and the caller may wipe the typed
    // text as soon as this returns, while the check still runs: it gets a
    // buffer of its own.
    auto checking = checkExportPassword(PasswordService::ownCopy(password));
    Q_UNUSED(checking);
}

QCoro::Task<> ImportExportFlow::checkExportPassword(QString password) {
    QPointer<ImportExportFlow> self(this);
    const AccountStamp account = accountStamp();
    // Verified without unlocking: the settings window opens with the panel
    // closed, so nothing would lock again, and the next panel would show its
    // private cards unasked. An answer that comes after the prompt closed
    // counts for nothing.
    auto stillWanted = [self] { return self && self->m_pendingExportPassword; };
    bool matched = false;
    try {
        auto verifying = m_passwords.verifyOnWorker(std::move(password), false, stillWanted);
        matched = co_await std::move(verifying);
    } catch (const std::exception&) {
        matched = false;
    }
    // A wrong password keeps the prompt; nothing is written.
    if (!matched || !mayAct(self, account) || !m_pendingExportPassword) co_return;
    cancelExportPassword();
    openExportFolderPicker();
}

void ImportExportFlow::cancelExportPassword() {
    setPendingExportPassword(false);
}

void ImportExportFlow::openExportFolderPicker() {
    QMetaObject::invokeMethod(
        this,
        [this, account = accountStamp()] {
            const std::optional<QString> folder = chooseFolder(exportFolderMessage);
            if (folder && mayAct(this, account)) executeExport(*folder);
        },
        Qt::QueuedConnection);
}

void ImportExportFlow::executeExport(const QString& folder) {
    setExportPhase(ExportPhase::exporting);
    // Runs on its own; it checks on return that the flow still exists.
    auto exporting = runExport(folder);
    Q_UNUSED(exporting);
}

QCoro::Task<> ImportExportFlow::runExport(QString folder) {
    QPointer<ImportExportFlow> self(this);
    const AccountStamp account = accountStamp();
    // Who and what is exported is settled now; the items themselves, with
    // their full images, are read by the worker that writes them, so that
    // neither the reading nor the hand-over of hundreds of megabytes holds up
    // the main thread.
    const QString userId = m_store.userId();
    auto work = [persistence = m_store.persistence(), groups = m_store.groups(), userId,
                 folderName = userId.isEmpty() ? LocalSettings::userId : userId, folder,
                 contentNames = m_exportContentBasedFileNames, &clock = m_clock] {
        std::vector<FileExportService::GroupItems> grouped;
        for (auto& entry :
             ClipboardHistoryStore::fetchAllItemsForExport(*persistence, groups, userId)) {
            grouped.push_back({std::move(entry.group), std::move(entry.items)});
        }
        return FileExportService::exportTo(folder, folderName, grouped, contentNames, clock);
    };
    std::optional<FileExportService::ExportResult> result;
    QString errorDescription;
    try {
        auto exporting = runOnWorker<FileExportService::ExportResult>(std::move(work));
        result = co_await std::move(exporting);
    } catch (const std::exception& error) {
        errorDescription = ErrorDescription::of(error);
    }
    // After an account change the phase is the next account's.
    if (!mayAct(self, account)) co_return;
    setExportPhase(ExportPhase::idle);
    present(result ? exportCompletionAlert(*result) : exportFailureAlert(errorDescription));
}

ModalAlert ImportExportFlow::exportCompletionAlert(const FileExportService::ExportResult& result) {
    QString details = QStringLiteral("共导出 %1 个文件").arg(result.succeeded);
    if (result.failed >= 1) details += QStringLiteral("，%1 个文件导出失败").arg(result.failed);
    return {exportAlertTitle, details, ModalAlert::Style::informational};
}

ModalAlert ImportExportFlow::exportFailureAlert(const QString& errorDescription) {
    return {exportFailedAlertTitle, errorDescription, ModalAlert::Style::warning};
}

}  // namespace corvantile
