/*
 * Builds the privacy-password card and runs its save and remove flows. Each button's handler first
 * checks the busy flag. When the service reports a password set, it opens a PasswordReentryDialog,
 * and the text submitted there is verified on a worker before perform() runs the chosen action;
 * with no password set, the action runs at once. save() hashes and stores on a worker, and
 * remove() clears the stored value on a worker and locks the service. Both set the busy flag
 * around their await, then re-read the state from the service and emit actionFinished.
 */
#include "Views/Settings/PrivacyPasswordCard.h"

#include "Models/GraphemeText.h"
#include "Platform/WorkerTask.h"
#include "Security/PrivacyPasswordHash.h"
#include "Services/PasswordService.h"
#include "Stores/ClipboardPersisting.h"
#include "Views/Settings/CardRows.h"
#include "Views/Settings/PasswordReentryDialog.h"
#include "Views/Style/ViewFont.h"
#include "Views/Text/LineEditWipe.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>

namespace corvantile {

namespace {

// The two status lines that refreshState() switches between, paired with a green or an orange dot.
const QString kSetText = QStringLiteral("已设置密码");
const QString kUnsetText = QStringLiteral("未设置密码 — 无法使用半公开/不公开功能");

}  // namespace

PrivacyPasswordCard::PrivacyPasswordCard(PasswordService& service,
                                         std::shared_ptr<ClipboardPersisting> persistence,
                                         Clock& clock, QWidget* parent)
    : QWidget(parent), m_service(service), m_persistence(std::move(persistence)), m_clock(clock) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    column->addWidget(makeCardHeader(QStringLiteral("lock.fill"), QStringLiteral("隐私密码"),
                                     CardTone::accent, this));

    auto* status = makeRow(8);
    m_statusDot = new CardDot(CardTone::orange, this);
    status->addWidget(m_statusDot);
    // Starts with the unset text and an orange dot; refreshState() at the end of the constructor
    // replaces both with what the service reports.
    m_statusText = new CardText(kUnsetText, 12, CardTone::secondary, QFont::Normal, false, this);
    status->addWidget(m_statusText);
    status->addStretch(1);
    column->addLayout(status);

    auto* input = makeRow(8);
    m_field = new QLineEdit(this);
    m_field->setEchoMode(QLineEdit::Password);
    m_field->setPlaceholderText(QStringLiteral("输入密码（4~16 位）"));
    m_field->setFont(ViewFont::system(13));
    m_field->setMaximumWidth(200);
    // Return in the field does nothing: saving is the button's alone.
    connect(m_field, &QLineEdit::textChanged, this, &PrivacyPasswordCard::updateButtons);
    // Stretch 10 against the buttons' 0, so the field takes the spare width up to its 200-pixel
    // maximum.
    input->addWidget(m_field, 10);
    m_saveButton = makeBorderedButton(QStringLiteral("设置密码"), {}, false, this);
    connect(m_saveButton, &QPushButton::clicked, this, &PrivacyPasswordCard::savePassword);
    input->addWidget(m_saveButton);
    // Shown only while a password is set, as refreshState() decides.
    m_removeButton = makeDestructiveButton(QStringLiteral("移除密码"), this);
    connect(m_removeButton, &QPushButton::clicked, this, &PrivacyPasswordCard::removePassword);
    input->addWidget(m_removeButton);
    input->addStretch(1);
    column->addLayout(input);

    // Hidden until showMessage(), which also switches its tone between green and red for each
    // message.
    m_message = new CardText(QString(), 11, CardTone::green, QFont::Normal, true, this);
    m_message->hide();
    column->addWidget(m_message);

    auto* info = makeRow(6);
    info->setContentsMargins(0, 2, 0, 0);
    info->addWidget(new CardSymbol(QStringLiteral("info.circle"), 10, CardTone::secondary, this), 0,
                    Qt::AlignTop);
    info->addWidget(new CardText(QStringLiteral("密码用于保护半公开和不公开的剪贴板条目，以及清空"
                                                "临时数据。面板打开期间验证一次即可免密。"),
                                 11, CardTone::secondary, QFont::Normal, true, this),
                    1);
    column->addLayout(info);

    refreshState();
}

// m_field is created in the constructor, so it exists for every constructed card; its typed text
// is wiped here.
PrivacyPasswordCard::~PrivacyPasswordCard() {
    wipeLineEdit(*m_field);
}

bool PrivacyPasswordCard::hasValidLength(const QString& password) {
    // Counts with GraphemeText::count, not code units; spaces count too. For example, "abc" gives
    // 3 and fails, and 4 through 16 inclusive pass.
    const qsizetype length = GraphemeText::count(password);
    return length >= minimumLength && length <= maximumLength;
}

void PrivacyPasswordCard::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Show events that originate outside the application are skipped; only a show the program
    // makes re-reads the state.
    if (event->spontaneous()) return;
    refreshState();
    // The window must not open with the keyboard in the password field.
    QTimer::singleShot(0, this, [this] {
        if (m_field->hasFocus()) m_field->clearFocus();
    });
}

void PrivacyPasswordCard::refreshState() {
    // Asked of the service on each call; the result is cached only for showsPasswordSet() and the
    // texts below.
    m_isSet = m_service.isPasswordSet();
    m_statusDot->setTone(m_isSet ? CardTone::green : CardTone::orange);
    m_statusText->setText(m_isSet ? kSetText : kUnsetText);
    m_saveButton->setText(m_isSet ? QStringLiteral("修改密码") : QStringLiteral("设置密码"));
    m_removeButton->setVisible(m_isSet);
    updateButtons();
}

void PrivacyPasswordCard::updateButtons() {
    // Saving needs a valid length; removing is allowed whenever the card is idle, and its
    // visibility covers the unset case.
    m_saveButton->setEnabled(!m_busy && hasValidLength(m_field->text()));
    m_removeButton->setEnabled(!m_busy);
}

void PrivacyPasswordCard::setBusy(bool busy) {
    m_busy = busy;
    updateButtons();
}

void PrivacyPasswordCard::showMessage(const QString& text, bool isError) {
    m_message->setText(text);
    m_message->setTone(isError ? CardTone::red : CardTone::green);
    m_message->show();
    // Each message schedules its own clear and none is cancelled: a clear
    // empties whatever line shows when it runs.
    m_clock.singleShot(messageDurationMs, this, [this] {
        // For example, message A at 0 ms and message B at 2000 ms: A's clear at 3000 ms hides B
        // after only one second.
        m_message->hide();
        m_message->clear();
    });
}

void PrivacyPasswordCard::savePassword() {
    if (m_busy) return;
    // Repeats the button's enablement check, because savePassword() is public and can be called
    // with any field content.
    if (!hasValidLength(m_field->text())) {
        showMessage(QStringLiteral("密码长度需在 4~16 位之间"), true);
        return;
    }
    // Asks the service directly rather than relying on m_isSet, which can be stale until the next
    // refreshState().
    if (m_service.isPasswordSet()) {
        askCurrentPassword(Action::save);
    } else {
        perform(Action::save);
    }
}

void PrivacyPasswordCard::removePassword() {
    if (m_busy) return;
    // With no password set, the removal runs without asking, and it writes an empty value just the
    // same.
    if (m_service.isPasswordSet()) {
        askCurrentPassword(Action::remove);
    } else {
        perform(Action::remove);
    }
}

void PrivacyPasswordCard::askCurrentPassword(Action action) {
    // Only one dialog at a time; a second click while it shows does nothing. m_reentry becomes
    // null once the dialog deletes itself on close.
    if (m_reentry && m_reentry->isVisible()) return;
    // Parented to the top-level window, so the window-modal sheet blocks the whole settings
    // window.
    auto* dialog = new PasswordReentryDialog(window());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    m_reentry = dialog;
    // The lambda holds a QPointer, so a submission after the dialog is deleted sees null instead
    // of a dangling pointer.
    connect(dialog, &PasswordReentryDialog::submitted, this,
            [this, dialog = QPointer<PasswordReentryDialog>(dialog),
             action](const QString& password) { checkCurrentPassword(dialog, password, action); });
    // open() returns at once; the flow continues only through the submitted signal.
    dialog->open();
}

QCoro::Task<> PrivacyPasswordCard::checkCurrentPassword(QPointer<PasswordReentryDialog> dialog,
                                                        QString password, Action action) {
    // The typed text is overwritten once checked, also when no check runs.
    const PasswordService::WipeOnExit wiping(password);
    // The coroutine suspends at the co_await below, and the card may be destroyed meanwhile; self
    // tells whether it still exists.
    QPointer<PrivacyPasswordCard> self(this);
    if (!dialog) co_return;
    dialog->setBusy(true);
    // The predicate handed to the verification holds only while the dialog still exists and is
    // shown.
    auto stillWanted = [dialog] { return dialog && dialog->isVisible(); };
    // The current password proves who asks; it unlocks nothing.
    auto verifying = m_service.verifyOnWorker(password, false, stillWanted);
    const bool matched = co_await std::move(verifying);
    // The dialog was cancelled or closed during the check, so the result is dropped and no action
    // runs.
    if (!dialog || !dialog->isVisible()) co_return;
    // Busy is cleared before the error shows, so the field becomes editable again for a retry.
    dialog->setBusy(false);
    if (!matched) {
        dialog->showWrongPassword();
        co_return;
    }
    // Accepting runs the dialog's done(), which wipes its field; WA_DeleteOnClose then deletes the
    // dialog.
    dialog->finish();
    if (!self) co_return;
    perform(action);
}

void PrivacyPasswordCard::perform(Action action) {
    if (action == Action::save) {
        const QString typed = m_field->text();
        // Takes an own copy of the field's text, as the dialog's submit does, so a later wipe of
        // the field and the save's wipe do not act on each other's buffer.
        save(PasswordService::ownCopy(typed));
    } else {
        remove();
    }
}

// Runs on the worker thread; any exception from hashing or from the store becomes false, so none
// leaves the worker.
bool PrivacyPasswordCard::storeHashOf(ClipboardPersisting& persistence, const QString& userId,
                                      const QString& password) {
    // The worker's share of the new password is overwritten once hashed.
    const PasswordService::WipeOnExit wiping(password);
    try {
        const PrivacyPasswordHash hash = PrivacyPasswordHash::make(password);
        persistence.setSetting(PasswordService::settingKey, hash.serialized(), userId);
        return true;
    } catch (...) {
        return false;
    }
}

QCoro::Task<> PrivacyPasswordCard::save(QString password) {
    const PasswordService::WipeOnExit wiping(password);
    QPointer<PrivacyPasswordCard> self(this);
    // Busy disables both buttons and makes both public entry points return early until the write
    // ends.
    setBusy(true);
    // Everything the write needs is captured: it completes even when the
    // window closes meanwhile.
    auto work = [persistence = m_persistence, userId = m_service.userId(), password]() -> bool {
        return storeHashOf(*persistence, userId, password);
    };
    auto saving = runOnWorker<bool>(std::move(work));
    const bool saved = co_await std::move(saving);
    // With the card gone, the stored hash stays written and only the feedback is skipped.
    if (!self) co_return;
    setBusy(false);
    if (saved) {
        // The field is wiped only on success, so after a failure the typed password is still there
        // to retry.
        wipeLineEdit(*m_field);
        showMessage(QStringLiteral("密码已保存"), false);
    } else {
        showMessage(QStringLiteral("密码保存失败"), true);
    }
    refreshState();
    emit actionFinished();
}

QCoro::Task<> PrivacyPasswordCard::remove() {
    QPointer<PrivacyPasswordCard> self(this);
    // A QPointer on the service, so the lock below is skipped if the service was destroyed during
    // the await.
    QPointer<PasswordService> service(&m_service);
    setBusy(true);
    // The row stays, with no value.
    auto work = [persistence = m_persistence, userId = m_service.userId()]() -> bool {
        try {
            persistence->setSetting(PasswordService::settingKey, std::nullopt, userId);
            return true;
        } catch (...) {
            return false;
        }
    };
    auto removing = runOnWorker<bool>(std::move(work));
    const bool removed = co_await std::move(removing);
    // Locked also when the window closed meanwhile: the password is gone.
    if (removed && service) service->lock();
    if (!self) co_return;
    setBusy(false);
    // As in save(), the field keeps its text when the removal fails.
    if (removed) {
        wipeLineEdit(*m_field);
        showMessage(QStringLiteral("密码已移除"), false);
    } else {
        showMessage(QStringLiteral("密码移除失败"), true);
    }
    // Re-reads the service, so the status, button text and remove button follow what was actually
    // stored.
    refreshState();
    emit actionFinished();
}

}  // namespace corvantile
