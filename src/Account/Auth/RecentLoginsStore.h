#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

namespace corvantile {

class UserDefaults;

// The e-mail addresses that signed in on this computer, newest first, for
// the sign-in form's list. GUI thread.
//
// Stored under its key as a JSON array of strings, written whole after every
// change (a plain list would not survive the settings file: a list of one
// address reads back as a lone text, and numbers as texts).
class RecentLoginsStore final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QStringList recentEmails READ recentEmails NOTIFY recentEmailsChanged)

public:
    static inline const QString defaultStorageKey =
        QStringLiteral("com.corvantile.auth.recentLoginEmails");
    static constexpr int defaultMaxCount = 10;

    // Loads the stored list at once. `userDefaults` must outlive the store.
    explicit RecentLoginsStore(UserDefaults& userDefaults, QString storageKey = defaultStorageKey,
                               int maxCount = defaultMaxCount, QObject* parent = nullptr);

    const QStringList& recentEmails() const { return m_recentEmails; }

    // A successful sign-in: the address, trimmed, goes to the front in the
    // letter case given, replacing any entry equal to it in any letter case;
    // the list keeps the newest `maxCount`. Blank text changes nothing.
    void record(const QString& email);
    // Forgets every entry equal to `email` exactly (letter case counts, no
    // trimming).
    void remove(const QString& email);

signals:
    // After every change of the list, also to an equal list.
    void recentEmailsChanged(const QStringList& recentEmails);

private:
    // A stored array whose elements are all texts, as it stands; anything
    // else reads as no addresses.
    void load();
    void persist();
    void publish(QStringList emails);

    UserDefaults& m_userDefaults;
    QString m_storageKey;
    int m_maxCount;
    QStringList m_recentEmails;
};

}  // namespace corvantile
