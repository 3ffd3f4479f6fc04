#include "Platform/SecretStore.h"

#include "Platform/WorkerTask.h"
#include "support/SecretService.h"

#include <gtest/gtest.h>

#include <QThreadPool>
#include <QUuid>

#include <optional>
#include <vector>

#include <qt6keychain/keychain.h>

using corvantile::InMemorySecretStore;
using corvantile::KeychainSecretStore;
using corvantile::SecretStore;
using corvantile::SecretStoreError;

namespace {

QByteArray keyBytes() {
    QByteArray bytes(32, '\0');
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = char((i * 37 + 251) & 0xff);  // zeros, high bytes, no text
    bytes[5] = '\0';
    return bytes;
}

// ---------------------------------------------------------------- InMemorySecretStore

TEST(InMemorySecretStoreTest, StoresReplacesAndRemovesPerServiceAndAccount) {
    InMemorySecretStore store;
    EXPECT_EQ(store.read("svc", "acct"), std::nullopt);

    store.write("svc", "acct", keyBytes());
    store.write("svc", "other", "x");
    store.write("other", "acct", "y");
    EXPECT_EQ(store.read("svc", "acct"), keyBytes());

    store.write("svc", "acct", "replaced");
    EXPECT_EQ(store.read("svc", "acct"), QByteArray("replaced"));
    EXPECT_EQ(store.writeCount(), 4);

    store.remove("svc", "acct");
    store.remove("svc", "acct");  // missing: not an error
    EXPECT_FALSE(store.contains("svc", "acct"));
    EXPECT_EQ(store.read("svc", "other"), QByteArray("x"));
    EXPECT_EQ(store.read("other", "acct"), QByteArray("y"));
}

TEST(InMemorySecretStoreTest, FailureSwitchesThrowAndLeaveEntriesAlone) {
    InMemorySecretStore store;
    store.write("svc", "acct", "kept");

    store.setFailReads(true);
    EXPECT_THROW(store.read("svc", "acct"), SecretStoreError);
    EXPECT_THROW(store.read("svc", "missing"), SecretStoreError);  // a failure is never "not found"
    store.setFailReads(false);

    store.setFailWrites(true);
    EXPECT_THROW(store.write("svc", "acct", "new"), SecretStoreError);
    EXPECT_EQ(store.writeCount(), 2);  // the failed attempt counts
    store.setFailWrites(false);

    store.setFailRemoves(true);
    EXPECT_THROW(store.remove("svc", "acct"), SecretStoreError);
    store.setFailRemoves(false);

    EXPECT_EQ(store.read("svc", "acct"), QByteArray("kept"));
}

TEST(SharedSecretStoreTest, DefaultsToKeyringAndCanBeReplacedAndRestored) {
    EXPECT_NE(dynamic_cast<KeychainSecretStore*>(&SecretStore::shared()), nullptr);

    auto memory = std::make_shared<InMemorySecretStore>();
    SecretStore::setShared(memory);
    SecretStore& installed = SecretStore::shared();
    EXPECT_EQ(&installed, memory.get());

    SecretStore::setShared(std::make_shared<InMemorySecretStore>());
    memory.reset();
    installed.write("svc", "acct", "still usable");  // a replaced store stays alive

    SecretStore::setShared(nullptr);
    EXPECT_NE(dynamic_cast<KeychainSecretStore*>(&SecretStore::shared()), nullptr);
}

// ---------------------------------------------------------------- KeychainSecretStore

// Runs against the real keyring; scripts/test provides a throwaway one and
// sets CORVANTILE_REQUIRE_SECRET_SERVICE, so that there a missing service is
// a failure. A plain ctest run elsewhere skips these tests.
class KeychainSecretStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (corvantile::test::secretServiceAnswers()) return;
        if (qEnvironmentVariableIsSet("CORVANTILE_REQUIRE_SECRET_SERVICE"))
            FAIL() << "no Secret Service on the session bus, which the test runner provides";
        GTEST_SKIP() << "no Secret Service on the session bus";
    }
    void TearDown() override {
        for (const char* account : {"key", "other", "missing"}) {
            try {
                store.remove(service, account);
            } catch (const SecretStoreError&) {
            }
        }
    }

    const QString service =
        QStringLiteral("com.corvantile.test.") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    KeychainSecretStore store;
};

TEST_F(KeychainSecretStoreTest, WritesReadsBackBinaryKeyAndReplacesIt) {
    store.write(service, "key", keyBytes());
    EXPECT_EQ(store.read(service, "key"), keyBytes());

    const QByteArray replacement(32, '\xff');
    store.write(service, "key", replacement);
    EXPECT_EQ(store.read(service, "key"), replacement);
    EXPECT_EQ(store.read(service, "other"), std::nullopt);
}

TEST_F(KeychainSecretStoreTest, MissingEntryIsNulloptAndRemovingItIsNoError) {
    EXPECT_EQ(store.read(service, "missing"), std::nullopt);
    EXPECT_NO_THROW(store.remove(service, "missing"));

    store.write(service, "key", keyBytes());
    store.remove(service, "key");
    EXPECT_EQ(store.read(service, "key"), std::nullopt);
}

// QtKeychain's job queue once hung here: a call from the main thread after one
// from a pool thread, then another from a pool thread. The pool threads are
// reached through the project's worker helper, as the program reaches them:
// it marks each hand-over for the thread sanitizer, which cannot see how Qt
// orders a future's result with the thread that frees it.
TEST_F(KeychainSecretStoreTest, CallsFromPoolThreadsAndMainThreadInterleave) {
    using Read = std::optional<QByteArray>;
    QThreadPool& pool = *QThreadPool::globalInstance();
    const auto readOnPool = [&](const char* account) {
        return corvantile::startOnWorker<Read>(
                   pool, [this, account] { return store.read(service, account); })
            .waitAndTake();
    };
    const auto writeKey = [this] {
        store.write(service, "key", keyBytes());
        return true;
    };
    corvantile::startOnWorker<bool>(pool, writeKey).waitAndTake();
    EXPECT_EQ(store.read(service, "key"), keyBytes());
    EXPECT_EQ(readOnPool("key"), keyBytes());
    store.write(service, "other", "main");
    EXPECT_EQ(readOnPool("other"), QByteArray("main"));

    std::vector<corvantile::StartedWork<Read>> reads;
    for (int i = 0; i < 4; ++i) {
        reads.push_back(
            corvantile::startOnWorker<Read>(pool, [this] { return store.read(service, "key"); }));
    }
    for (auto& read : reads) EXPECT_EQ(read.waitAndTake(), keyBytes());
}

}  // namespace
