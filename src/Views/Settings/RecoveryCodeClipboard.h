#pragma once

#include "Platform/Clock.h"

#include <QByteArray>
#include <QString>

#include <memory>

namespace corvantile {

class ClipboardMonitor;
class EncryptionKeyStore;
class Pasteboard;

// Puts a secret (the recovery code) on the clipboard and takes it off again
// after a minute:
//  - our own history is told to skip it (the monitor's suppression of the
//    coming copy's duplicate key), other clipboard histories by the
//    password-manager hint offered beside the text;
//  - only CLIPBOARD is written, never PRIMARY;
//  - 60 seconds later the clipboard is read on a worker (while we own it the
//    GUI thread must stay free to answer that very read) and cleared only
//    when it still holds the secret. The pending clear keeps a SHA-256 of the
//    secret, not the secret.
// The clear lives on its own, past the dialog and the settings window.
// GUI thread.
class RecoveryCodeClipboard {
public:
    static constexpr qint64 clearDelayMs = 60'000;

    struct Parts {
        std::shared_ptr<Pasteboard> pasteboard;
        // None: nothing to suppress (no capture runs).
        std::shared_ptr<ClipboardMonitor> monitor;
        // Keys the duplicate key the monitor compares.
        EncryptionKeyStore* keys = nullptr;
        Clock* clock = nullptr;
    };

    RecoveryCodeClipboard() = delete;

    // False when nothing could be written.
    static bool copy(const Parts& parts, const QString& secret);
    static QByteArray fingerprint(const QString& secret);
};

}  // namespace corvantile
