/*
 * Builds the data import/export card and runs the password prompt the model may ask for before an
 * export. The two buttons only move the model's import or export phase to its instruction step;
 * what follows is handled elsewhere. refresh disables both buttons whenever either phase is not
 * idle. followExportPassword opens or closes a single PasswordReentryDialog to follow the model's
 * pending-password state. checkExportPassword verifies the typed text on a worker, then hands it
 * to the model's confirmExportPassword.
 */
#include "Views/Settings/ImportExportCard.h"

#include "AppModel/CorvantileAppModel.h"
#include "Services/PasswordService.h"
#include "Views/Settings/CardRows.h"
#include "Views/Settings/PasswordReentryDialog.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace corvantile {

namespace {

// Lays out one row (symbol, label, stretch, bordered button), appends it to the column and returns
// the button for the caller to connect.
QPushButton* addTransferRow(QWidget* parent, QVBoxLayout* column, const QString& symbol,
                            const QString& text, const QString& button) {
    auto* row = makeRow(6);
    auto* symbolLabel = new CardSymbol(symbol, 12, CardTone::secondary, parent);
    symbolLabel->setFixedWidth(16);
    row->addWidget(symbolLabel);
    row->addWidget(new CardText(text, 13, CardTone::primary, QFont::Normal, false, parent));
    row->addStretch(1);
    QPushButton* action = makeBorderedButton(button, {}, true, parent);
    row->addWidget(action);
    column->addLayout(row);
    return action;
}

}  // namespace

ImportExportCard::ImportExportCard(CorvantileAppModel& model, QWidget* parent)
    : QWidget(parent), m_model(model) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    column->addWidget(makeCardHeader(QStringLiteral("square.and.arrow.down.fill"),
                                     QStringLiteral("数据导入 / 导出"), CardTone::accent, this));
    m_import = addTransferRow(this, column, QStringLiteral("square.and.arrow.down"),
                              QStringLiteral("从文件夹导入文本和图片"), QStringLiteral("导入数据"));
    column->addWidget(makeCardDivider(this));
    m_export = addTransferRow(this, column, QStringLiteral("square.and.arrow.up"),
                              QStringLiteral("将全部分组数据导出到本地文件夹"),
                              QStringLiteral("导出数据"));

    // The note's symbol is top-aligned so it stays level with the first line when the text wraps.
    auto* note = makeRow(6);
    note->setContentsMargins(0, 2, 0, 0);
    note->addWidget(new CardSymbol(QStringLiteral("info.circle"), 10, CardTone::secondary, this), 0,
                    Qt::AlignTop);
    note->addWidget(new CardText(QStringLiteral("导出文件为明文形式，半公开与不公开条目的内容也会"
                                                "以明文导出。"),
                                 11, CardTone::secondary, QFont::Normal, true, this),
                    1);
    column->addLayout(note);

    connect(m_import, &QPushButton::clicked, this,
            [this] { m_model.setImportPhase(ImportPhase::instruction()); });
    connect(m_export, &QPushButton::clicked, this, [this] {
        // Each export starts with the file names off, whatever the last one used.
        m_model.setExportContentBasedFileNames(false);
        m_model.setExportPhase(ExportPhase::instruction);
    });
    // Both phase signals lead to refresh, so a transfer of either kind disables both buttons.
    connect(&model, &CorvantileAppModel::importPhaseChanged, this, &ImportExportCard::refresh);
    connect(&model, &CorvantileAppModel::exportPhaseChanged, this, &ImportExportCard::refresh);
    connect(&model, &CorvantileAppModel::pendingExportPasswordChanged, this,
            &ImportExportCard::followExportPassword);
    // Covers state that already holds when the card is built, including a password request already
    // pending.
    refresh();
    followExportPassword();
}

void ImportExportCard::followExportPassword() {
    // When no password is pending, an open prompt is rejected. Its rejected handler cancels only
    // while a request is still pending, so closing it here does not cancel a second time.
    if (!m_model.pendingExportPassword()) {
        if (m_passwordDialog) m_passwordDialog->reject();
        return;
    }
    // At most one prompt is open. Repeated signals while it is up open nothing new.
    if (m_passwordDialog) return;
    auto* dialog = new PasswordReentryDialog(window());
    // The dialog deletes itself on close. Since m_passwordDialog is a QPointer, it then reads null
    // and a later request can open a fresh prompt.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    m_passwordDialog = dialog;
    connect(dialog, &PasswordReentryDialog::submitted, this,
            [this, dialog = QPointer<PasswordReentryDialog>(dialog)](const QString& password) {
                checkExportPassword(dialog, password);
            });
    // Cancelling exports nothing.
    connect(dialog, &QDialog::rejected, this, [this] {
        if (m_model.pendingExportPassword()) m_model.cancelExportPassword();
    });
    // QDialog::open shows the prompt window-modal and returns at once, so the constructor or
    // signal handler does not block.
    dialog->open();
}

QCoro::Task<> ImportExportCard::checkExportPassword(QPointer<PasswordReentryDialog> dialog,
                                                    QString password) {
    // The typed text is overwritten once used, however this ends.
    const PasswordService::WipeOnExit wiping(password);
    // The card may be destroyed while the worker runs; self lets the code after the co_await
    // detect that.
    QPointer<ImportExportCard> self(this);
    if (!dialog) co_return;
    dialog->setBusy(true);
    // Handed to the verification; it turns false once the prompt is deleted or hidden.
    auto stillWanted = [dialog] { return dialog && dialog->isVisible(); };
    // The derivation runs on a worker, so a wrong password is answered
    // without holding up the window. Like every check in the settings
    // window it unlocks nothing: the panel's protected cards stay locked.
    // The check wipes what it is handed, and the model's own check below
    // still needs the text: it gets a copy.
    auto verifying = m_model.passwordService().verifyOnWorker(PasswordService::ownCopy(password),
                                                              false, stillWanted);
    const bool matched = co_await std::move(verifying);
    // By the time the check finishes, the card or prompt may be gone or the prompt closed. In that
    // case the result is dropped.
    if (!self || !dialog || !dialog->isVisible()) co_return;
    dialog->setBusy(false);
    if (!matched) {
        dialog->showWrongPassword();
        co_return;
    }
    // password is still intact here; the wipe runs only when the coroutine leaves this scope.
    m_model.confirmExportPassword(password);
    dialog->finish();
}

void ImportExportCard::refresh() {
    // Idle only when both the import phase and the export phase are idle.
    const bool idle = m_model.importPhase().kind == ImportPhase::Kind::idle &&
                      m_model.exportPhase() == ExportPhase::idle;
    m_import->setEnabled(idle);
    m_export->setEnabled(idle);
}

}  // namespace corvantile
