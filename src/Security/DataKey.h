#pragma once

#include "Models/DuplicateKeyHasher.h"

#include <QByteArray>
#include <QtGlobal>

#include <array>
#include <cstddef>

namespace corvantile {

// The device's 256-bit data key. Copies are cheap (32 bytes); each copy wipes
// its bytes when it goes away.
class DataKey {
public:
    static constexpr std::size_t size = 32;

    // Exactly 32 bytes; anything else throws EncryptionError::corruptKeyFile.
    static DataKey fromBytes(const QByteArray& bytes);
    // 32 bytes from the system's cryptographic random generator.
    static DataKey random();

    DataKey(const DataKey&) = default;
    DataKey& operator=(const DataKey&) = default;
    ~DataKey();

    const unsigned char* data() const { return m_bytes.data(); }
    QByteArray toByteArray() const;
    // 64 lowercase hexadecimal digits in byte order (the recovery code).
    QString toHex() const;
    // The hasher of duplicate keys under this key.
    DuplicateKeyHasher duplicateKeyHasher() const { return {m_bytes.data(), size}; }
    // What a history keeps to know the key it is sealed with: the first four
    // bytes of HMAC-SHA256(key, "corvantile.data-key-check.v1") as a signed
    // big-endian number, never 0 (0 stands for "none kept"). Another key
    // gives the same number once in four billion; the number tells nothing
    // about the key.
    qint32 checkValue() const;

    bool operator==(const DataKey& other) const;

private:
    DataKey() = default;
    std::array<unsigned char, size> m_bytes{};
};

}  // namespace corvantile
