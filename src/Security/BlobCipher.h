#pragma once

#include "Security/DataKey.h"

#include <QByteArray>

#include <optional>

namespace corvantile {

class EncryptionKeyStore;

// The one sealed-value format of the local store: AES-256-GCM in combined
// form, nonce (12 random bytes) ‖ ciphertext (as long as the plaintext) ‖ tag
// (16 bytes), no additional data. A sealed value is 28 bytes longer than its
// plaintext, and sealing the same bytes twice gives different values.
class BlobCipher {
public:
    BlobCipher() = delete;

    static constexpr int nonceSize = 12;
    static constexpr int tagSize = 16;
    static constexpr int overhead = nonceSize + tagSize;

    // Nothing in gives nothing out, without loading the key. Otherwise seals
    // with the shared key store's key; its errors are thrown on unchanged.
    static std::optional<QByteArray> encrypt(const std::optional<QByteArray>& plaintext);
    // The matching open with the shared key. Nothing in gives nothing out.
    // Throws the key store's errors, or EncryptionError::decryptionFailed for
    // a value that is shorter than 28 bytes or does not verify.
    static std::optional<QByteArray> decrypt(const std::optional<QByteArray>& sealed);
    // The same with the key of the given store.
    static std::optional<QByteArray> encrypt(const std::optional<QByteArray>& plaintext,
                                             EncryptionKeyStore& keys);
    static std::optional<QByteArray> decrypt(const std::optional<QByteArray>& sealed,
                                             EncryptionKeyStore& keys);

    // The same with an explicit key.
    static QByteArray seal(const QByteArray& plaintext, const DataKey& key);
    static QByteArray open(const QByteArray& sealed, const DataKey& key);
    // Open without throwing: nothing when the value is short or does not verify.
    static std::optional<QByteArray> tryOpen(const QByteArray& sealed, const DataKey& key);
};

}  // namespace corvantile
