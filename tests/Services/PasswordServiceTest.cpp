/*
 * Tests PasswordService against a FailingPersistence stub: whether a password is set for the
 * current user, checks with and without unlocking, the isUnlockedChanged signal, upgrading a
 * stored plain password to a serialized PrivacyPasswordHash, per-user state and the check on a
 * worker. Each test stores the suite's one hash of "1234", or a plain text, under the
 * privacy_password_hash setting for a user id. It then sets failReads or failWrites to drive the
 * error paths. Stored values are read back through the base StubPersistence, so the failure flags
 * never get in the way of the assertions themselves.
 */
#include "Services/PasswordService.h"

#include "Security/PrivacyPasswordHash.h"
#include "support/AwaitTask.h"
#include "support/StubPersistence.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <stdexcept>

using namespace corvantile;

namespace {

// The setting the service looks up for the current user; tests write hash strings, plain values
// and empty values under it directly to set up each case.
const QString kPasswordHashKey = QStringLiteral("privacy_password_hash");

// Settings whose reads or writes can be made to fail.
class FailingPersistence : public test::StubPersistence {
public:
    bool failReads = false;
    bool failWrites = false;
    std::optional<QString> getSetting(const QString& key, const QString& userId) override {
        // Throwing rather than returning nothing lets a test check that a read error counts as no
        // password instead of escaping from the service.
        if (failReads) throw std::runtime_error("read failed");
        return StubPersistence::getSetting(key, userId);
    }
    void setSetting(const QString& key, const std::optional<QString>& value,
                    const QString& userId) override {
        // A throwing write lets a test check that a failed plain-to-hash upgrade does not undo a
        // match that was already decided.
        if (failWrites) throw std::runtime_error("write failed");
        StubPersistence::setSetting(key, value, userId);
    }
};

// Each verification of a real hash string costs one derivation of 600000
// iterations, so the suite makes its one hash once and shares it.
class PasswordServiceTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Kept behind a static pointer because gtest's suite hooks are static; each test copies
        // the string in storeHash, so the costly derivation runs once for the whole suite.
        hashOf1234 = new QString(PrivacyPasswordHash::make("1234").serialized());
    }
    static void TearDownTestSuite() {
        delete hashOf1234;
        hashOf1234 = nullptr;
    }
    void storeHash(const QString& userId = QStringLiteral("local")) {
        persistence.setSetting(kPasswordHashKey, *hashOf1234, userId);
    }
    std::optional<QString> stored(const QString& userId = QStringLiteral("local")) {
        // The base class is called by name so the test can still read the value while failReads
        // makes the overridden getter throw.
        return persistence.StubPersistence::getSetting(kPasswordHashKey, userId);
    }

    static QString* hashOf1234;
    FailingPersistence persistence;
    // Declared after persistence because members are built in declaration order, and the service
    // is handed the persistence object at construction.
    PasswordService service{persistence};
};

QString* PasswordServiceTest::hashOf1234 = nullptr;

TEST_F(PasswordServiceTest, StartsLockedForTheLocalUser) {
    EXPECT_FALSE(service.isUnlocked());
    EXPECT_EQ(service.userId(), "local");
}

TEST_F(PasswordServiceTest, NoValueOrAnEmptyValueMeansNoPassword) {
    EXPECT_FALSE(service.isPasswordSet());
    // With no value stored at all, even an empty typed text must not match.
    EXPECT_FALSE(service.verify("", true));
    EXPECT_FALSE(service.verify("anything", true));

    // A stored empty QString is a different state from no value; the service must treat both as no
    // password and must not write a hash in its place.
    persistence.setSetting(kPasswordHashKey, QString(), "local");
    EXPECT_FALSE(service.isPasswordSet());
    EXPECT_FALSE(service.verify("", true)) << "an empty value is no password, not an empty one";
    EXPECT_EQ(stored(), QString()) << "and it is not turned into one";
    EXPECT_FALSE(service.isUnlocked());
}

TEST_F(PasswordServiceTest, UnreadableSettingCountsAsNoPassword) {
    storeHash();
    persistence.failReads = true;
    EXPECT_FALSE(service.isPasswordSet());
    EXPECT_FALSE(service.verify("1234", true));
    EXPECT_FALSE(service.isUnlocked());
}

TEST_F(PasswordServiceTest, VerifyWithoutUnlockNeverChangesTheLockedState) {
    storeHash();
    EXPECT_TRUE(service.isPasswordSet());
    // The spy records every emission of isUnlockedChanged, so a count of zero shows that neither
    // call emitted, not even a change to the same state.
    QSignalSpy changes(&service, &PasswordService::isUnlockedChanged);

    // The right password with the unlock flag false still returns true, but the service stays
    // locked.
    EXPECT_TRUE(service.verify("1234", false));
    EXPECT_FALSE(service.isUnlocked());
    EXPECT_FALSE(service.verify("12345", true));
    EXPECT_FALSE(service.isUnlocked());
    EXPECT_EQ(changes.count(), 0);
}

TEST_F(PasswordServiceTest, VerifyWithUnlockUnlocksOnAMatchAndAMismatchKeepsIt) {
    storeHash();
    QSignalSpy changes(&service, &PasswordService::isUnlockedChanged);

    EXPECT_TRUE(service.verify("1234", true));
    EXPECT_TRUE(service.isUnlocked());
    // One emission for the change from locked to unlocked, and its only argument is true.
    ASSERT_EQ(changes.count(), 1);
    EXPECT_EQ(changes.at(0).at(0).toBool(), true);
    // Reading through the Qt property system shows that isUnlocked is also exposed as a property,
    // not only as a method.
    EXPECT_EQ(service.property("isUnlocked").toBool(), true);

    EXPECT_FALSE(service.verify("4321", true));
    EXPECT_TRUE(service.isUnlocked()) << "a mismatch leaves the state as it was";

    service.lock();
    EXPECT_FALSE(service.isUnlocked());
    // The count goes from one to two: the mismatch emitted nothing, and lock emitted the change
    // back to false.
    EXPECT_EQ(changes.count(), 2);
}

TEST_F(PasswordServiceTest, LegacyPlainPasswordIsUpgradedToAHashStringOnAMatch) {
    // This text does not parse as a hash string, so the service compares it with the typed text as
    // a legacy plain password.
    persistence.setSetting(kPasswordHashKey, "hunter2", "local");
    EXPECT_FALSE(service.verify("hunter", true));
    EXPECT_EQ(stored(), "hunter2") << "a mismatch leaves the plain value alone";

    EXPECT_TRUE(service.verify("hunter2", true));
    EXPECT_TRUE(service.isUnlocked());
    const QString upgraded = stored().value_or(QString());
    // The upgrade writes a complete serialized hash, checked here by its length and by parsing it
    // back with an iteration count of 600000.
    EXPECT_EQ(upgraded.size(), 93);
    const auto parsed = PrivacyPasswordHash::fromSerialized(upgraded);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->iterations, 600000);

    // The next verification takes the hash path: typing the stored text no
    // longer matches.
    EXPECT_FALSE(service.verify(upgraded, false));
}

TEST_F(PasswordServiceTest, FailedUpgradeWriteStillCountsTheMatch) {
    persistence.setSetting(kPasswordHashKey, "hunter2", "local");
    persistence.failWrites = true;
    // The match is settled before the upgrade write; the thrown write error must not turn it into
    // a failure or keep the service locked.
    EXPECT_TRUE(service.verify("hunter2", true));
    EXPECT_TRUE(service.isUnlocked());
    EXPECT_EQ(stored(), "hunter2")
        << "the plain value stays until the next successful verification";
}

TEST_F(PasswordServiceTest, TextThatIsNotAHashStringIsComparedAsAPlainPassword) {
    const QString salt = QString::fromLatin1(QByteArray(16, 's').toBase64());
    const QString key = QString::fromLatin1(QByteArray(32, 'k').toBase64());
    // The text has the layout of a hash string but an iteration count of 1000, and the service
    // refuses it as a hash string, so it is compared as plain text.
    const QString lowCount = "pbkdf2-sha256$v1$1000$" + salt + "$" + key;
    persistence.setSetting(kPasswordHashKey, lowCount, "local");
    EXPECT_FALSE(service.verify("1234", false));
    EXPECT_TRUE(service.verify(lowCount, false)) << "only typing that exact text matches";
}

TEST_F(PasswordServiceTest, AbsurdIterationCountCannotFreezeVerification) {
    const QString salt = QString::fromLatin1(QByteArray(16, 's').toBase64());
    const QString key = QString::fromLatin1(QByteArray(32, 'k').toBase64());
    // 2000000000 fits in an int, 4294967296 is 2^32 and the last is 2^64 + 1, so the refusal must
    // hold whether or not parsing the count overflows.
    for (const char* count : {"2000000000", "4294967296", "18446744073709551617"}) {
        SCOPED_TRACE(count);
        persistence.setSetting(
            kPasswordHashKey,
            "pbkdf2-sha256$v1$" + QString::fromLatin1(count) + "$" + salt + "$" + key, "local");
        // Deriving with such a count would take minutes (the test would time
        // out); the text is refused as a hash string and compared as typed.
        EXPECT_FALSE(service.verify("1234", true));
        // With unlock requested, a text that is neither the stored text nor a derivation match
        // leaves the service locked.
        EXPECT_FALSE(service.isUnlocked());
    }
}

TEST_F(PasswordServiceTest, PasswordsArePerUserAndAChangeOfUserLocks) {
    storeHash("alice");
    // After the switch the service looks up alice's setting, not local's.
    service.setUserId("alice");
    ASSERT_TRUE(service.verify("1234", true));
    ASSERT_TRUE(service.isUnlocked());
    QSignalSpy changes(&service, &PasswordService::isUnlockedChanged);

    // Setting the same id again is a no-op: no lock and no signal, as the spy count below
    // confirms.
    service.setUserId("alice");
    EXPECT_TRUE(service.isUnlocked()) << "the same user keeps the state";

    service.setUserId("bob");
    EXPECT_FALSE(service.isUnlocked()) << "another user locks, whatever the passwords";
    // One emission, from the change to bob; the repeated alice call added none.
    EXPECT_EQ(changes.count(), 1);
    EXPECT_FALSE(service.isPasswordSet()) << "alice's password is not bob's";
    EXPECT_FALSE(service.verify("1234", true));

    // No hash was ever stored for local in this test, so returning to it finds no password.
    service.setUserId("local");
    EXPECT_FALSE(service.isPasswordSet());
}

}  // namespace

namespace {

// The prompts' check: the derivation on a worker, and an answer that nobody
// wants any more (the prompt closed, the user changed) changes nothing.
TEST_F(PasswordServiceTest, TheCheckOnAWorkerUnlocksOnlyWhileItsAnswerIsStillWanted) {
    storeHash();
    const auto wanted = [] { return true; };
    EXPECT_FALSE(test::awaitTask(service.verifyOnWorker("wrong", true, wanted)));
    EXPECT_FALSE(service.isUnlocked());
    EXPECT_TRUE(test::awaitTask(service.verifyOnWorker("1234", false, wanted)));
    EXPECT_FALSE(service.isUnlocked());

    // A callback that reports the answer as no longer wanted makes the result false even for the
    // right password, so a closed prompt never unlocks.
    EXPECT_FALSE(test::awaitTask(service.verifyOnWorker("1234", true, [] { return false; })));
    EXPECT_FALSE(service.isUnlocked());

    // The user changes while the worker derives.
    storeHash(QStringLiteral("user-b"));
    // This check starts for local, whose hash matches, and the user changes before its result is
    // awaited; the stale answer must neither return true nor unlock user-b.
    auto checking = service.verifyOnWorker("1234", true, wanted);
    service.setUserId(QStringLiteral("user-b"));
    EXPECT_FALSE(test::awaitTask(std::move(checking)));
    EXPECT_FALSE(service.isUnlocked());

    // A fresh check after the switch looks up user-b's hash and unlocks.
    EXPECT_TRUE(test::awaitTask(service.verifyOnWorker("1234", true, wanted)));
    EXPECT_TRUE(service.isUnlocked());

    // A legacy plain value is upgraded on the way.
    persistence.setSetting(kPasswordHashKey, QStringLiteral("plain"), QStringLiteral("user-b"));
    // Locked first, so the unlock path runs again with the plain value.
    service.lock();
    EXPECT_TRUE(test::awaitTask(service.verifyOnWorker("plain", true, wanted)));
    // The stored text now parses as a hash string, so the worker path also performs the upgrade.
    EXPECT_TRUE(PrivacyPasswordHash::fromSerialized(*stored(QStringLiteral("user-b"))));
}

// A prompt's action checks again only while the service is locked: once the
// prompt has unlocked it, the second derivation would guard nothing.
TEST_F(PasswordServiceTest, ConfirmVerifiesOnlyWhileLocked) {
    storeHash();
    EXPECT_FALSE(service.confirm("wrong"));
    EXPECT_FALSE(service.isUnlocked());
    EXPECT_TRUE(service.confirm("1234"));
    EXPECT_TRUE(service.isUnlocked());
    // Once unlocked, confirm returns true without checking the text at all.
    EXPECT_TRUE(service.confirm("anything"));
    service.lock();
    EXPECT_FALSE(service.confirm("anything"));
}

}  // namespace

TEST_F(PasswordServiceTest, TheCheckOnAWorkerOverwritesThePasswordItWasHanded) {
    storeHash();
    const auto wanted = [] { return true; };
    // Typed text has a buffer of its own; `kept` shares it, so its
    // characters can still be read once the check is done.
    const auto wiped = [](const QString& kept) {
        const QChar* characters = kept.constData();
        for (qsizetype i = 0; i < kept.size(); ++i)
            if (characters[i] != QChar(0)) return false;
        return true;
    };
    for (const char* text : {"1234", "12345"}) {
        SCOPED_TRACE(text);
        QString typed = QString::fromLatin1(text);
        const QString kept = typed;
        // Only "1234" matches the stored hash, so the loop covers a match and a mismatch.
        const bool matches = QByteArray(text) == "1234";
        EXPECT_EQ(test::awaitTask(service.verifyOnWorker(typed, false, wanted)), matches);
        EXPECT_TRUE(wiped(kept)) << "the worker's characters are gone";
        EXPECT_EQ(kept.size(), qsizetype(qstrlen(text)));
    }
    // Also when no check runs: an answer no longer wanted, or no password.
    QString typed = QString::fromLatin1("1234");
    QString kept = typed;
    EXPECT_FALSE(test::awaitTask(service.verifyOnWorker(typed, true, [] { return false; })));
    EXPECT_TRUE(wiped(kept));
    // Removing the value checks that the no-password path also wipes the typed text.
    persistence.setSetting(kPasswordHashKey, std::nullopt, "local");
    typed = QString::fromLatin1("1234");
    kept = typed;
    EXPECT_FALSE(test::awaitTask(service.verifyOnWorker(typed, false, wanted)));
    EXPECT_TRUE(wiped(kept));
    // A literal's read-only data is left alone.
    EXPECT_FALSE(test::awaitTask(service.verifyOnWorker(QStringLiteral("1234"), false, wanted)));
}
