#include "Services/PasswordService.h"

#include "Security/PrivacyPasswordHash.h"
#include "Stores/ClipboardPersisting.h"

namespace corvantile {

PasswordService::PasswordService(ClipboardPersisting& persistence, const QString& userId,
                                 QObject* parent)
    : QObject(parent), m_persistence(&persistence), m_userId(userId) {}

std::optional<QString> PasswordService::storedValue() const {
    try {
        return m_persistence->getSetting(settingKey, m_userId);
    } catch (...) {
        // An unreadable setting counts as no password; the store logs its own failures.
        return std::nullopt;
    }
}

bool PasswordService::isPasswordSet() const {
    const std::optional<QString> stored = storedValue();
    return stored && !stored->isEmpty();
}

void PasswordService::setUserId(const QString& userId) {
    if (userId == m_userId) return;
    m_userId = userId;
    setUnlocked(false);
    emit userIdChanged(m_userId);
}

bool PasswordService::verify(const QString& password, bool unlockOnSuccess) {
    // An empty value means "no password", as isPasswordSet() says; it must
    // not match an empty typed password and then be upgraded into one.
    const std::optional<QString> stored = storedValue();
    if (!stored || stored->isEmpty()) return false;

    bool matched = false;
    if (const auto hash = PrivacyPasswordHash::fromSerialized(*stored)) {
        try {
            const QByteArray derived =
                PrivacyPasswordHash::derive(password, hash->salt, hash->iterations);
            matched = PrivacyPasswordHash::constantTimeEquals(derived, hash->hash);
        } catch (const PrivacyPasswordHashError&) {
            matched = false;
        }
    } else {
        matched = matchesLegacyValue(password, *stored);
    }

    if (matched && unlockOnSuccess) setUnlocked(true);
    return matched;
}

bool PasswordService::matchesLegacyValue(const QString& password, const QString& stored) {
    if (!PrivacyPasswordHash::constantTimeEquals(password.toUtf8(), stored.toUtf8())) return false;
    // Replace the password kept in the clear by its hash. On failure the
    // plain value stays and is upgraded at the next successful verification.
    try {
        const PrivacyPasswordHash hash = PrivacyPasswordHash::make(password);
        m_persistence->setSetting(settingKey, hash.serialized(), m_userId);
    } catch (...) {
    }
    return true;
}

void PasswordService::lock() {
    setUnlocked(false);
}

void PasswordService::setUnlocked(bool unlocked) {
    if (m_isUnlocked == unlocked) return;
    m_isUnlocked = unlocked;
    emit isUnlockedChanged(m_isUnlocked);
}

}  // namespace corvantile
