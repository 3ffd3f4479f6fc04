/*
 * Tests the stored form of a session and the keychain store that keeps it as one item,
 * "credentials", under its service. Most tests use an in-memory secret store whose reads, writes
 * and removes can be made to fail. They call the store from pool threads through onWorker, as the
 * client does. The store is expected to keep this run's session in memory and serve it whatever
 * the keyring does, write it back once the keyring takes it, and tell its observers each time the
 * session becomes or stops being memory-only. A removal ends the session for the run. One test
 * runs against a real Secret Service keyring when one answers.
 */
#include "Account/Auth/AuthCredentials.h"
#include "Account/Auth/KeychainStore.h"
#include "Models/Json/JsonDecodingError.h"
#include "Platform/Clock.h"
#include "Platform/SecretStore.h"
#include "Platform/WorkerTask.h"

#include "support/SecretService.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QThreadPool>
#include <QUuid>

#include <atomic>
#include <functional>

using namespace corvantile;

namespace {

// Only the access token varies, so two samples differ exactly where a test must tell one save from
// another.
AuthCredentials sampleCredentials(const QString& accessToken = "access-1") {
    return AuthCredentials{
        .userId = "user-1",
        .email = "a@example.com",
        .accessToken = accessToken,
        .refreshToken = "refresh-1",
        .accessExpiresAt = 9007199254740993LL,  // stays exact through JSON
        .refreshExpiresAt = 1'700'000'100'000,
        .deviceId = "DEVICE-1",
    };
}

// Runs `work` on a pool thread, as the client does: the keyring is never
// touched from the GUI thread. Through the project's worker helper, which
// marks the hand-over for the thread sanitizer and rethrows what the work
// threw.
template <typename Work>
auto onWorker(Work work) {
    // startOnWorker needs a result type, so void work is wrapped to return a bool that is then
    // thrown away.
    if constexpr (std::is_void_v<decltype(work())>) {
        auto returning = [work] {
            work();
            return true;
        };
        // waitAndTake blocks the caller until the work ends, so lambdas that capture locals by
        // reference stay valid.
        startOnWorker<bool>(*QThreadPool::globalInstance(), std::move(returning)).waitAndTake();
    } else {
        return startOnWorker<decltype(work())>(*QThreadPool::globalInstance(), std::move(work))
            .waitAndTake();
    }
}

TEST(AuthCredentialsTest, StoredFormUsesTheFieldNamesAndEveryKeyIsRequired) {
    const QJsonObject json = sampleCredentials().toJson();
    // QJsonObject returns its keys sorted, so this list is alphabetical, not in field order.
    EXPECT_EQ(json.keys(), (QStringList{"accessExpiresAt", "accessToken", "deviceId", "email",
                                        "refreshExpiresAt", "refreshToken", "userId"}));
    EXPECT_EQ(AuthCredentials::fromJson(json), sampleCredentials());
    // Each key is dropped in turn and every drop must throw, so no field has a default.
    for (const QString& key : json.keys()) {
        SCOPED_TRACE(key.toStdString());
        QJsonObject missing = json;
        missing.remove(key);
        EXPECT_THROW(AuthCredentials::fromJson(missing), JsonDecodingError);
    }
}

TEST(AuthCredentialsTest, RefreshExpiresAtItsLastMillisecond) {
    // The clock stands exactly at the sample's refreshExpiresAt, so expiry holds once now >=
    // refreshExpiresAt; one millisecond more is still valid.
    ManualClock clock(1'700'000'100'000);
    AuthCredentials credentials = sampleCredentials();
    EXPECT_TRUE(credentials.isRefreshExpired(clock));  // equal to now
    credentials.refreshExpiresAt += 1;
    EXPECT_FALSE(credentials.isRefreshExpired(clock));
}

class KeychainStoreTest : public ::testing::Test {
protected:
    InMemorySecretStore secrets;
    KeychainStore store{"com.corvantile.auth", secrets};
};

TEST_F(KeychainStoreTest, NothingStoredIsNoneAndTwoSavesLeaveOneItem) {
    EXPECT_EQ(onWorker([this] { return store.loadCredentials(); }), std::nullopt);

    onWorker([this] { store.saveCredentials(sampleCredentials("first")); });
    onWorker([this] { store.saveCredentials(sampleCredentials("second")); });
    // Two writes reach the secret store, but they land on the same item, and the second replaces
    // the first.
    EXPECT_EQ(secrets.writeCount(), 2);
    EXPECT_TRUE(secrets.contains("com.corvantile.auth", "credentials"));
    EXPECT_EQ(onWorker([this] { return store.loadCredentials(); }), sampleCredentials("second"));

    // The delete and the load here run on the test thread.
    store.deleteCredentials();
    store.deleteCredentials();  // a missing item is no error
    EXPECT_EQ(store.loadCredentials(), std::nullopt);
}

TEST_F(KeychainStoreTest, ADocumentThatIsNotASessionThrowsTheReadersError) {
    // The second document is valid JSON with every field but deviceId. Both documents are written
    // straight into the secret store, past the store, and both must throw the JSON reader's error
    // rather than a KeychainError.
    for (const QByteArray& stored :
         {QByteArray("not json"), QByteArray(R"({"userId":"u","email":"e","accessToken":"a",)"
                                             R"("refreshToken":"r","accessExpiresAt":1,)"
                                             R"("refreshExpiresAt":2})")}) {
        SCOPED_TRACE(stored.toStdString());
        secrets.write("com.corvantile.auth", "credentials", stored);
        EXPECT_THROW(store.loadCredentials(), JsonDecodingError);
    }
}

TEST_F(KeychainStoreTest, KeyringFailuresBecomeUnhandledStatusAndAFailedSaveKeepsTheOldItem) {
    store.saveCredentials(sampleCredentials("kept"));
    secrets.setFailWrites(true);
    try {
        store.saveCredentials(sampleCredentials("lost"));
        FAIL() << "expected a failure";
    } catch (const KeychainStore::KeychainError& error) {
        // A refused write surfaces as unhandledStatus, and the item saved before it must stay
        // readable.
        EXPECT_EQ(error.kind(), KeychainStore::KeychainError::Kind::unhandledStatus);
    }
    secrets.setFailWrites(false);
    EXPECT_EQ(store.loadCredentials(), sampleCredentials("kept"));

    // Before a launch restored a session, the keyring's failures reach the
    // caller.
    KeychainStore launching("com.corvantile.auth", secrets);
    // A fresh store holds no session of this run in memory, so a failed read has nothing to fall
    // back on and throws.
    secrets.setFailReads(true);
    EXPECT_THROW(launching.loadCredentials(), KeychainStore::KeychainError);
    EXPECT_THROW(launching.restoreCredentials(), KeychainStore::KeychainError);
    secrets.setFailRemoves(true);
    // deleteCredentials swallows a refused remove, while removeCredentials throws it.
    EXPECT_NO_THROW(launching.deleteCredentials());
    // For callers that must know the item is gone.
    EXPECT_THROW(launching.removeCredentials(), KeychainStore::KeychainError);
    secrets.setFailReads(false);
    secrets.setFailRemoves(false);
    // A new store reads only the keyring, so this shows the item survived the refused removes.
    EXPECT_EQ(KeychainStore("com.corvantile.auth", secrets).loadCredentials(),
              sampleCredentials("kept"));
    EXPECT_EQ(launching.removeCredentials(), KeychainStore::Removal::removed);
    EXPECT_EQ(KeychainStore("com.corvantile.auth", secrets).loadCredentials(), std::nullopt);
    EXPECT_NO_THROW(launching.removeCredentials());  // a missing item is no error

    // Only the formatted descriptions are checked here; the status number is passed through as
    // given.
    EXPECT_EQ(KeychainStore::KeychainError::unhandledStatus(-25293).description(),
              QString("KeychainStore.unhandledStatus(-25293)"));
    EXPECT_EQ(KeychainStore::KeychainError::decodeFailed().description(),
              QString("KeychainStore.decodeFailed"));
}

// The session a sign-in saved, a launch restored or a refresh returned is the
// one the running program uses, whatever becomes of the keyring meanwhile;
// every read puts it back where it is missing, and says when it cannot.
TEST_F(KeychainStoreTest, TheSessionOfThisRunOutlivesAKeyringThatLosesOrRefusesIt) {
    struct Case {
        const char* label;
        std::function<void()> breakKeyring;
        std::function<void()> mendKeyring;
        // True where the keyring still takes writes. There the first read after the break writes
        // the session back, and no observer is told.
        bool writtenBackAtOnce;  // the keyring takes it again at the first read
    };
    // In the first three cases the keyring still accepts writes. In the last two every write
    // fails, so the session lives only in memory until the keyring is mended.
    const std::vector<Case> cases = {
        {"item deleted behind the program's back",
         [this] { secrets.remove("com.corvantile.auth", "credentials"); }, [] {}, true},
        {"item overwritten by another session",
         [this] {
             secrets.write("com.corvantile.auth", "credentials",
                           QJsonDocument(sampleCredentials("stale").toJson()).toJson());
         },
         [] {}, true},
        {"item no session any more",
         [this] { secrets.write("com.corvantile.auth", "credentials", "not json"); }, [] {}, true},
        {"keyring unreadable and refusing writes",
         [this] {
             secrets.setFailReads(true);
             secrets.setFailWrites(true);
         },
         [this] {
             secrets.setFailReads(false);
             secrets.setFailWrites(false);
         },
         false},
        {"keyring reset and locked",
         [this] {
             secrets.remove("com.corvantile.auth", "credentials");
             secrets.setFailWrites(true);
         },
         [this] { secrets.setFailWrites(false); }, false},
    };
    // Atomic because the observer can fire on the pool thread that runs loadCredentials.
    std::atomic<int> told = 0;
    const KeychainStore::ObserverToken token = store.addKeepingObserver([&] { ++told; });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case runs after a save of this run and again after a restore, as at a launch; both
        // count as this run's session.
        for (const bool restored : {false, true}) {
            const AuthCredentials session = sampleCredentials(restored ? "restored" : "signed-in");
            if (restored) {
                // As at a launch: stored by an earlier run, restored by this one.
                store.deleteCredentials();
                KeychainStore("com.corvantile.auth", secrets).saveCredentials(session);
                ASSERT_EQ(onWorker([this] { return store.restoreCredentials(); }), session);
            } else {
                onWorker([&] { store.saveCredentials(session); });
            }
            // Reset after the save or restore, so only notifications caused by the break are
            // counted.
            told = 0;
            c.breakKeyring();

            // When writes fail, the first read answers from memory, marks the session memory-only
            // and tells the observer once; the second read tells nothing.
            EXPECT_EQ(onWorker([this] { return store.loadCredentials(); }), session);
            EXPECT_EQ(store.isSessionOnlyInMemory(), !c.writtenBackAtOnce);
            EXPECT_EQ(told.load(), c.writtenBackAtOnce ? 0 : 1);
            EXPECT_EQ(onWorker([this] { return store.loadCredentials(); }), session);
            EXPECT_EQ(told.load(), c.writtenBackAtOnce ? 0 : 1);  // told of changes only

            // After the keyring is mended, the next read writes the session back, clears the
            // memory-only flag and tells the observer a second time.
            c.mendKeyring();
            EXPECT_EQ(onWorker([this] { return store.loadCredentials(); }), session);
            EXPECT_FALSE(store.isSessionOnlyInMemory());
            EXPECT_EQ(told.load(), c.writtenBackAtOnce ? 0 : 2);
            // A separate store reads only the keyring, so this proves the write-back happened.
            EXPECT_EQ(KeychainStore("com.corvantile.auth", secrets).loadCredentials(), session);
        }
    }
    // The observer captures the local `told` by reference, so it is removed before the test
    // returns.
    store.removeKeepingObserver(token);
    store.deleteCredentials();
}

TEST_F(KeychainStoreTest, ARemovalEndsTheSessionOfThisRunWhateverTheKeyringDoes) {
    struct Case {
        const char* label;
        std::function<void()> breakKeyring;
        bool throws;
        std::optional<KeychainStore::Removal> removal;
        bool itemLeft;
    };
    // A refused delete throws and leaves the item. An item already gone returns notInKeyring.
    const std::vector<Case> cases = {
        {"keyring answers", [] {}, false, KeychainStore::Removal::removed, false},
        {"delete refused", [this] { secrets.setFailRemoves(true); }, true, std::nullopt, true},
        // The keyring answers no item and the delete as done: nothing shows
        // that the item the session was kept in is gone.
        {"item missing from the keyring",
         [this] { secrets.remove("com.corvantile.auth", "credentials"); }, false,
         KeychainStore::Removal::notInKeyring, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        store.saveCredentials(sampleCredentials());
        c.breakKeyring();
        // It stays empty when removeCredentials throws, so has_value tells whether it threw.
        std::optional<KeychainStore::Removal> removal;
        try {
            removal = store.removeCredentials();
        } catch (const KeychainStore::KeychainError&) {
        }
        EXPECT_EQ(removal.has_value(), !c.throws);
        EXPECT_EQ(removal, c.removal);
        EXPECT_EQ(secrets.contains("com.corvantile.auth", "credentials"), c.itemLeft);
        // Nothing answers the ended session in this run, and nothing writes
        // it back.
        const int writes = secrets.writeCount();
        EXPECT_EQ(onWorker([this] { return store.loadCredentials(); }), std::nullopt);
        EXPECT_EQ(secrets.writeCount(), writes);
        EXPECT_FALSE(store.isSessionOnlyInMemory());
        // The failure is cleared and any leftover item is removed, so each case starts from a
        // plain save.
        secrets.setFailRemoves(false);
        secrets.remove("com.corvantile.auth", "credentials");
    }
    // A new sign-in is answered again.
    store.saveCredentials(sampleCredentials("next"));
    // A removal does not block later saves: the next sign-in's session is served again.
    EXPECT_EQ(store.loadCredentials(), sampleCredentials("next"));
}

TEST(KeychainStoreSharedTest, UsesTheAuthServiceAndTheSharedSecretStore) {
    auto memory = std::make_shared<InMemorySecretStore>();
    // The shared store must use this in-memory store, so the save can be seen in it; the test ends
    // by unsetting it.
    SecretStore::setShared(memory);
    KeychainStore& shared = KeychainStore::shared();
    EXPECT_EQ(shared.service(), QString("com.corvantile.auth"));
    shared.saveCredentials(sampleCredentials());
    EXPECT_TRUE(memory->contains("com.corvantile.auth", "credentials"));
    shared.deleteCredentials();
    SecretStore::setShared(nullptr);
}

// Against the runner's throwaway keyring (scripts/test).
TEST(KeychainStoreKeyringTest, SavesReplacesReadsAndRemovesOnTheRealKeyring) {
    if (!corvantile::test::secretServiceAnswers())
        GTEST_SKIP() << "no Secret Service on the session bus";
    KeychainSecretStore keyring;
    // A fresh UUID in the service name keeps this run's item apart from any other on the real
    // keyring; the test deletes it before ending.
    KeychainStore store(
        QStringLiteral("com.corvantile.test.") + QUuid::createUuid().toString(QUuid::WithoutBraces),
        keyring);
    EXPECT_EQ(onWorker([&] { return store.loadCredentials(); }), std::nullopt);
    onWorker([&] { store.saveCredentials(sampleCredentials("first")); });
    onWorker([&] { store.saveCredentials(sampleCredentials("second")); });
    EXPECT_EQ(onWorker([&] { return store.loadCredentials(); }), sampleCredentials("second"));
    onWorker([&] { store.deleteCredentials(); });
    EXPECT_EQ(onWorker([&] { return store.loadCredentials(); }), std::nullopt);
}

}  // namespace
