#pragma once

#include "AppModel/ExportPhase.h"
#include "AppModel/ImportPhase.h"
#include "AppModel/ModalAlert.h"
#include "Platform/Clock.h"
#include "Services/FileExportService.h"
#include "Services/History/ClipboardHistoryStore.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QThreadPool>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace corvantile {

class AlertPresenting;
class EncryptionKeyStore;
class FolderChoosing;
class PasswordService;

// The folder import and export of the settings window, with the phase each
// feature's overlay shows, the export's password prompt and the switch that
// names exported files after their content. Each of these has its own change
// notice, sent only when it changed.
//
// Import: the user picks a work folder, which gets one subfolder per group;
// once filled, its subfolders are read into items (new subfolders become new
// groups) and stored. Export: after the instructions and, when protected
// items exist, the plain-text warning, the user picks an empty folder, which
// receives every item as a plain file. Every failure ends in a toast (import)
// or an alert (export) with the phase back at idle; a cancelled folder dialog
// shows nothing.
//
// The folder dialogs and the alerts are modal and run on the main thread.
// Listing, reading and decoding the import's files, storing the items,
// reading every item for the export and writing the files run on workers, so
// the main thread stays free while a large folder is handled. The import's
// work runs on threads of its own (importPool()), never on the shared pool:
// the main thread waits for the shared pool's threads itself whenever Qt
// paints a large shape (it splits the fill over them), and an import that
// took them all held the panel for as long as a batch of pictures took to
// decode. Those threads belong to the flow: an account change stops the
// import, the end of the program stops it and waits for them within a bound
// (stopImport()), and the flow's end stops it and waits for them, so nothing
// of an import reads, decodes or writes once what it uses is gone. A stopped
// import ends at a batch's end: the batch being stored is stored whole, the
// one being read is dropped. Only an account change cuts a running export
// short.
class ImportExportFlow final : public QObject {
    Q_OBJECT

public:
    static constexpr double toastSeconds = 2;
    static inline const QString importFolderMessage =
        QStringLiteral("请选择一个文件夹作为导入工作目录");
    static inline const QString exportFolderMessage =
        QStringLiteral("请选择一个空文件夹作为导出目标");
    static inline const QString noImportableFilesMessage = QStringLiteral("未检测到可导入的文件");
    static inline const QString groupLimitMessage =
        QStringLiteral("自定义分组超过上限（20 个），请先清理后重试");
    // "1" once the user asked not to see the plain-text warning again.
    static inline const QString exportConfirmShownKey = QStringLiteral("export_confirm_shown");

    // The threads an import lists, checks, reads, decodes and stores its
    // files on: one fewer than the machine has cores. Named "import".
    QThreadPool& importPool() { return *m_importPool; }

    // What the flow asks of the model; called on the main thread.
    struct Hooks {
        std::function<void(const QString& message, double durationSeconds)> showToast;
    };

    // `store`, `clock`, `keys` and `passwords` must outlive the flow, and
    // `clock` must be readable from any thread (items and folder names are
    // stamped on workers). `keys` gives the data key the imported items are
    // keyed with; `passwords` guards the export of private items. Without a
    // folder chooser every dialog counts as cancelled; without an alert
    // presenter the alerts are not shown.
    ImportExportFlow(ClipboardHistoryStore& store, const Clock& clock, EncryptionKeyStore& keys,
                     PasswordService& passwords, std::shared_ptr<FolderChoosing> folderChooser,
                     std::shared_ptr<AlertPresenting> alertPresenter, Hooks hooks,
                     QObject* parent = nullptr);
    ~ImportExportFlow() override;

    const ImportPhase& importPhase() const { return m_importPhase; }
    void setImportPhase(const ImportPhase& phase);
    ExportPhase exportPhase() const { return m_exportPhase; }
    void setExportPhase(ExportPhase phase);
    // The export waits for the privacy password (the settings window shows
    // the prompt).
    bool pendingExportPassword() const { return m_pendingExportPassword; }
    void setPendingExportPassword(bool pending);
    // The settings switch that names exported files after their content.
    bool exportContentBasedFileNames() const { return m_exportContentBasedFileNames; }
    void setExportContentBasedFileNames(bool contentBased);

    // Closes the instructions, then (after the current event) asks for a work
    // folder and gives it one subfolder per group: folderReady(folder), or a
    // toast of the error.
    void selectAndPrepareImportFolder();
    // Imports the prepared folder; returns at once. The folder is taken by
    // value: the caller may pass the one the ready phase holds, which the
    // import's own phase change empties.
    //
    // The files are checked first without being held (a file over the
    // capture's limits counts as skipped), the capacity against those that
    // passed, and then the items are built and stored batch by batch, so the
    // memory an import holds stays bounded for a folder of any size.
    void executeImport(QString folder);
    // The export instructions were confirmed: the plain-text warning when
    // protected items exist and the user has not turned it off, else the
    // folder dialog.
    void acknowledgeExportInstruction();
    // Closes the overlay, then (after the current event) asks for the target
    // folder and starts the export. An export would write private items in
    // the clear: while a privacy password is set and locked and such items
    // exist, the password is asked for first, and nothing is written before
    // it was given.
    void proceedToExportFolderPicker();
    // The password prompt of the export: the right password goes on to the
    // folder dialog; a wrong one keeps the prompt. The check runs on a worker
    // and unlocks nothing: the panel's protected cards stay locked.
    void confirmExportPassword(const QString& password);
    void cancelExportPassword();
    // The account changed: the export's password prompt closes, and an
    // import or export started before stops at its next step, or ends,
    // without touching the store, the phases or the screen. An export whose files
    // are being written still writes them: the user who asked chose them.
    void abandonRunningWork();
    // The program ends: a running import stops at the end of the batch it
    // is storing and touches nothing afterwards (its phase stays). Waits at
    // most `waitMs` for the import's threads to end, and answers whether
    // they did.
    bool stopImport(int waitMs);

    // What an import passed over before storing: files of a kind it does not
    // import or that do not read as their kind, and files over the capture's
    // limit for their kind.
    struct ImportSkips {
        qint64 unsupported = 0;
        qint64 tooLarge = 0;
    };
    // The alert after an import that stored `result`, having passed over
    // `skips`. A failed group turns it into a warning that says how many
    // items were lost and why.
    static ModalAlert importCompletionAlert(const ImportSkips& skips,
                                            const ClipboardHistoryStore::ImportResult& result);
    // The alerts after an export that wrote files, and after one that failed.
    static ModalAlert exportCompletionAlert(const FileExportService::ExportResult& result);
    static ModalAlert exportFailureAlert(const QString& errorDescription);

signals:
    void importPhaseChanged();
    void exportPhaseChanged();
    void pendingExportPasswordChanged();
    void exportContentBasedFileNamesChanged();

private:
    std::optional<QString> chooseFolder(const QString& message);
    bool exportNeedsPassword();
    void openExportFolderPicker();
    void prepareImportFolder(const QString& folder);
    QCoro::Task<> runImport(QString folder);
    QCoro::Task<> checkExportPassword(QString password);
    // Shows `message` and closes the import.
    void endImport(const QString& message);
    void executeExport(const QString& folder);
    QCoro::Task<> runExport(QString folder);
    void present(const ModalAlert& alert);
    // Whether work started under `account` may still act: the flow exists,
    // no account change abandoned the work, and the store is still on the
    // same user.
    struct AccountStamp {
        quint64 generation;
        QString userId;
    };
    AccountStamp accountStamp() const;
    static bool mayAct(const QPointer<ImportExportFlow>& self, const AccountStamp& account);
    // Requests the running import's stop; the next import has a stop of its
    // own.
    void stopRunningImport();

    ClipboardHistoryStore& m_store;
    const Clock& m_clock;
    EncryptionKeyStore& m_keys;
    PasswordService& m_passwords;
    ImportPhase m_importPhase;
    ExportPhase m_exportPhase = ExportPhase::idle;
    bool m_pendingExportPassword = false;
    bool m_exportContentBasedFileNames = false;
    std::shared_ptr<FolderChoosing> m_folderChooser;
    std::shared_ptr<AlertPresenting> m_alertPresenter;
    Hooks m_hooks;
    // Raised by abandonRunningWork().
    quint64 m_accountGeneration = 0;
    // The running import's stop: requested by an account change, the end of
    // the program and the flow's end.
    std::stop_source m_importStop;
    // Declared last, so that it is destroyed first: its destructor waits for
    // the import's threads while everything they reach still stands.
    std::unique_ptr<QThreadPool> m_importPool;
};

}  // namespace corvantile
