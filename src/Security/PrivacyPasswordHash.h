#pragma once

#include <QByteArray>
#include <QString>

#include <exception>
#include <optional>

namespace corvantile {

// Why a privacy-password hash could not be made.
class PrivacyPasswordHashError : public std::exception {
public:
    enum Kind {
        randomFailed,      // the system random generator failed
        derivationFailed,  // the key derivation reported an error
    };

    explicit PrivacyPasswordHashError(Kind kind) : m_kind(kind) {}
    Kind kind() const { return m_kind; }
    const char* what() const noexcept override;

private:
    Kind m_kind;
};

// The privacy password's stored form: PBKDF2-HMAC-SHA256 with a random salt,
// kept as one text value in the user's settings:
//
//   "pbkdf2-sha256$v1$" + iterations (decimal) + "$" + Base64(salt) + "$" + Base64(key)
//
// With 600000 iterations, a 16-byte salt and a 32-byte key that is 93
// characters.
struct PrivacyPasswordHash {
    static constexpr qint64 defaultIterations = 600000;
    // A stored count above this is refused as corrupt or hostile: one
    // verification would otherwise freeze the panel for minutes.
    static constexpr qint64 maximumIterations = 10'000'000;
    static constexpr int saltLength = 16;
    static constexpr int keyLength = 32;

    qint64 iterations = 0;
    QByteArray salt;
    QByteArray hash;  // the derived key

    // A new hash of `password` with a fresh salt and the default count.
    // Throws PrivacyPasswordHashError.
    static PrivacyPasswordHash make(const QString& password);

    // Parses a hash string; nothing when the text is not one (wrong field
    // count, tag or version, a count below the default or above the maximum,
    // a salt under 16 bytes, a key of other than 32 bytes, or Base64 that is
    // not strict).
    static std::optional<PrivacyPasswordHash> fromSerialized(const QString& serialized);

    // The hash string, as above.
    QString serialized() const;

    // The 32-byte PBKDF2-HMAC-SHA256 key of the UTF-8 password (no trimming,
    // no normalisation). Throws PrivacyPasswordHashError::derivationFailed
    // for a count outside 1 … 2^31 - 1 or when the derivation fails.
    static QByteArray derive(const QString& password, const QByteArray& salt, qint64 iterations);

    // True exactly when both hold the same bytes. Visits every position up to
    // the longer length and never stops early, so its time depends only on
    // the lengths, not on where the inputs differ.
    static bool constantTimeEquals(const QByteArray& a, const QByteArray& b);
};

}  // namespace corvantile
