/*
 * Shows a recovery code, or an error when there is none, in a window-modal dialog that deletes
 * itself on close. The constructor picks the code path or the error path, builds the hints and
 * ties the dialog's end to sign-out and to the program quitting. Both done() and the destructor
 * wipe the code box, so the box is cleared however the dialog ends. Copying goes through copy(),
 * reached from the copy button via copyCode() and from the box's own copyRequested signal, and
 * uses the clipboard parts given at construction.
 */
#include "Views/Settings/RecoveryCodeDialog.h"

#include "Platform/NotificationCenter.h"
#include "Platform/NotificationNames.h"
#include "Views/Settings/CardRows.h"
#include "Views/Settings/RecoveryCodeBox.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace corvantile {

namespace {

// One hint row: the symbol is pinned to the top so it lines up with the first line of a longer
// text, and the text takes all remaining width (stretch 1).
QLayout* makeHint(QWidget* parent, const QString& symbol, CardTone tone, const QString& text) {
    auto* row = makeRow(6);
    row->addWidget(new CardSymbol(symbol, 11, tone, parent), 0, Qt::AlignTop);
    row->addWidget(new CardText(text, 11, CardTone::secondary, QFont::Normal, true, parent), 1);
    return row;
}

}  // namespace

RecoveryCodeDialog::RecoveryCodeDialog(std::optional<QString> code, std::optional<QString> error,
                                       RecoveryCodeClipboard::Parts clipboard, QWidget* parent)
    : QDialog(parent), m_clipboard(std::move(clipboard)) {
    setWindowModality(Qt::WindowModal);
    setWindowTitle(QStringLiteral("数据加密密钥恢复码"));
    setAttribute(Qt::WA_DeleteOnClose);
    setMinimumWidth(480);
    setMaximumWidth(520);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(14);

    auto* header = makeRow(8);
    header->addWidget(new CardText(QStringLiteral("数据加密密钥恢复码"), 15, CardTone::primary,
                                   QFont::DemiBold, false, this));
    header->addStretch(1);
    m_close = makeBorderedButton(QStringLiteral("关闭"), {}, false, this);
    connect(m_close, &QPushButton::clicked, this, &QDialog::reject);
    header->addWidget(m_close);
    column->addLayout(header);

    // An error wins even when a code was also passed. With neither, the red line is errorPrefix
    // alone, since value_or yields an empty string.
    if (error || !code) {
        m_error = new CardText(errorPrefix + error.value_or(QString()), 12, CardTone::red,
                               QFont::Normal, true, this);
        column->addWidget(m_error);
    } else {
        m_box = new RecoveryCodeBox(this);
        m_box->setCode(*code);
        connect(m_box, &RecoveryCodeBox::copyRequested, this, &RecoveryCodeDialog::copy);
        column->addWidget(m_box);
        m_copy = makeBorderedButton(QStringLiteral("复制到剪贴板"), QStringLiteral("doc.on.doc"),
                                    false, this);
        connect(m_copy, &QPushButton::clicked, this, &RecoveryCodeDialog::copyCode);
        column->addWidget(m_copy, 0, Qt::AlignLeft);
    }
    // The caller's string shares the buffer the box copied from: overwrite it.
    if (code) overwriteSharedBuffer(*code);

    auto* hints = new QVBoxLayout;
    hints->setSpacing(4);
    hints->addLayout(makeHint(this, QStringLiteral("square.and.pencil"), CardTone::accent,
                              QStringLiteral("把这段 64 位 hex 抄下来保存在密码管理器或离线处。")));
    hints->addLayout(makeHint(this, QStringLiteral("exclamationmark.triangle.fill"),
                              CardTone::orange,
                              QStringLiteral("密钥文件丢失或损坏后,这是恢复加密数据的唯一途径。")));
    hints->addLayout(
        makeHint(this, QStringLiteral("shield.slash"), CardTone::red,
                 QStringLiteral("不要把恢复码与数据库备份放在同一处,否则失去分离防护意义。")));
    column->addLayout(hints);
    column->addStretch(1);

    // Signing out or quitting ends the dialog, and with it the code.
    m_logoutObserver = NotificationCenter::defaultCenter().addObserver(
        NotificationName::userDidLogout, [this](const Notification&) { reject(); }, this);
    // Connected with the dialog as context, so this connection ends when the dialog is deleted.
    connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, &QDialog::reject);
}

RecoveryCodeDialog::~RecoveryCodeDialog() {
    // Removed first so the logout lambda, which captures this, cannot run on a destroyed dialog.
    NotificationCenter::defaultCenter().removeObserver(m_logoutObserver);
    if (m_box) m_box->wipe();
}

void RecoveryCodeDialog::copyCode() {
    // Does nothing in the error variant, where there is no box, or when the box is already empty.
    if (m_box && !m_box->isEmpty()) copy(m_box->code());
}

void RecoveryCodeDialog::copy(const QString& text) {
    RecoveryCodeClipboard::copy(m_clipboard, text);
}

void RecoveryCodeDialog::done(int result) {
    // Accept, reject, Escape and the window's close all end in done(), so the code is wiped as
    // soon as the dialog finishes, before WA_DeleteOnClose reaches the destructor.
    if (m_box) m_box->wipe();
    QDialog::done(result);
}

}  // namespace corvantile
