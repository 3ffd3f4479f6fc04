#include "Services/PasswordService.h"

#include "Platform/WorkerTask.h"
#include "Security/PrivacyPasswordHash.h"
#include "Stores/ClipboardPersisting.h"

#include <QPointer>

#include <algorithm>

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

PasswordService::Check PasswordService::check(const QString& password, const QString& stored) {
    Check result;
    if (const auto hash = PrivacyPasswordHash::fromSerialized(stored)) {
        try {
            const QByteArray derived =
                PrivacyPasswordHash::derive(password, hash->salt, hash->iterations);
            result.matched = PrivacyPasswordHash::constantTimeEquals(derived, hash->hash);
        } catch (const PrivacyPasswordHashError&) {
            result.matched = false;
        }
        return result;
    }
    QByteArray typedBytes = password.toUtf8();
    QByteArray storedBytes = stored.toUtf8();
    result.matched = PrivacyPasswordHash::constantTimeEquals(typedBytes, storedBytes);
    // Both are copies of a password; neither is shared.
    typedBytes.fill('\0');
    storedBytes.fill('\0');
    if (!result.matched) return result;
    // The password kept in the clear is replaced by its hash. On failure the
    // plain value stays and is upgraded at the next successful verification.
    try {
        result.upgrade = PrivacyPasswordHash::make(password).serialized();
    } catch (...) {
    }
    return result;
}

void PasswordService::settle(const Check& check, bool unlockOnSuccess) {
    if (check.upgrade) {
        try {
            m_persistence->setSetting(settingKey, *check.upgrade, m_userId);
        } catch (...) {
        }
    }
    if (check.matched && unlockOnSuccess) setUnlocked(true);
}

bool PasswordService::verify(const QString& password, bool unlockOnSuccess) {
    // An empty value means "no password", as isPasswordSet() says; it must
    // not match an empty typed password and then be upgraded into one.
    const std::optional<QString> stored = storedValue();
    if (!stored || stored->isEmpty()) return false;
    const Check result = check(password, *stored);
    settle(result, unlockOnSuccess);
    return result.matched;
}

QCoro::Task<bool> PasswordService::verifyOnWorker(QString password, bool unlockOnSuccess,
                                                  std::function<bool()> stillWanted) {
    // The worker's copy shares this buffer: it is overwritten once the
    // worker is done with it, however this ends.
    const WipeOnExit wiping(password);
    QPointer<PasswordService> self(this);
    const QString userId = m_userId;
    const std::optional<QString> stored = storedValue();
    if (!stored || stored->isEmpty()) co_return false;
    auto work = [password, stored = *stored] { return check(password, stored); };
    auto checking = runOnWorker<Check>(std::move(work));
    const Check result = co_await std::move(checking);
    // An answer for a prompt that has closed, or for the user before a
    // switch, changes nothing.
    if (!self || self->m_userId != userId || (stillWanted && !stillWanted())) co_return false;
    self->settle(result, unlockOnSuccess);
    co_return result.matched;
}

bool PasswordService::confirm(const QString& password) {
    return m_isUnlocked || verify(password, true);
}

void PasswordService::lock() {
    setUnlocked(false);
}

void PasswordService::wipe(const QString& text) {
    // A literal's data (no header) is read-only and holds no typed text.
    if (text.isEmpty() || !const_cast<QString&>(text).data_ptr().isMutable()) return;
    auto* characters = const_cast<QChar*>(text.constData());
    std::fill(characters, characters + text.size(), QChar(u'\0'));
}

void PasswordService::setUnlocked(bool unlocked) {
    if (m_isUnlocked == unlocked) return;
    m_isUnlocked = unlocked;
    emit isUnlockedChanged(m_isUnlocked);
}

}  // namespace corvantile
