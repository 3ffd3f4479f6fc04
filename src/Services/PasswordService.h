#pragma once

#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

namespace corvantile {

class ClipboardPersisting;

// The kinds of action that a privacy password guards.
enum class PasswordProtectedAction {
    view,
    copy,
    paste,
    remove,  // deleting an item ("delete" is a C++ keyword)
    visibilityChange,
    // Putting a card on the clipboard without pasting it (the card menu's
    // copy): `copy` and `paste` both paste.
    copyWithoutPaste,
};

// The privacy password of the current user: whether one is set, verification
// of a typed password against the stored hash, and an unlocked state that
// lasts until the panel closes. Lives on the GUI thread.
//
// The password is stored per user under "privacy_password_hash" as a
// PrivacyPasswordHash string; older versions stored the password itself,
// which a successful verification replaces by a hash string.
class PasswordService : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isUnlocked READ isUnlocked NOTIFY isUnlockedChanged)
    Q_PROPERTY(QString userId READ userId WRITE setUserId NOTIFY userIdChanged)

public:
    static inline const QString settingKey = QStringLiteral("privacy_password_hash");

    // `persistence` must outlive the service.
    explicit PasswordService(ClipboardPersisting& persistence,
                             const QString& userId = QStringLiteral("local"),
                             QObject* parent = nullptr);

    // True when a non-empty value is stored for the user; false when the
    // read fails.
    bool isPasswordSet() const;

    bool isUnlocked() const { return m_isUnlocked; }

    QString userId() const { return m_userId; }
    // A different user locks the service in the same step.
    void setUserId(const QString& userId);

    // True when `password` matches the stored one; with `unlockOnSuccess`
    // a match also unlocks. A mismatch leaves the unlocked state alone.
    // Costs one key derivation of the stored count (600000 by default), on
    // the caller's thread.
    bool verify(const QString& password, bool unlockOnSuccess);
    // verify() with the derivation on a worker, for the prompts: the GUI
    // thread stays free meanwhile. `stillWanted`, asked once the answer is
    // in, tells whether the asker still cares (its prompt is still up); when
    // it does not, or the user changed meanwhile, nothing changes and the
    // answer is false.
    //
    // The worker reads the very characters of `password`; once the check is
    // done (or refused before it began) they are overwritten, in every
    // string that shares them. A caller that still needs the text afterwards
    // hands over ownCopy(text).
    QCoro::Task<bool> verifyOnWorker(QString password, bool unlockOnSuccess,
                                     std::function<bool()> stillWanted);
    // What a prompt's action checks before it acts: true at once while the
    // service is unlocked (the prompt has just verified the password, and an
    // unlocked service guards nothing more), else verify(password, true).
    bool confirm(const QString& password);

    // Locks again: the panel closed or the password was removed.
    void lock();

    // Overwrites the characters of `text` with zeros in its buffer itself,
    // so every string sharing that buffer sees the zeros. (fill() on a
    // string that shares its buffer would copy it first and leave the
    // original characters to be freed as they were.) Nothing for a literal's
    // read-only data. The text must not be read elsewhere meanwhile.
    static void wipe(const QString& text);
    // A copy with a buffer of its own: for text that must outlive a wipe of
    // the string it came from, or that is handed to a check which wipes it.
    static QString ownCopy(const QString& text) { return QString(text.constData(), text.size()); }

    // Wipes a string's buffer when it goes out of scope, on every path out
    // (early returns and an end of a coroutine included). It holds a share
    // of the buffer, so the buffer lives at least until it is wiped.
    class WipeOnExit {
    public:
        explicit WipeOnExit(const QString& text) : m_text(text) {}
        ~WipeOnExit() { wipe(m_text); }
        WipeOnExit(const WipeOnExit&) = delete;
        WipeOnExit& operator=(const WipeOnExit&) = delete;

    private:
        QString m_text;
    };

signals:
    void isUnlockedChanged(bool isUnlocked);
    void userIdChanged(const QString& userId);

private:
    // The comparison alone, on any thread; for a legacy plain value that
    // matched, the hash string that replaces it (none when making it failed).
    struct Check {
        bool matched = false;
        std::optional<QString> upgrade;
    };
    static Check check(const QString& password, const QString& stored);
    // Stores a legacy value's replacement and unlocks as asked.
    void settle(const Check& check, bool unlockOnSuccess);

    void setUnlocked(bool unlocked);
    std::optional<QString> storedValue() const;

    ClipboardPersisting* m_persistence;
    QString m_userId;
    bool m_isUnlocked = false;
};

}  // namespace corvantile
