/*
 * Tests PrivacyPasswordHash. derive is checked against fixed PBKDF2-HMAC-SHA256 vectors, must hash
 * the UTF-8 bytes untouched, and must refuse counts it cannot take. make must draw a fresh salt
 * each call, and serialized must give a fixed five-field "$"-separated string that fromSerialized
 * reads back. Table-driven tests pin which serialized strings the parser accepts and rejects, and
 * constantTimeEquals is checked on whole byte strings in both argument orders. The tests share no
 * state beyond two constant base64 strings.
 */
#include "Security/PrivacyPasswordHash.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

using namespace corvantile;

namespace {

// PBKDF2-HMAC-SHA256 vectors of RFC 7914, section 11 (the first 32 bytes of
// their 64-byte outputs: the first output block does not depend on dkLen).
TEST(PrivacyPasswordHash, DeriveMatchesPublishedPbkdf2HmacSha256Vectors) {
    // keyHex is the expected key as lowercase hex, compared against key.toHex().
    struct Vector {
        const char* password;
        const char* salt;
        qint64 iterations;
        const char* keyHex;
    };
    const Vector vectors[] = {
        {"passwd", "salt", 1, "55a1fa4ae808556f7f2768adb58865222bdc39ffaea92a38ec66276b6d81d7a5"},
        {"Password", "NaCl", 80000,
         "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56"},
    };
    for (const Vector& v : vectors) {
        SCOPED_TRACE(v.password);
        const QByteArray key =
            PrivacyPasswordHash::derive(QString::fromUtf8(v.password), v.salt, v.iterations);
        // Every vector must give exactly keyLength bytes, whatever its iteration count.
        EXPECT_EQ(key.size(), PrivacyPasswordHash::keyLength);
        EXPECT_EQ(key.toHex(), QByteArray(v.keyHex));
    }
}

TEST(PrivacyPasswordHash, DeriveUsesTheUtf8BytesUntouched) {
    const QByteArray salt("0123456789abcdef");
    // The same text, passed once as a literal and once as explicit UTF-8 escape bytes, must give
    // the same key.
    const QByteArray plain = PrivacyPasswordHash::derive("密码", salt, 1);
    EXPECT_EQ(plain,
              PrivacyPasswordHash::derive(QString::fromUtf8("\xE5\xAF\x86\xE7\xA0\x81"), salt, 1));
    // A leading space changes the key, so derive does no trimming.
    EXPECT_NE(plain, PrivacyPasswordHash::derive(" 密码", salt, 1)) << "no trimming";
}

TEST(PrivacyPasswordHash, DeriveRefusesCountsTheDerivationCannotTake) {
    // Zero and negative counts are refused, and so are 2^31 and 2^32, the first values past a
    // signed and an unsigned 32-bit count.
    for (const qint64 iterations : {qint64(0), qint64(-1), qint64(1) << 31, qint64(1) << 32}) {
        SCOPED_TRACE(iterations);
        try {
            PrivacyPasswordHash::derive("pw", "salt", iterations);
            // ADD_FAILURE rather than FAIL lets the loop go on to the remaining counts.
            ADD_FAILURE() << "expected derivationFailed";
        } catch (const PrivacyPasswordHashError& error) {
            EXPECT_EQ(error.kind(), PrivacyPasswordHashError::derivationFailed);
        }
    }
}

TEST(PrivacyPasswordHash, MakeWritesTheHashStringWithAFreshSaltEachTime) {
    const PrivacyPasswordHash first = PrivacyPasswordHash::make("1234");
    const PrivacyPasswordHash second = PrivacyPasswordHash::make("1234");

    EXPECT_EQ(first.iterations, 600000);
    EXPECT_EQ(first.salt.size(), 16);
    EXPECT_EQ(first.hash.size(), 32);
    // The same password gives a different salt each call, and so a different hash.
    EXPECT_NE(first.salt, second.salt);
    EXPECT_NE(first.hash, second.hash);

    const QString text = first.serialized();
    // Worked length: "pbkdf2-sha256" (13) + "v1" (2) + "600000" (6) + 24 base64 characters for 16
    // salt bytes + 44 for 32 key bytes + four "$" separators = 93.
    EXPECT_EQ(text.size(), 93);
    const QRegularExpression form(
        QStringLiteral("^pbkdf2-sha256\\$v1\\$600000\\$[A-Za-z0-9+/]{22}==\\$[A-Za-z0-9+/]{43}=$"));
    EXPECT_TRUE(form.match(text).hasMatch()) << text.toStdString();

    const auto parsed = PrivacyPasswordHash::fromSerialized(text);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->iterations, first.iterations);
    EXPECT_EQ(parsed->salt, first.salt);
    EXPECT_EQ(parsed->hash, first.hash);
}

// Builds the five-field form with the fixed tag and version, leaving count, salt and key free for
// the cases below.
QString hashString(const QString& count, const QString& salt, const QString& key) {
    return "pbkdf2-sha256$v1$" + count + "$" + salt + "$" + key;
}

// Base64 of 16 and 32 filler bytes, the smallest valid salt and the required key size.
const QString salt16 = QString::fromLatin1(QByteArray(16, 's').toBase64());
const QString key32 = QString::fromLatin1(QByteArray(32, 'k').toBase64());

TEST(PrivacyPasswordHash, ParseAcceptsWhatItWritesAndWhatItMayReadBack) {
    struct Case {
        const char* name;
        QString text;
        qint64 iterations;
        int saltSize;
    };
    // Accepted counts run from 600,000 up to 10,000,000 inclusive, and salts may be longer than 16
    // bytes, here 24.
    const Case cases[] = {
        {"as written", hashString("600000", salt16, key32), 600000, 16},
        {"higher count", hashString("600001", salt16, key32), 600001, 16},
        {"highest count", hashString("10000000", salt16, key32), 10'000'000, 16},
        {"longer salt",
         hashString("600000", QString::fromLatin1(QByteArray(24, 's').toBase64()), key32), 600000,
         24},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto parsed = PrivacyPasswordHash::fromSerialized(c.text);
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed->iterations, c.iterations);
        EXPECT_EQ(parsed->salt.size(), c.saltSize);
        EXPECT_EQ(parsed->hash, QByteArray(32, 'k'));
    }
}

TEST(PrivacyPasswordHash, ParseRejectsEverythingElse) {
    // Each value sits one byte off a limit: a salt one short, and keys one short and one long.
    const QString salt15 = QString::fromLatin1(QByteArray(15, 's').toBase64());
    const QString key31 = QString::fromLatin1(QByteArray(31, 'k').toBase64());
    const QString key33 = QString::fromLatin1(QByteArray(33, 'k').toBase64());
    // Chopping the two "=" leaves 22 characters that still encode 16 bytes, so only the missing
    // padding makes it invalid.
    QString unpaddedSalt = salt16;
    unpaddedSalt.chop(2);
    const struct {
        const char* name;
        QString text;
    } cases[] = {
        {"empty", ""},
        {"plain password", "hunter2"},
        {"four fields", "pbkdf2-sha256$v1$600000$" + salt16},
        {"six fields", hashString("600000", salt16, key32) + "$"},
        {"empty trailing field", hashString("600000", salt16, "")},
        {"other tag", "pbkdf2-sha1$v1$600000$" + salt16 + "$" + key32},
        {"other version", "pbkdf2-sha256$v2$600000$" + salt16 + "$" + key32},
        {"empty count", hashString("", salt16, key32)},
        {"count below minimum", hashString("599999", salt16, key32)},
        {"negative count", hashString("-600000", salt16, key32)},
        {"count not decimal", hashString("0x927C0", salt16, key32)},
        {"count with blank", hashString(" 600000", salt16, key32)},
        {"count above maximum", hashString("10000001", salt16, key32)},
        {"count beyond 32 bits", hashString("4294967296", salt16, key32)},
        {"count beyond 64 bits", hashString("99999999999999999999999", salt16, key32)},
        {"salt under 16 bytes", hashString("600000", salt15, key32)},
        {"salt without padding", hashString("600000", unpaddedSalt, key32)},
        {"salt with line break",
         hashString("600000", salt16.left(12) + "\n" + salt16.mid(12), key32)},
        {"salt outside alphabet", hashString("600000", QString(salt16).replace(0, 1, "-"), key32)},
        {"key of 31 bytes", hashString("600000", salt16, key31)},
        {"key of 33 bytes", hashString("600000", salt16, key33)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // fromSerialized must return an empty optional for every case, including counts that would
        // overflow 32 or 64 bits.
        EXPECT_FALSE(PrivacyPasswordHash::fromSerialized(c.text));
    }
}

// The embedded-zero case has size 3 against 2, so the comparison must count sizes rather than stop
// at a zero byte; each pair is checked in both orders.
TEST(PrivacyPasswordHash, ConstantTimeEqualsComparesWholeByteStrings) {
    const struct {
        QByteArray a, b;
        bool equal;
    } cases[] = {
        {"", "", true},
        {"abc", "abc", true},
        {"abc", "abd", false},
        {"abc", "abcd", false},                            // prefix
        {QByteArray("ab"), QByteArray("ab\0", 3), false},  // extra zero byte
        {"", QByteArray(1, '\0'), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PrivacyPasswordHash::constantTimeEquals(c.a, c.b), c.equal)
            << c.a.toHex().data() << " " << c.b.toHex().data();
        EXPECT_EQ(PrivacyPasswordHash::constantTimeEquals(c.b, c.a), c.equal);
    }
}

}  // namespace
