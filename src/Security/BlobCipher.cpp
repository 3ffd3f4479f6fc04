#include "Security/BlobCipher.h"

#include "Security/EncryptionError.h"
#include "Security/EncryptionKeyStore.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <pthread.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <cstring>
#include <mutex>

namespace corvantile {

namespace {

// The cipher, fetched once for the process.
const EVP_CIPHER* aes256Gcm() {
    static EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
    return cipher;
}

// One context per thread, reinitialised for every value.
EVP_CIPHER_CTX* threadContext() {
    struct Holder {
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        ~Holder() { EVP_CIPHER_CTX_free(ctx); }
    };
    thread_local Holder holder;
    return holder.ctx;
}

// Nonces are drawn from OpenSSL's generator (seeded by the system's) in
// batches: one RAND_bytes call, with its locking and its check for a fork,
// per 256 nonces instead of one per value. Every thread hands out the bytes of
// its own batch once each, in order, so no two values share a nonce. A child
// made by fork() holds a copy of its parent's batch, which the parent goes on
// using: the child throws its copy away (the fork count below) and draws anew.
std::atomic<unsigned> g_forks{0};

void countFork() {
    g_forks.fetch_add(1, std::memory_order_relaxed);
}

bool nextNonce(unsigned char* nonce) {
    static std::once_flag registered;
    // Before any batch exists, so no fork can copy one unnoticed.
    std::call_once(registered, [] { pthread_atfork(nullptr, nullptr, &countFork); });
    struct Batch {
        std::array<unsigned char, std::size_t(BlobCipher::nonceSize) * 256> bytes{};
        std::size_t next = bytes.size();  // nothing drawn yet
        unsigned forks = 0;
    };
    thread_local Batch batch;
    const unsigned forks = g_forks.load(std::memory_order_relaxed);
    if (batch.next == batch.bytes.size() || batch.forks != forks) {
        batch.next = batch.bytes.size();
        if (RAND_bytes(batch.bytes.data(), int(batch.bytes.size())) != 1) return false;
        batch.next = 0;
        batch.forks = forks;
    }
    std::memcpy(nonce, batch.bytes.data() + batch.next, std::size_t(BlobCipher::nonceSize));
    batch.next += std::size_t(BlobCipher::nonceSize);
    return true;
}

// EVP counts lengths in int: larger values go through in slices.
template <typename Update>
bool updateInSlices(Update update, EVP_CIPHER_CTX* ctx, unsigned char* out, const unsigned char* in,
                    qsizetype n) {
    constexpr qsizetype slice = qsizetype(1) << 30;
    for (qsizetype done = 0; done < n;) {
        const int length = int(std::min(slice, n - done));
        int written = 0;
        if (update(ctx, out + done, &written, in + done, length) != 1 || written != length)
            return false;
        done += length;
    }
    return true;
}

}  // namespace

QByteArray BlobCipher::seal(const QByteArray& plaintext, const DataKey& key) {
    const qsizetype n = plaintext.size();
    QByteArray sealed(n + overhead, Qt::Uninitialized);
    auto* nonce = reinterpret_cast<unsigned char*>(sealed.data());
    unsigned char* body = nonce + nonceSize;
    unsigned char* tag = body + n;
    EVP_CIPHER_CTX* ctx = threadContext();
    int finalLength = 0;
    // A fresh random nonce for every value: the same bytes never seal alike.
    const bool ok =
        ctx && aes256Gcm() && nextNonce(nonce) &&
        EVP_EncryptInit_ex2(ctx, aes256Gcm(), key.data(), nonce, nullptr) == 1 &&
        updateInSlices(EVP_EncryptUpdate, ctx, body,
                       reinterpret_cast<const unsigned char*>(plaintext.constData()), n) &&
        EVP_EncryptFinal_ex(ctx, body + n, &finalLength) == 1 && finalLength == 0 &&
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, tagSize, tag) == 1;
    if (!ok) throw EncryptionError::decryptionFailed();
    return sealed;
}

std::optional<QByteArray> BlobCipher::tryOpen(const QByteArray& sealed, const DataKey& key) {
    if (sealed.size() < overhead) return std::nullopt;
    const qsizetype n = sealed.size() - overhead;
    const auto* nonce = reinterpret_cast<const unsigned char*>(sealed.constData());
    const unsigned char* body = nonce + nonceSize;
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
    return seal(*plaintext, keys.loadOrCreate());
}

std::optional<QByteArray> BlobCipher::decrypt(const std::optional<QByteArray>& sealed,
                                              EncryptionKeyStore& keys) {
    if (!sealed) return std::nullopt;
    return open(*sealed, keys.loadOrCreate());
}

}  // namespace corvantile
