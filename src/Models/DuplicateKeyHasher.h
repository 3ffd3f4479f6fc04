#pragma once

#include <QString>

#include <array>
#include <cstddef>
#include <memory>

namespace corvantile {

// The keyed digest that stands for a text in its duplicate key, so that the
// readable "duplicate_key" column never holds clipboard text: lowercase hex
// HMAC-SHA256 of the text's UTF-8 bytes under a subkey of the data key,
// HMAC-SHA256(data key, "corvantile.duplicate-key.v1"). The label keeps the
// subkey apart from every other use of the data key.
//
// Whoever holds the data key makes the hasher (DataKey::duplicateKeyHasher(),
// EncryptionKeyStore::duplicateKeyHasher()) and hands it down; a record never
// looks a key up itself. A hasher made without key material stands for "the
// key could not be had". Copies are cheap and wipe their subkey; a hasher may
// be used from any thread.
class DuplicateKeyHasher {
public:
    // Without key material: hasKey() is false.
    DuplicateKeyHasher() = default;
    // Derives the subkey from `keyMaterial` (the data key's bytes).
    DuplicateKeyHasher(const unsigned char* keyMaterial, std::size_t length);
    DuplicateKeyHasher(const DuplicateKeyHasher&) = default;
    DuplicateKeyHasher& operator=(const DuplicateKeyHasher&) = default;
    ~DuplicateKeyHasher();

    bool hasKey() const { return m_hasKey; }

    // 64 lowercase hexadecimal digits; only meaningful when hasKey().
    QString hexDigest(const QString& text) const;

private:
    struct Keyed;

    static constexpr std::size_t subkeySize = 32;
    std::array<unsigned char, subkeySize> m_subkey{};
    bool m_hasKey = false;
    // The HMAC already keyed with the subkey, shared by the copies: each
    // digest starts from a copy of it instead of looking the algorithm up
    // and keying it again, which cost more than hashing a short text.
    std::shared_ptr<const Keyed> m_keyed;
};

}  // namespace corvantile
