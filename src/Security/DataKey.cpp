/*
 * Makes data keys from 32 stored bytes or from OpenSSL's random generator, wipes each copy's bytes
 * when it goes away, and derives from the key its hex form, a keyed check number and a comparison
 * that does not stop at the first difference.
 */
#include "Security/DataKey.h"

#include "Security/EncryptionError.h"

#include <QString>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <cstring>
#include <stdexcept>

namespace corvantile {

DataKey DataKey::fromBytes(const QByteArray& bytes) {
    // Checked before the copy, so exactly 32 bytes are ever read: 31 or 33 bytes throw.
    if (bytes.size() != qsizetype(size)) throw EncryptionError::corruptKeyFile();
    DataKey key;
    std::memcpy(key.m_bytes.data(), bytes.constData(), size);
    return key;
}

DataKey DataKey::random() {
    DataKey key;
    if (RAND_bytes(key.m_bytes.data(), int(size)) != 1)
        throw std::runtime_error("no random bytes for a new key");
    return key;
}

DataKey::~DataKey() {
    OPENSSL_cleanse(m_bytes.data(), size);
}

QByteArray DataKey::toByteArray() const {
    return QByteArray(reinterpret_cast<const char*>(m_bytes.data()), size);
}

QString DataKey::toHex() const {
    return QString::fromLatin1(toByteArray().toHex());
}

qint32 DataKey::checkValue() const {
    static constexpr char label[] = "corvantile.data-key-check.v1";
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!HMAC(EVP_sha256(), m_bytes.data(), int(size),
              reinterpret_cast<const unsigned char*>(label), sizeof(label) - 1, digest, &length) ||
        length < 4)
        throw std::runtime_error("no digest for the data key check");
    // Big-endian: digest bytes 80 00 00 01 give 0x80000001, negative as qint32.
    const quint32 value = (quint32(digest[0]) << 24) | (quint32(digest[1]) << 16) |
                          (quint32(digest[2]) << 8) | quint32(digest[3]);
    OPENSSL_cleanse(digest, sizeof(digest));
    // A digest starting 00 00 00 00 would give 0, which means "none kept", so it becomes 1.
    return qint32(value == 0 ? 1 : value);
}

bool DataKey::operator==(const DataKey& other) const {
    // CRYPTO_memcmp reads all 32 bytes whichever byte differs first.
    return CRYPTO_memcmp(data(), other.data(), size) == 0;
}

}  // namespace corvantile
