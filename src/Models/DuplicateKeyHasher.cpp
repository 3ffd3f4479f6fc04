#include "Models/DuplicateKeyHasher.h"

#include <QByteArray>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace corvantile {

namespace {

constexpr char kDuplicateKeyLabel[] = "corvantile.duplicate-key.v1";

}  // namespace

DuplicateKeyHasher::DuplicateKeyHasher(const unsigned char* keyMaterial, std::size_t length) {
    unsigned int written = 0;
    m_hasKey = HMAC(EVP_sha256(), keyMaterial, int(length),
                    reinterpret_cast<const unsigned char*>(kDuplicateKeyLabel),
                    sizeof(kDuplicateKeyLabel) - 1, m_subkey.data(), &written) != nullptr &&
               written == subkeySize;
}

DuplicateKeyHasher::~DuplicateKeyHasher() {
    OPENSSL_cleanse(m_subkey.data(), subkeySize);
}

QString DuplicateKeyHasher::hexDigest(const QString& text) const {
    const QByteArray utf8 = text.toUtf8();
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha256(), m_subkey.data(), int(subkeySize),
         reinterpret_cast<const unsigned char*>(utf8.constData()), size_t(utf8.size()), mac,
         &length);
    return QString::fromLatin1(
        QByteArray::fromRawData(reinterpret_cast<const char*>(mac), int(length)).toHex());
}

}  // namespace corvantile
