/*
 * Shows the encryption status and drives the recovery-code export. exportRecoveryCode opens a
 * password dialog, or goes straight to the code dialog with noPasswordError when no password is
 * set. The dialog's submitted signal starts the coroutine confirmRecoveryCodeExport. It verifies
 * the password on a worker, finishes the dialog on success, then reads the key as hex on a worker
 * and hands the code or the error to openCodeDialog. QPointer guards on the card and the dialog
 * let each await end quietly when either has gone.
 */
#include "Views/Settings/EncryptionKeyCard.h"

#include "AppModel/ErrorDescription.h"
#include "Platform/WorkerTask.h"
#include "Security/EncryptionKeyStore.h"
#include "Services/PasswordService.h"
#include "Views/Settings/CardRows.h"
#include "Views/Settings/PasswordReentryDialog.h"
#include "Views/Settings/RecoveryCodeDialog.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace corvantile {

namespace {

// The key or why it could not be had; never thrown across the worker.
struct KeyExport {
    // The worker lambda sets exactly one of code and error.
    std::optional<QString> code;
    std::optional<QString> error;
};

}  // namespace

EncryptionKeyCard::EncryptionKeyCard(PasswordService& service, EncryptionKeyStore& keys,
                                     RecoveryCodeClipboard::Parts clipboard, QWidget* parent)
    : QWidget(parent), m_service(service), m_keys(keys), m_clipboard(std::move(clipboard)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    column->addWidget(makeCardHeader(QStringLiteral("key.fill"), QStringLiteral("数据加密密钥"),
                                     CardTone::accent, this));

    auto* status = makeRow(8);
    status->addWidget(new CardDot(CardTone::green, this), 0, Qt::AlignVCenter);
    status->addWidget(
        new CardText(QStringLiteral("本地数据已用 AES-256-GCM 加密，密钥存放于本机的系统密钥环"),
                     12, CardTone::secondary, QFont::Normal, true, this),
        1);
    column->addLayout(status);

    auto* buttons = makeRow(8);
    m_exportButton = makeBorderedButton(QStringLiteral("导出恢复码…"), {}, false, this);
    connect(m_exportButton, &QPushButton::clicked, this, &EncryptionKeyCard::exportRecoveryCode);
    buttons->addWidget(m_exportButton);
    buttons->addStretch(1);
    column->addLayout(buttons);

    auto* warning = makeRow(6);
    warning->setContentsMargins(0, 2, 0, 0);
    warning->addWidget(
        new CardSymbol(QStringLiteral("exclamationmark.triangle.fill"), 10, CardTone::orange, this),
        0, Qt::AlignTop);
    warning->addWidget(
        new CardText(
            QStringLiteral("密钥丢失后,所有加密数据将永久不可读。建议导出恢复码并妥善保管。"), 11,
            CardTone::secondary, QFont::Normal, true, this),
        1);
    column->addLayout(warning);
}

EncryptionKeyCard::~EncryptionKeyCard() = default;

void EncryptionKeyCard::exportRecoveryCode() {
    // One export at a time; a dialog that has closed may still await deletion.
    if ((m_reentry && m_reentry->isVisible()) || (m_codeDialog && m_codeDialog->isVisible()))
        return;
    // Without a password the code dialog opens with the error and no code, skipping re-entry.
    if (!m_service.isPasswordSet()) {
        openCodeDialog(std::nullopt, noPasswordError);
        return;
    }
    auto* dialog = new PasswordReentryDialog(window());
    // Deleted on close, which clears the QPointer m_reentry.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    m_reentry = dialog;
    connect(dialog, &PasswordReentryDialog::submitted, this,
            [this, dialog = QPointer<PasswordReentryDialog>(dialog)](const QString& password) {
                confirmRecoveryCodeExport(dialog, password);
            });
    dialog->open();
}

QCoro::Task<> EncryptionKeyCard::confirmRecoveryCodeExport(QPointer<PasswordReentryDialog> dialog,
                                                           QString password) {
    // The typed text is overwritten once checked, also when no check runs.
    const PasswordService::WipeOnExit wiping(password);
    // Taken before the first suspension: the card may be destroyed while the check or the export
    // runs.
    QPointer<EncryptionKeyCard> self(this);
    if (!dialog) co_return;
    dialog->setBusy(true);
    // Passed to the check as a predicate that turns false once the dialog is closed or deleted.
    auto stillWanted = [dialog] { return dialog && dialog->isVisible(); };
    // A correct password never unlocks the panel's protected cards here.
    auto verifying = m_service.verifyOnWorker(password, false, stillWanted);
    const bool matched = co_await std::move(verifying);
    // A dialog closed during the check ends the flow without feedback, and so does a card
    // destroyed meanwhile.
    if (!dialog || !dialog->isVisible() || !self) co_return;
    dialog->setBusy(false);
    if (!matched) {
        dialog->showWrongPassword();
        co_return;
    }
    // The password dialog is finished before the key is read, so only the code dialog shows the
    // result.
    dialog->finish();

    // The key store may create and store a key, and the secret store may
    // wait on the keyring: off the GUI thread.
    auto work = [keys = &m_keys]() -> KeyExport {
        try {
            return KeyExport{keys->exportAsHex(), std::nullopt};
        } catch (const std::exception& error) {
            return KeyExport{std::nullopt, ErrorDescription::of(error)};
        } catch (...) {
            // Exceptions that are not std::exception get a fixed message.
            return KeyExport{std::nullopt, QStringLiteral("未知错误")};
        }
    };
    auto exporting = runOnWorker<KeyExport>(std::move(work));
    KeyExport result = co_await std::move(exporting);
    if (!self) {
        // With the card gone no dialog shows the code, so its buffer is overwritten before the
        // result is dropped.
        if (result.code) overwriteSharedBuffer(*result.code);
        co_return;
    }
    openCodeDialog(std::move(result.code), std::move(result.error));
}

void EncryptionKeyCard::openCodeDialog(std::optional<QString> code, std::optional<QString> error) {
    auto* dialog = new RecoveryCodeDialog(std::move(code), std::move(error), m_clipboard, window());
    // Tracked so exportRecoveryCode refuses a second export while this dialog is visible;
    // codeDialogOpened fires right after open().
    m_codeDialog = dialog;
    dialog->open();
    emit codeDialogOpened();
}

}  // namespace corvantile
