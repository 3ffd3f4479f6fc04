#include "Security/DataKey.h"

#include "Security/EncryptionError.h"

#include <QString>

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <cstring>
#include <stdexcept>

namespace corvantile {

DataKey DataKey::fromBytes(const QByteArray& bytes) {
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

bool DataKey::operator==(const DataKey& other) const {
    return CRYPTO_memcmp(data(), other.data(), size) == 0;
}

}  // namespace corvantile
