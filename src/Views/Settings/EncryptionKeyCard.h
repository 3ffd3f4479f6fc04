#pragma once

#include "Views/Settings/PasswordReentryDialog.h"
#include "Views/Settings/RecoveryCodeClipboard.h"
#include "Views/Settings/RecoveryCodeDialog.h"

#include <QPointer>
#include <QWidget>

#include <QCoro/QCoroTask>

class QPushButton;

namespace corvantile {

class EncryptionKeyStore;
class PasswordService;

// "数据加密密钥": says that the local data is encrypted and where its key
// lives, and exports the key as a recovery code. The export asks for the
// privacy password again (verified on a worker, unlocking nothing), then
// reads the key on a worker and shows it in RecoveryCodeDialog. Without a
// privacy password the dialog says so instead. GUI thread.
class EncryptionKeyCard final : public QWidget {
    Q_OBJECT

public:
    static inline const QString noPasswordError = QStringLiteral("请先设置隐私密码，再导出恢复码");

    // `service` and `keys` must outlive the card.
    EncryptionKeyCard(PasswordService& service, EncryptionKeyStore& keys,
                      RecoveryCodeClipboard::Parts clipboard, QWidget* parent = nullptr);
    ~EncryptionKeyCard() override;

    // "导出恢复码…".
    void exportRecoveryCode();

    // For tests and screenshots: the button and the dialogs while open.
    QPushButton* exportButton() const { return m_exportButton; }
    PasswordReentryDialog* reentryDialog() const { return m_reentry; }
    RecoveryCodeDialog* codeDialog() const { return m_codeDialog; }

signals:
    // The code dialog opened (with the code or the error).
    void codeDialogOpened();

private:
    QCoro::Task<> confirmRecoveryCodeExport(QPointer<PasswordReentryDialog> dialog,
                                            QString password);
    void openCodeDialog(std::optional<QString> code, std::optional<QString> error);

    PasswordService& m_service;
    EncryptionKeyStore& m_keys;
    RecoveryCodeClipboard::Parts m_clipboard;
    QPushButton* m_exportButton = nullptr;
    QPointer<PasswordReentryDialog> m_reentry;
    QPointer<RecoveryCodeDialog> m_codeDialog;
};

}  // namespace corvantile
