/*
 * Seals bytes with AES-256-GCM under a DataKey into one buffer laid out as nonce, ciphertext and
 * tag, and opens such buffers again. seal and tryOpen share the process-wide cipher and a
 * per-thread context. open is tryOpen that throws instead of returning nothing. The encrypt and
 * decrypt overloads pass an absent value straight through and load the key from the given
 * EncryptionKeyStore, or the shared one, only when there are bytes.
 */
#include "Services/BlobCipher.h"

#include "Services/EncryptionError.h"
#include "Services/EncryptionKeyStore.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <climits>

namespace corvantile {

namespace {

// The cipher, fetched once for the process.
const EVP_CIPHER* aes256Gcm() {
    // A function-local static is initialised once even across threads. It may hold null if the
    // fetch fails, and both callers check it on every call.
    static EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
    return cipher;
}

// One context per thread, reinitialised for every value.
EVP_CIPHER_CTX* threadContext() {
    struct Holder {
        // Freed when its thread exits. A failed allocation leaves null, which seal and tryOpen
        // check.
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        ~Holder() { EVP_CIPHER_CTX_free(ctx); }
    };
    thread_local Holder holder;
    return holder.ctx;
}

// EVP counts lengths in int: larger values go through in slices.
template <typename Update>
bool updateInSlices(Update update, EVP_CIPHER_CTX* ctx, unsigned char* out, const unsigned char* in,
                    qsizetype n) {
    // A slice of 2^30 fits in an int. For example, n = 3·2^30 + 5 takes four updates: three of
    // 2^30 and one of 5.
    constexpr qsizetype slice = qsizetype(1) << 30;
    for (qsizetype done = 0; done < n;) {
        const int length = int(std::min(slice, n - done));
        int written = 0;
        // GCM writes exactly as many bytes as it reads, so any other count counts as failure.
        if (update(ctx, out + done, &written, in + done, length) != 1 || written != length)
            return false;
        done += length;
    }
    return true;
}

}  // namespace

QByteArray BlobCipher::seal(const QByteArray& plaintext, const DataKey& key) {
    const qsizetype n = plaintext.size();
    // The ciphertext is as long as the plaintext; overhead holds the nonce and the tag.
    QByteArray sealed(n + overhead, Qt::Uninitialized);
    auto* nonce = reinterpret_cast<unsigned char*>(sealed.data());
    unsigned char* body = nonce + nonceSize;
    unsigned char* tag = body + n;
    EVP_CIPHER_CTX* ctx = threadContext();
    int finalLength = 0;
    // A fresh random nonce for every value: the same bytes never seal alike.
    const bool ok =
        ctx && aes256Gcm() && RAND_bytes(nonce, nonceSize) == 1 &&
        EVP_EncryptInit_ex2(ctx, aes256Gcm(), key.data(), nonce, nullptr) == 1 &&
        updateInSlices(EVP_EncryptUpdate, ctx, body,
                       reinterpret_cast<const unsigned char*>(plaintext.constData()), n) &&
        EVP_EncryptFinal_ex(ctx, body + n, &finalLength) == 1 && finalLength == 0 &&
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, tagSize, tag) == 1;
    // On any failed step the partly written buffer is discarded.
    if (!ok) throw EncryptionError::decryptionFailed();
    return sealed;
}

std::optional<QByteArray> BlobCipher::tryOpen(const QByteArray& sealed, const DataKey& key) {
    // Anything shorter than a nonce plus a tag cannot be a sealed value.
    if (sealed.size() < overhead) return std::nullopt;
    const qsizetype n = sealed.size() - overhead;
    const auto* nonce = reinterpret_cast<const unsigned char*>(sealed.constData());
    const unsigned char* body = nonce + nonceSize;
    // n may be 0: a sealed empty value opens to an empty array once its tag checks.
    QByteArray plaintext(n, Qt::Uninitialized);
    auto* out = reinterpret_cast<unsigned char*>(plaintext.data());
    EVP_CIPHER_CTX* ctx = threadContext();
    int finalLength = 0;
    const bool ok = ctx && aes256Gcm() &&
                    EVP_DecryptInit_ex2(ctx, aes256Gcm(), key.data(), nonce, nullptr) == 1 &&
                    updateInSlices(EVP_DecryptUpdate, ctx, out, body, n) &&
                    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, tagSize,
                                        const_cast<unsigned char*>(body + n)) == 1 &&
                    EVP_DecryptFinal_ex(ctx, out + n, &finalLength) == 1;
    if (!ok) {
        // Nothing of an unverified value is handed out or left behind.
        if (n > 0) OPENSSL_cleanse(out, size_t(n));
        return std::nullopt;
    }
    return plaintext;
}

QByteArray BlobCipher::open(const QByteArray& sealed, const DataKey& key) {
    std::optional<QByteArray> plaintext = tryOpen(sealed, key);
    if (!plaintext) throw EncryptionError::decryptionFailed();
    return std::move(*plaintext);
}

std::optional<QByteArray> BlobCipher::encrypt(const std::optional<QByteArray>& plaintext) {
    return encrypt(plaintext, EncryptionKeyStore::shared());
}

std::optional<QByteArray> BlobCipher::decrypt(const std::optional<QByteArray>& sealed) {
    return decrypt(sealed, EncryptionKeyStore::shared());
}

std::optional<QByteArray> BlobCipher::encrypt(const std::optional<QByteArray>& plaintext,
                                              EncryptionKeyStore& keys) {
    // Nothing to seal: the key is not even loaded.
    if (!plaintext) return std::nullopt;
    // loadOrCreate runs only on this path, so a key is made only when something is sealed.
    return seal(*plaintext, keys.loadOrCreate());
}

std::optional<QByteArray> BlobCipher::decrypt(const std::optional<QByteArray>& sealed,
                                              EncryptionKeyStore& keys) {
    if (!sealed) return std::nullopt;
    // A present value that fails to open throws, unlike an absent one, which returns nothing.
    return open(*sealed, keys.loadOrCreate());
}

}  // namespace corvantile
