#include "Views/Settings/PasswordReentryDialog.h"

#include "Platform/NotificationCenter.h"
#include "Platform/NotificationNames.h"
#include "Services/PasswordService.h"
#include "Views/Settings/CardRows.h"
#include "Views/Style/ViewFont.h"
#include "Views/Text/LineEditWipe.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace corvantile {

PasswordReentryDialog::PasswordReentryDialog(QWidget* parent) : QDialog(parent) {
    setWindowModality(Qt::WindowModal);
    setWindowTitle(QStringLiteral("验证隐私密码"));
    setFixedWidth(360);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(14);
    column->addWidget(new CardText(QStringLiteral("验证隐私密码"), 15, CardTone::primary,
                                   QFont::DemiBold, false, this));

    m_field = new QLineEdit(this);
    m_field->setEchoMode(QLineEdit::Password);
    m_field->setPlaceholderText(QStringLiteral("隐私密码"));
    m_field->setFont(ViewFont::system(13));
    connect(m_field, &QLineEdit::textChanged, this, &PasswordReentryDialog::updateButtons);
    // Return checks even an empty field, as the button does once enabled.
    connect(m_field, &QLineEdit::returnPressed, this, &PasswordReentryDialog::submit);
    column->addWidget(m_field);

    m_error = new CardText(QString(), 11, CardTone::red, QFont::Normal, true, this);
    m_error->hide();
    column->addWidget(m_error);

    auto* buttons = makeRow(8);
    buttons->addStretch(1);
    m_cancel = makeBorderedButton(QStringLiteral("取消"), {}, false, this);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(m_cancel);
    m_continue = makeProminentButton(QStringLiteral("继续"), false, this);
    connect(m_continue, &QPushButton::clicked, this, &PasswordReentryDialog::submit);
    buttons->addWidget(m_continue);
    column->addLayout(buttons);
    updateButtons();

    // Signing out or quitting ends the dialog, and with it the typed text.
    m_logoutObserver = NotificationCenter::defaultCenter().addObserver(
        NotificationName::userDidLogout, [this](const Notification&) { reject(); }, this);
    connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, &QDialog::reject);
}

PasswordReentryDialog::~PasswordReentryDialog() {
    NotificationCenter::defaultCenter().removeObserver(m_logoutObserver);
    wipe();
}

void PasswordReentryDialog::setBusy(bool busy) {
    m_busy = busy;
    // Read-only, not disabled: the focus stays in the field, so keys typed
    // meanwhile go nowhere else.
    m_field->setReadOnly(busy);
    updateButtons();
}

void PasswordReentryDialog::showWrongPassword() {
    m_error->setText(wrongPasswordText);
    m_error->show();
    adjustSize();
}

void PasswordReentryDialog::finish() {
    accept();
}

void PasswordReentryDialog::submit() {
    if (m_busy) return;
    // A copy of its own: the check may still read it on a worker when the
    // dialog wipes the field's buffer.
    const QString typed = m_field->text();
    emit submitted(PasswordService::ownCopy(typed));
}

void PasswordReentryDialog::updateButtons() {
    m_cancel->setEnabled(!m_busy);
    m_continue->setEnabled(!m_busy && !m_field->text().isEmpty());
}

void PasswordReentryDialog::done(int result) {
    wipe();
    m_error->hide();
    QDialog::done(result);
}

void PasswordReentryDialog::wipe() {
    if (m_field) wipeLineEdit(*m_field);
}

}  // namespace corvantile
