#include "Account/Auth/AuthCredentials.h"
#include "Account/Auth/KeychainStore.h"
#include "Models/Json/JsonDecodingError.h"
#include "Platform/Clock.h"
#include "Platform/SecretStore.h"

#include "support/SecretService.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QUuid>
#include <QtConcurrent>

using namespace corvantile;

namespace {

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
// touched from the GUI thread.
template <typename Work>
auto onWorker(Work work) {
    auto future = QtConcurrent::run(work);
    if constexpr (std::is_void_v<decltype(work())>)
        future.waitForFinished();
    else
        return future.result();
}

TEST(AuthCredentialsTest, StoredFormUsesTheFieldNamesAndEveryKeyIsRequired) {
    const QJsonObject json = sampleCredentials().toJson();
    EXPECT_EQ(json.keys(), (QStringList{"accessExpiresAt", "accessToken", "deviceId", "email",
                                        "refreshExpiresAt", "refreshToken", "userId"}));
    EXPECT_EQ(AuthCredentials::fromJson(json), sampleCredentials());
    for (const QString& key : json.keys()) {
        SCOPED_TRACE(key.toStdString());
        QJsonObject missing = json;
        missing.remove(key);
        EXPECT_THROW(AuthCredentials::fromJson(missing), JsonDecodingError);
    }
}

TEST(AuthCredentialsTest, RefreshExpiresAtItsLastMillisecond) {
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
    EXPECT_EQ(secrets.writeCount(), 2);
    EXPECT_TRUE(secrets.contains("com.corvantile.auth", "credentials"));
    EXPECT_EQ(onWorker([this] { return store.loadCredentials(); }), sampleCredentials("second"));

    store.deleteCredentials();
    store.deleteCredentials();  // a missing item is no error
    EXPECT_EQ(store.loadCredentials(), std::nullopt);
}

TEST_F(KeychainStoreTest, ADocumentThatIsNotASessionThrowsTheReadersError) {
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
        EXPECT_EQ(error.kind(), KeychainStore::KeychainError::Kind::unhandledStatus);
    }
    secrets.setFailWrites(false);
    EXPECT_EQ(store.loadCredentials(), sampleCredentials("kept"));

    secrets.setFailReads(true);
    EXPECT_THROW(store.loadCredentials(), KeychainStore::KeychainError);
    secrets.setFailRemoves(true);
    EXPECT_NO_THROW(store.deleteCredentials());
    // For callers that must know the item is gone.
    EXPECT_THROW(store.removeCredentials(), KeychainStore::KeychainError);
    secrets.setFailReads(false);
    EXPECT_EQ(store.loadCredentials(), sampleCredentials("kept"));
    secrets.setFailRemoves(false);
    store.removeCredentials();
    EXPECT_EQ(store.loadCredentials(), std::nullopt);
    EXPECT_NO_THROW(store.removeCredentials());  // a missing item is no error

    EXPECT_EQ(KeychainStore::KeychainError::unhandledStatus(-25293).description(),
              QString("KeychainStore.unhandledStatus(-25293)"));
    EXPECT_EQ(KeychainStore::KeychainError::decodeFailed().description(),
              QString("KeychainStore.decodeFailed"));
}

TEST(KeychainStoreSharedTest, UsesTheAuthServiceAndTheSharedSecretStore) {
    auto memory = std::make_shared<InMemorySecretStore>();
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
