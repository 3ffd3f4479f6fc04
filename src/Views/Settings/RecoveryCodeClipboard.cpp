#include "Views/Settings/RecoveryCodeClipboard.h"

#include "Models/ClipboardItem.h"
#include "Platform/Pasteboard.h"
#include "Platform/WorkerTask.h"
#include "Security/EncryptionKeyStore.h"
#include "Security/PrivacyPasswordHash.h"
#include "Services/ClipboardMonitor.h"

#include <QCryptographicHash>
#include <QPointer>

#include <QCoro/QCoroTask>

namespace corvantile {

namespace {

// Reads the clipboard's text on a worker and clears the clipboard when that
// text is still the secret of `fingerprint`, and nobody copied meanwhile.
QCoro::Task<> clearIfStillHeld(std::shared_ptr<Pasteboard> pasteboard, QByteArray fingerprint) {
    const qint64 changeBeforeRead = pasteboard->changeCount();
    auto read = [pasteboard]() -> std::optional<QByteArray> {
        try {
            const std::optional<QString> text = pasteboard->string();
            if (!text) return std::nullopt;
            return RecoveryCodeClipboard::fingerprint(*text);
        } catch (...) {
            return std::nullopt;
        }
    };
    auto reading = runOnWorker<std::optional<QByteArray>>(std::move(read));
    const std::optional<QByteArray> current = co_await std::move(reading);
    // A copy made while the text was read belongs to another program; a
    // clear now would wipe it.
    if (current && PrivacyPasswordHash::constantTimeEquals(*current, fingerprint) &&
        pasteboard->changeCount() == changeBeforeRead)
        pasteboard->clear();
}

}  // namespace

QByteArray RecoveryCodeClipboard::fingerprint(const QString& secret) {
    return QCryptographicHash::hash(secret.toUtf8(), QCryptographicHash::Sha256);
}

bool RecoveryCodeClipboard::copy(const Parts& parts, const QString& secret) {
    if (!parts.pasteboard || secret.isEmpty()) return false;
    if (parts.monitor && parts.keys) {
        parts.monitor->suppressNextCapture(ClipboardItem::computeDuplicateKey(
            ContentType::text, secret, std::nullopt, parts.keys->duplicateKeyHasher()));
    }
    const bool written = parts.pasteboard->write(
        {{Pasteboard::plainTextType(), secret.toUtf8()},
         {Pasteboard::passwordManagerHintType(), Pasteboard::secretHint()}});
    if (!written) return false;
    Clock& clock = parts.clock ? *parts.clock : Clock::system();
    clock.singleShot(clearDelayMs, parts.pasteboard.get(),
                     [pasteboard = parts.pasteboard, hash = fingerprint(secret)] {
                         clearIfStillHeld(pasteboard, hash);
                     });
    return true;
}

}  // namespace corvantile
