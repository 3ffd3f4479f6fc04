/*
 * Keeps the recent sign-in addresses in memory, mirrored as a compact JSON array under one
 * user-defaults key. The constructor loads the list once. record() and remove() build a new list
 * from the current one, publish it with a signal, then write the whole list back.
 */
#include "Account/Auth/RecentLoginsStore.h"

#include "Platform/UserDefaults.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace corvantile {

RecentLoginsStore::RecentLoginsStore(UserDefaults& userDefaults, QString storageKey, int maxCount,
                                     QObject* parent)
    : QObject(parent),
      m_userDefaults(userDefaults),
      m_storageKey(std::move(storageKey)),
      m_maxCount(maxCount) {
    load();
}

void RecentLoginsStore::load() {
    const QVariant stored = m_userDefaults.value(m_storageKey);
    QStringList emails;
    // Only a byte-array value is parsed; no value or any other stored type gives an empty list.
    if (stored.typeId() == QMetaType::QByteArray) {
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(stored.toByteArray(), &error);
        if (error.error == QJsonParseError::NoError && document.isArray()) {
            for (const QJsonValue& element : document.array()) {
                // A single non-string element throws away the whole array, including the strings
                // already read before it.
                if (!element.isString()) {
                    emails.clear();
                    break;
                }
                emails.append(element.toString());
            }
        }
    }
    // This emits during construction too, when nothing can be connected yet.
    publish(std::move(emails));
}

void RecentLoginsStore::record(const QString& email) {
    const QString trimmed = email.trimmed();
    if (trimmed.isEmpty()) return;
    QStringList emails = m_recentEmails;
    const QString folded = trimmed.toLower();
    emails.removeIf([&folded](const QString& entry) { return entry.toLower() == folded; });
    emails.prepend(trimmed);
    // Example: with maxCount 10 and ten entries, recording a new address drops the oldest entry.
    if (emails.size() > m_maxCount) emails.resize(m_maxCount);
    publish(std::move(emails));
    persist();
}

void RecentLoginsStore::remove(const QString& email) {
    QStringList emails = m_recentEmails;
    emails.removeAll(email);
    publish(std::move(emails));
    persist();
}

void RecentLoginsStore::persist() {
    const QJsonDocument document(QJsonArray::fromStringList(m_recentEmails));
    // Written as bytes, which is the only stored type load() parses.
    m_userDefaults.setValue(m_storageKey, document.toJson(QJsonDocument::Compact));
}

void RecentLoginsStore::publish(QStringList emails) {
    m_recentEmails = std::move(emails);
    emit recentEmailsChanged(m_recentEmails);
}

}  // namespace corvantile
