/*
 * Keeps a privacy password as a PBKDF2-HMAC-SHA256 key with its salt and count, and turns that
 * record into one "$"-separated text and back. make draws a fresh salt and derives at the default
 * count. serialized writes the five fields, and fromSerialized refuses any text outside that
 * format before a derivation could run on it. derive and constantTimeEquals work on raw bytes, and
 * neither keeps state between calls.
 */
#include "Security/PrivacyPasswordHash.h"

#include <QScopeGuard>
#include <QStringList>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <limits>

namespace corvantile {

namespace {

// The first two fields must match these texts exactly: serialized writes them and fromSerialized
// compares against them.
const QString kAlgorithmTag = QStringLiteral("pbkdf2-sha256");
const QString kFormatVersion = QStringLiteral("v1");

// A decimal integer with an optional sign, as the stored count is read.
// Nothing when the text is no such number or the number leaves the range
// that could ever be accepted (so a long digit string cannot overflow).
std::optional<qint64> parseIterationCount(const QString& text) {
    qsizetype i = 0;
    bool negative = false;
    // Only one leading sign is consumed. A lone "+" or "-" leaves nothing to read and is refused
    // on the next line. A negative count parses here, and the caller's lower bound refuses it.
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
    if (i == text.size()) return std::nullopt;
    qint64 value = 0;
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9') return std::nullopt;
        value = value * 10 + (c - u'0');
        // This is checked after every digit, so value stays below 10 × maximumIterations + 10 and
        // never nears the qint64 limit. For example, "99999999999999999999" stops at its eighth
        // digit.
        if (value > PrivacyPasswordHash::maximumIterations) return std::nullopt;
    }
    return negative ? -value : value;
}

// Strict Base64: standard alphabet, "=" padding to a multiple of four, no
// blanks or line breaks, nothing ignored.
std::optional<QByteArray> decodeStrictBase64(const QString& text) {
    // Padding makes every strict encoding a multiple of four long: a 16-byte salt takes 24
    // characters and a 32-byte key takes 44.
    if (text.isEmpty() || text.size() % 4 != 0) return std::nullopt;
    for (const QChar c : text)
        if (c.unicode() > 0x7F) return std::nullopt;
    const auto result = QByteArray::fromBase64Encoding(
        text.toLatin1(), QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    if (result.decodingStatus != QByteArray::Base64DecodingStatus::Ok) return std::nullopt;
    return result.decoded;
}

}  // namespace

const char* PrivacyPasswordHashError::what() const noexcept {
    switch (m_kind) {
        case randomFailed:
            return "PrivacyPasswordHashError.randomFailed";
        case derivationFailed:
            return "PrivacyPasswordHashError.derivationFailed";
    }
    // Reached only for a kind value outside the enum.
    return "PrivacyPasswordHashError";
}

PrivacyPasswordHash PrivacyPasswordHash::make(const QString& password) {
    QByteArray salt(saltLength, Qt::Uninitialized);
    // On failure the salt is thrown away with its uninitialised bytes, so it is never used.
    if (RAND_bytes(reinterpret_cast<unsigned char*>(salt.data()), saltLength) != 1)
        throw PrivacyPasswordHashError(PrivacyPasswordHashError::randomFailed);
    QByteArray key = derive(password, salt, defaultIterations);
    return PrivacyPasswordHash{defaultIterations, std::move(salt), std::move(key)};
}

std::optional<PrivacyPasswordHash> PrivacyPasswordHash::fromSerialized(const QString& serialized) {
    // Empty fields are kept, so "a$$b" cannot shift the later fields into place. A "$" inside a
    // field makes six fields and is refused.
    const QStringList fields = serialized.split(u'$', Qt::KeepEmptyParts);
    if (fields.size() != 5) return std::nullopt;
    if (fields[0] != kAlgorithmTag || fields[1] != kFormatVersion) return std::nullopt;
    const std::optional<qint64> iterations = parseIterationCount(fields[2]);
    // The default count is the floor, so a stored text cannot ask for a cheaper derivation than
    // make produces.
    if (!iterations || *iterations < defaultIterations) return std::nullopt;
    std::optional<QByteArray> salt = decodeStrictBase64(fields[3]);
    // Longer salts are accepted; only shorter ones are refused.
    if (!salt || salt->size() < saltLength) return std::nullopt;
    std::optional<QByteArray> key = decodeStrictBase64(fields[4]);
    if (!key || key->size() != keyLength) return std::nullopt;
    return PrivacyPasswordHash{*iterations, std::move(*salt), std::move(*key)};
}

QString PrivacyPasswordHash::serialized() const {
    // toBase64 writes the standard padded alphabet, so this text passes decodeStrictBase64 and
    // round-trips through fromSerialized.
    return kAlgorithmTag + u'$' + kFormatVersion + u'$' + QString::number(iterations) + u'$' +
           QString::fromLatin1(salt.toBase64()) + u'$' + QString::fromLatin1(hash.toBase64());
}

QByteArray PrivacyPasswordHash::derive(const QString& password, const QByteArray& salt,
                                       qint64 iterations) {
    constexpr qint64 maxInt = std::numeric_limits<int>::max();
    QByteArray passwordBytes = password.toUtf8();
    // The UTF-8 copy is ours alone: clear it on every way out, a throw included.
    const auto clearBytes = qScopeGuard(
        [&passwordBytes] { OPENSSL_cleanse(passwordBytes.data(), size_t(passwordBytes.size())); });
    // PKCS5_PBKDF2_HMAC takes int lengths and an int count. Checking them first keeps the
    // static_casts below lossless. maximumIterations is enforced by fromSerialized, not here.
    if (iterations < 1 || iterations > maxInt || passwordBytes.size() > maxInt ||
        salt.size() > maxInt)
        throw PrivacyPasswordHashError(PrivacyPasswordHashError::derivationFailed);
    QByteArray key(keyLength, Qt::Uninitialized);
    const int ok =
        PKCS5_PBKDF2_HMAC(passwordBytes.constData(), static_cast<int>(passwordBytes.size()),
                          reinterpret_cast<const unsigned char*>(salt.constData()),
                          static_cast<int>(salt.size()), static_cast<int>(iterations), EVP_sha256(),
                          keyLength, reinterpret_cast<unsigned char*>(key.data()));
    // OpenSSL reports success as 1.
    if (ok != 1) throw PrivacyPasswordHashError(PrivacyPasswordHashError::derivationFailed);
    return key;
}

bool PrivacyPasswordHash::constantTimeEquals(const QByteArray& a, const QByteArray& b) {
    const qsizetype n = std::max(a.size(), b.size());
    // A length mismatch starts diff at 1, so zero-padding the shorter input cannot make "ab" equal
    // "ab\0".
    unsigned diff = a.size() == b.size() ? 0u : 1u;
    for (qsizetype i = 0; i < n; ++i) {
        const unsigned x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0u;
        const unsigned y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0u;
        diff |= x ^ y;
    }
    return diff == 0;
}

}  // namespace corvantile
