#include "Platform/SecretStore.h"
#include "Security/BlobCipher.h"
#include "Security/EncryptionError.h"
#include "Security/EncryptionKeyStore.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSet>

#include <future>
#include <thread>
#include <vector>

using namespace corvantile;

namespace {

const QString kEncryptionService = QStringLiteral("com.corvantile.encryption");
const QString kAccount = QStringLiteral("aes256-key-v1");

QByteArray bytes32(char seed) {
    QByteArray b(32, Qt::Uninitialized);
    for (int i = 0; i < 32; ++i) b[i] = char(seed + i);
    return b;
}

using Evidence = EncryptionKeyStore::SealedDataEvidence;

// A store that holds sealed values: judged by `samples`, or by its check value.
Evidence sealedData(std::vector<QByteArray> samples, std::optional<qint32> keyCheck = {}) {
    Evidence evidence;
    evidence.present = true;
    evidence.keyCheck = keyCheck;
    evidence.samples = std::move(samples);
    return evidence;
}

EncryptionError::Kind kindOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const EncryptionError& error) {
        return error.kind();
    }
    ADD_FAILURE() << "no EncryptionError thrown";
    return EncryptionError::Kind::invalidRecoveryCode;
}

}  // namespace

class EncryptionKeyStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_legacyPath = m_dir.filePath(QStringLiteral(".key"));
        m_store = std::make_unique<EncryptionKeyStore>(m_secrets, kEncryptionService, kAccount,
                                                       m_legacyPath);
    }
    void writeLegacyFile(const QByteArray& content) {
        QFile file(m_legacyPath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    std::optional<QByteArray> stored() { return m_secrets->read(kEncryptionService, kAccount); }

    test::TempDir m_dir;
    QString m_legacyPath;
    std::shared_ptr<InMemorySecretStore> m_secrets = std::make_shared<InMemorySecretStore>();
    std::unique_ptr<EncryptionKeyStore> m_store;
};

TEST_F(EncryptionKeyStoreTest, CreatesVerifiesAndCachesANewKey) {
    const DataKey key = m_store->loadOrCreate();
    EXPECT_EQ(stored(), key.toByteArray());
    EXPECT_EQ(m_secrets->writeCount(), 1);
    // Later calls come from the cache, even when the secret store breaks.
    m_secrets->setFailReads(true);
    EXPECT_EQ(m_store->loadOrCreate(), key);
    EXPECT_EQ(m_secrets->writeCount(), 1);
}

TEST_F(EncryptionKeyStoreTest, ConcurrentFirstCallsMakeOneKey) {
    std::vector<std::future<DataKey>> calls;
    for (int i = 0; i < 8; ++i)
        calls.push_back(std::async(std::launch::async, [this] { return m_store->loadOrCreate(); }));
    const DataKey first = calls.front().get();
    for (size_t i = 1; i < calls.size(); ++i) EXPECT_EQ(calls[i].get(), first);
    EXPECT_EQ(m_secrets->writeCount(), 1);
}

TEST_F(EncryptionKeyStoreTest, StoredItemOfTheWrongLengthIsCorruptAndLeftAlone) {
    writeLegacyFile(bytes32('L'));
    for (int length : {31, 33, 0}) {
        const QByteArray wrong(length, 'k');
        m_secrets->write(kEncryptionService, kAccount, wrong);
        const int writesBefore = m_secrets->writeCount();
        EXPECT_EQ(kindOf([&] { m_store->loadOrCreate(); }), EncryptionError::Kind::corruptKeyFile)
            << length;
        EXPECT_EQ(stored(), wrong);
        EXPECT_EQ(m_secrets->writeCount(), writesBefore);
        EXPECT_TRUE(QFile::exists(m_legacyPath));  // not consulted
    }
}

TEST_F(EncryptionKeyStoreTest, LegacyFileMovesIntoTheSecretStore) {
    writeLegacyFile(bytes32('A'));
    EXPECT_EQ(m_store->loadOrCreate().toByteArray(), bytes32('A'));
    EXPECT_EQ(stored(), bytes32('A'));
    EXPECT_FALSE(QFile::exists(m_legacyPath));
}

TEST_F(EncryptionKeyStoreTest, ShortLegacyFileIsCorruptAndNothingIsWritten) {
    writeLegacyFile(QByteArray(16, 'x'));
    EXPECT_EQ(kindOf([&] { m_store->loadOrCreate(); }), EncryptionError::Kind::corruptKeyFile);
    EXPECT_FALSE(m_secrets->contains(kEncryptionService, kAccount));
    EXPECT_EQ(m_secrets->writeCount(), 0);
    EXPECT_TRUE(QFile::exists(m_legacyPath));
}

TEST_F(EncryptionKeyStoreTest, StoredItemWinsOverALegacyFile) {
    m_secrets->write(kEncryptionService, kAccount, bytes32('S'));
    writeLegacyFile(bytes32('L'));
    EXPECT_EQ(m_store->loadOrCreate().toByteArray(), bytes32('S'));
    EXPECT_TRUE(QFile::exists(m_legacyPath));
}

TEST_F(EncryptionKeyStoreTest, UndeletableLegacyFileFailsOnceThenTheStoredKeyServes) {
    writeLegacyFile(bytes32('L'));
    m_store->setFileRemoverForTesting([](const QString&) { return false; });
    EXPECT_EQ(kindOf([&] { m_store->loadOrCreate(); }),
              EncryptionError::Kind::legacyKeyDeletionFailed);
    EXPECT_EQ(stored(), bytes32('L'));
    EXPECT_EQ(m_store->loadOrCreate().toByteArray(), bytes32('L'));
    EXPECT_TRUE(QFile::exists(m_legacyPath));
}

TEST_F(EncryptionKeyStoreTest, FailingSecretStoreIsAKeychainFailureAndNothingIsWritten) {
    m_secrets->setFailReads(true);
    writeLegacyFile(bytes32('L'));
    try {
        m_store->loadOrCreate();
        FAIL();
    } catch (const EncryptionError& error) {
        EXPECT_EQ(error.kind(), EncryptionError::Kind::keychainFailure);
        EXPECT_NE(error.status(), 0);
    }
    EXPECT_EQ(m_secrets->writeCount(), 0);
    EXPECT_TRUE(QFile::exists(m_legacyPath));
    // Once the store works again the key is found as usual; nothing was cached.
    m_secrets->setFailReads(false);
    EXPECT_EQ(m_store->loadOrCreate().toByteArray(), bytes32('L'));
}

TEST_F(EncryptionKeyStoreTest, FailingWriteIsAKeychainFailureAndNothingIsCached) {
    m_secrets->setFailWrites(true);
    EXPECT_EQ(kindOf([&] { m_store->loadOrCreate(); }), EncryptionError::Kind::keychainFailure);
    EXPECT_FALSE(m_secrets->contains(kEncryptionService, kAccount));
    m_secrets->setFailWrites(false);
    const DataKey key = m_store->loadOrCreate();
    EXPECT_EQ(stored(), key.toByteArray());
}

TEST_F(EncryptionKeyStoreTest, LegacyFileThatCannotBeReadIsAFileError) {
    ASSERT_TRUE(QDir().mkpath(m_legacyPath));  // a folder where the file should be
    EXPECT_THROW(m_store->loadOrCreate(), std::runtime_error);
    EXPECT_EQ(m_secrets->writeCount(), 0);
}

TEST_F(EncryptionKeyStoreTest, RecoveryCodeIsTheKeyInLowercaseHex) {
    QByteArray key = bytes32('\x00');
    key[0] = '\x0a';
    m_secrets->write(kEncryptionService, kAccount, key);
    const QString code = m_store->exportAsHex();
    EXPECT_EQ(code.size(), 64);
    EXPECT_TRUE(code.startsWith(QStringLiteral("0a01020304")));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{64}$")).match(code).hasMatch());
}

// The hasher it hands out keys texts under the data key; when the key cannot
// be had the hasher has no key (texts get no duplicate key) and nothing is
// written or thrown.
TEST_F(EncryptionKeyStoreTest, DuplicateKeyHasherFollowsTheDataKeyOrHasNoKey) {
    m_secrets->write(kEncryptionService, kAccount, bytes32(7));
    const DuplicateKeyHasher hasher = m_store->duplicateKeyHasher();
    ASSERT_TRUE(hasher.hasKey());
    EXPECT_EQ(hasher.hexDigest(QStringLiteral("abc")),
              DataKey::fromBytes(bytes32(7)).duplicateKeyHasher().hexDigest(QStringLiteral("abc")));
    EXPECT_NE(hasher.hexDigest(QStringLiteral("abc")),
              DataKey::fromBytes(bytes32(8)).duplicateKeyHasher().hexDigest(QStringLiteral("abc")));

    EncryptionKeyStore failing(m_secrets, kEncryptionService, kAccount, m_legacyPath);
    m_secrets->setFailReads(true);
    const int writes = m_secrets->writeCount();
    EXPECT_FALSE(failing.duplicateKeyHasher().hasKey());
    EXPECT_EQ(m_secrets->writeCount(), writes);
}

// A keyring that answers "no such entry" (reset, or another keyring daemon)
// while a store holds values sealed with the key: no new key, which would
// leave them unreadable and seal what follows under a key they do not share;
// the refusal is not cached, so the key serves as soon as it is back.
TEST_F(EncryptionKeyStoreTest, NoNewKeyWhileAStoreHoldsSealedValues) {
    const DataKey original = DataKey::fromBytes(bytes32('O'));
    auto registration =
        m_store->registerSealedData(sealedData({BlobCipher::seal("a sealed text", original)}));
    for (int attempt = 0; attempt < 2; ++attempt)
        EXPECT_EQ(kindOf([&] { m_store->loadOrCreate(); }), EncryptionError::Kind::dataKeyMissing);
    EXPECT_EQ(m_secrets->writeCount(), 0);
    EXPECT_FALSE(m_secrets->contains(kEncryptionService, kAccount));
    EXPECT_FALSE(m_store->duplicateKeyHasher().hasKey());

    // The keyring holds the key again: it is used, and nothing was written.
    m_secrets->write(kEncryptionService, kAccount, original.toByteArray());
    EXPECT_EQ(m_store->loadOrCreate(), original);
    EXPECT_EQ(m_secrets->writeCount(), 1);

    // Without sealed values a first key is made as always.
    EncryptionKeyStore fresh(std::make_shared<InMemorySecretStore>(), kEncryptionService, kAccount,
                             m_legacyPath);
    auto empty = fresh.registerSealedData(Evidence());
    EXPECT_NO_THROW(fresh.loadOrCreate());
}

// A key that opens none of the values the stores hold is another keyring's
// (or one made while ours was away): it is not used, from the keyring or from
// a legacy file, and the right key is taken once it is there.
TEST_F(EncryptionKeyStoreTest, AKeyThatOpensNoneOfTheSealedValuesIsRefused) {
    const DataKey original = DataKey::fromBytes(bytes32('O'));
    const QByteArray damaged(40, 'x');  // one damaged value among them counts for nothing
    auto registration = m_store->registerSealedData(
        sealedData({damaged, BlobCipher::seal("a sealed text", original)}));
    m_secrets->write(kEncryptionService, kAccount, bytes32('W'));
    EXPECT_EQ(kindOf([&] { m_store->loadOrCreate(); }), EncryptionError::Kind::dataKeyMismatch);

    m_secrets->remove(kEncryptionService, kAccount);
    writeLegacyFile(bytes32('W'));
    const int writes = m_secrets->writeCount();
    EXPECT_EQ(kindOf([&] { m_store->loadOrCreate(); }), EncryptionError::Kind::dataKeyMismatch);
    EXPECT_EQ(m_secrets->writeCount(), writes);
    EXPECT_TRUE(QFile::exists(m_legacyPath));

    m_secrets->write(kEncryptionService, kAccount, original.toByteArray());
    EXPECT_EQ(m_store->loadOrCreate(), original);
}

// A store that keeps the check value of its key is judged by it alone: a key
// with another check value is refused even where it opens a value of the
// store's (one sealed under it by mistake), from the keyring or a legacy
// file, and nothing is written; the right key is taken.
TEST_F(EncryptionKeyStoreTest, AStoresCheckValueDecidesAlone) {
    const DataKey original = DataKey::fromBytes(bytes32('O'));
    const DataKey wrong = DataKey::fromBytes(bytes32('W'));
    ASSERT_NE(original.checkValue(), wrong.checkValue());
    auto registration = m_store->registerSealedData(
        sealedData({BlobCipher::seal("sealed by mistake", wrong)}, original.checkValue()));
    m_secrets->write(kEncryptionService, kAccount, wrong.toByteArray());
    EXPECT_EQ(kindOf([&] { m_store->loadOrCreate(); }), EncryptionError::Kind::dataKeyMismatch);
    EXPECT_EQ(kindOf([&] { m_store->exportAsHex(); }), EncryptionError::Kind::dataKeyMismatch);

    m_secrets->remove(kEncryptionService, kAccount);
    writeLegacyFile(wrong.toByteArray());
    const int writes = m_secrets->writeCount();
    EXPECT_EQ(kindOf([&] { m_store->loadOrCreate(); }), EncryptionError::Kind::dataKeyMismatch);
    EXPECT_EQ(m_secrets->writeCount(), writes);
    EXPECT_TRUE(QFile::exists(m_legacyPath));

    QFile::remove(m_legacyPath);
    m_secrets->write(kEncryptionService, kAccount, original.toByteArray());
    EXPECT_EQ(m_store->exportAsHex(), original.toHex());
}

// Every store must be able to open what it holds with the key: a key that
// opens one store's values but not another's is refused, and so is any key
// for a store that holds sealed values of which none could be read. A store
// that holds nothing sealed takes any key, whatever check value it kept.
TEST_F(EncryptionKeyStoreTest, EveryStoreMustOpenWithTheKey) {
    const DataKey original = DataKey::fromBytes(bytes32('O'));
    const DataKey other = DataKey::fromBytes(bytes32('X'));
    Evidence nothingSealed;
    nothingSealed.keyCheck = other.checkValue();
    const struct {
        const char* name;
        std::vector<Evidence> stores;
        bool taken;
    } cases[] = {
        {"one store of two opens",
         {sealedData({BlobCipher::seal("ours", original)}),
          sealedData({BlobCipher::seal("theirs", other)})},
         false},
        {"sealed values, none read", {sealedData({})}, false},
        {"both open",
         {sealedData({BlobCipher::seal("ours", original)}), sealedData({}, original.checkValue())},
         true},
        {"nothing sealed, another key's check value", {nothingSealed}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EncryptionKeyStore keys(m_secrets, kEncryptionService, kAccount, m_legacyPath);
        std::vector<std::shared_ptr<void>> registrations;
        for (const Evidence& evidence : c.stores)
            registrations.push_back(keys.registerSealedData(evidence));
        m_secrets->write(kEncryptionService, kAccount, original.toByteArray());
        if (c.taken) {
            EXPECT_EQ(keys.loadOrCreate(), original);
        } else {
            EXPECT_EQ(kindOf([&] { keys.loadOrCreate(); }), EncryptionError::Kind::dataKeyMismatch);
            // Nor is a new one made over them.
            m_secrets->remove(kEncryptionService, kAccount);
            EXPECT_EQ(kindOf([&] { keys.loadOrCreate(); }), EncryptionError::Kind::dataKeyMissing);
            EXPECT_FALSE(m_secrets->contains(kEncryptionService, kAccount));
        }
    }
}

// The check value stands for one key: the same for every copy of it, another
// for another key, never the "none kept" 0.
TEST(DataKeyCheckValueTest, TellsKeysApart) {
    QSet<qint32> seen;
    for (char seed = 0; seed < 64; ++seed) {
        const DataKey key = DataKey::fromBytes(bytes32(seed));
        EXPECT_EQ(key.checkValue(), DataKey::fromBytes(key.toByteArray()).checkValue());
        EXPECT_NE(key.checkValue(), 0);
        seen.insert(key.checkValue());
    }
    EXPECT_EQ(seen.size(), 64);
}

TEST(EncryptionErrorTest, DescriptionIsGenericAndTellsTheCase) {
    const EncryptionError error = EncryptionError::corruptKeyFile();
    EXPECT_FALSE(error.description().isEmpty());
    EXPECT_NE(error.description(), EncryptionError::decryptionFailed().description());
    EXPECT_EQ(EncryptionError::keychainFailure(5), EncryptionError::keychainFailure(5));
    EXPECT_FALSE(EncryptionError::keychainFailure(5) == EncryptionError::keychainFailure(6));
}
