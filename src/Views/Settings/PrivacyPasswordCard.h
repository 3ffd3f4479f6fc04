#pragma once

#include "Platform/Clock.h"
#include "Views/Settings/PasswordReentryDialog.h"

#include <QPointer>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <memory>

class QLineEdit;
class QPushButton;

namespace corvantile {

class CardDot;
class CardText;
class ClipboardPersisting;
class PasswordService;

// "隐私密码": sets, changes and removes the privacy password of the current
// user. The card keeps only the PBKDF2 hash, in the row
// "privacy_password_hash" of the password service's user; each outcome shows
// in a line under the field for 3 seconds.
//
// While a password is set, changing or removing it first asks for it again
// (PasswordReentryDialog, without unlocking): whoever sits at an unlocked
// desktop must not replace the password that guards the private cards and
// the recovery code. A wrong one changes nothing.
//
// The key derivations run on a worker with both buttons disabled; a save or
// removal under way completes even when the window closes meanwhile. GUI
// thread.
class PrivacyPasswordCard final : public QWidget {
    Q_OBJECT

public:
    static constexpr int minimumLength = 4;
    static constexpr int maximumLength = 16;
    static constexpr qint64 messageDurationMs = 3000;

    // `service` and `clock` must outlive the card; `persistence` is the
    // service's store.
    PrivacyPasswordCard(PasswordService& service, std::shared_ptr<ClipboardPersisting> persistence,
                        Clock& clock = Clock::system(), QWidget* parent = nullptr);
    ~PrivacyPasswordCard() override;

    // Whether `password` has an acceptable length, in user-perceived
    // characters (no trimming).
    static bool hasValidLength(const QString& password);
    // What a save runs on its worker: makes the hash of `password` and
    // stores it for `userId`; false when either fails. The password's
    // characters are overwritten afterwards, in every string sharing them.
    static bool storeHashOf(ClipboardPersisting& persistence, const QString& userId,
                            const QString& password);

    // "设置密码" / "修改密码".
    void savePassword();
    // "移除密码".
    void removePassword();
    // Reads from the store whether a password is set, and shows it.
    void refreshState();

    bool isBusy() const { return m_busy; }
    bool showsPasswordSet() const { return m_isSet; }

    // For tests and screenshots.
    QLineEdit* field() const { return m_field; }
    QPushButton* saveButton() const { return m_saveButton; }
    QPushButton* removeButton() const { return m_removeButton; }
    CardText* statusText() const { return m_statusText; }
    CardText* messageText() const { return m_message; }
    // The re-entry dialog while it is open.
    PasswordReentryDialog* reentryDialog() const { return m_reentry; }

signals:
    // A save or removal ended (after its message shows).
    void actionFinished();

protected:
    void showEvent(QShowEvent* event) override;

private:
    enum class Action { save, remove };

    void showMessage(const QString& text, bool isError);
    void setBusy(bool busy);
    void updateButtons();
    void askCurrentPassword(Action action);
    void perform(Action action);
    QCoro::Task<> checkCurrentPassword(QPointer<PasswordReentryDialog> dialog, QString password,
                                       Action action);
    QCoro::Task<> save(QString password);
    QCoro::Task<> remove();

    PasswordService& m_service;
    std::shared_ptr<ClipboardPersisting> m_persistence;
    Clock& m_clock;
    bool m_isSet = false;
    bool m_busy = false;

    CardDot* m_statusDot = nullptr;
    CardText* m_statusText = nullptr;
    QLineEdit* m_field = nullptr;
    QPushButton* m_saveButton = nullptr;
    QPushButton* m_removeButton = nullptr;
    CardText* m_message = nullptr;
    QPointer<PasswordReentryDialog> m_reentry;
};

}  // namespace corvantile
