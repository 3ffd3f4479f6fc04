/*
 * Builds the duplicate-key hasher. The constructor derives a 32-byte subkey from the data key with
 * a one-shot HMAC, then prepares an HMAC context keyed with that subkey, which copies of the
 * hasher share. hexDigest duplicates that context for each call. When the context is missing or a
 * step fails, it uses a one-shot HMAC with the stored subkey, which gives the same digest. The
 * destructor wipes the subkey.
 */
#include "Models/DuplicateKeyHasher.h"

#include <QByteArray>

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/params.h>

namespace corvantile {

namespace {

constexpr char kDuplicateKeyLabel[] = "corvantile.duplicate-key.v1";

// Looked up once for the process; never freed.
EVP_MAC* hmacAlgorithm() {
    static EVP_MAC* const mac = EVP_MAC_fetch(nullptr, OSSL_MAC_NAME_HMAC, nullptr);
    return mac;
}

}  // namespace

struct DuplicateKeyHasher::Keyed {
    EVP_MAC_CTX* context = nullptr;
    ~Keyed() { EVP_MAC_CTX_free(context); }  // wipes the key it holds
};

DuplicateKeyHasher::DuplicateKeyHasher(const unsigned char* keyMaterial, std::size_t length) {
    unsigned int written = 0;
    // hasKey is true only when the HMAC succeeded and wrote exactly 32 bytes.
    m_hasKey = HMAC(EVP_sha256(), keyMaterial, int(length),
                    reinterpret_cast<const unsigned char*>(kDuplicateKeyLabel),
                    sizeof(kDuplicateKeyLabel) - 1, m_subkey.data(), &written) != nullptr &&
               written == subkeySize;
    // With no HMAC algorithm, hasKey stays true but no context is prepared, so each digest takes
    // the one-shot path.
    if (!m_hasKey || !hmacAlgorithm()) return;
    auto keyed = std::make_shared<Keyed>();
    keyed->context = EVP_MAC_CTX_new(hmacAlgorithm());
    char digest[] = OSSL_DIGEST_NAME_SHA2_256;
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                                 OSSL_PARAM_END};
    // Without it every digest is computed in one call, as the same HMAC.
    if (keyed->context && EVP_MAC_init(keyed->context, m_subkey.data(), subkeySize, params) == 1)
        m_keyed = std::move(keyed);
}

DuplicateKeyHasher::~DuplicateKeyHasher() {
    OPENSSL_cleanse(m_subkey.data(), subkeySize);
}

QString DuplicateKeyHasher::hexDigest(const QString& text) const {
    const QByteArray utf8 = text.toUtf8();
    const auto* bytes = reinterpret_cast<const unsigned char*>(utf8.constData());
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // Copying the keyed context only reads it, so copies of the hasher on
    // several threads may share it.
    EVP_MAC_CTX* context = m_keyed ? EVP_MAC_CTX_dup(m_keyed->context) : nullptr;
    std::size_t written = 0;
    // A failure in either step falls back to the one-shot HMAC, so a digest is still produced.
    if (context && EVP_MAC_update(context, bytes, size_t(utf8.size())) == 1 &&
        EVP_MAC_final(context, mac, &written, sizeof(mac)) == 1) {
        length = unsigned(written);
    } else {
        HMAC(EVP_sha256(), m_subkey.data(), int(subkeySize), bytes, size_t(utf8.size()), mac,
             &length);
    }
    EVP_MAC_CTX_free(context);
    // toHex gives lowercase digits: the 32-byte MAC becomes 64 of them.
    return QString::fromLatin1(
        QByteArray::fromRawData(reinterpret_cast<const char*>(mac), int(length)).toHex());
}

}  // namespace corvantile
