// The account server's answer to a refresh token that a refresh has just
// replaced: the same pair again while the grace lasts (the answer may have
// been lost on its way back), and the refusal of any replaced token
// otherwise. A grace never mints tokens, and a restart keeps it as it was.

#include "Platform/Clock.h"
#include "Platform/Database/DatabasePool.h"
#include "Security/BlobCipher.h"
#include "Security/DataKey.h"
#include "devserver/ServerContract.h"
#include "devserver/SqliteStateJournal.h"

#include "support/FileContents.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageAuthenticationCode>

#include <functional>
#include <memory>

namespace corvantile::refresh_grace_test {
namespace {

using server::ContractRequest;
using server::ServerContract;
using server::SqliteStateJournal;

struct TokenPair {
    QString access;
    QString refresh;
    friend bool operator==(const TokenPair&, const TokenPair&) = default;
};

// A refresh's answer: its code, and the pair when there is one.
struct RefreshAnswer {
    qint64 code = -1;
    TokenPair pair;
    qint64 accessExpiresIn = 0;
};

// The contract on a state file and a manual clock; a restart reads the file
// into a new contract, as the program does.
// Public: the table's steps below act on it.
class RefreshGraceTest : public ::testing::Test {
public:
    void SetUp() override { begin(); }

    // A new state file with one account, signed in on one device.
    void begin() {
        contract.reset();
        journal.reset();
        dir = std::make_unique<test::TempDir>();
        start();
        userId = contract->addAccount(QStringLiteral("a@example.com"), QStringLiteral("pw"));
        const ServerContract::Session opened = contract->openSession(userId, "DEVICE-1");
        signedIn = {opened.accessToken, opened.refreshToken};
    }

    void start() {
        journal = std::make_unique<SqliteStateJournal>(dir->filePath("server.db"),
                                                       dir->filePath("pictures"));
        ServerContract::Options options;
        options.passwordHashIterations = 1000;
        contract = std::make_unique<ServerContract>(clock, options);
        contract->restore(journal->load(), journal.get());
    }
    void restart() {
        contract.reset();
        journal.reset();
        start();
    }

    // The code of the envelope the contract answers a POST to `route` with.
    qint64 post(const QString& route, const QByteArray& body,
                const std::optional<QString>& accessToken = std::nullopt,
                QJsonObject* data = nullptr, const QByteArray& deviceId = "DEVICE-1") {
        ContractRequest request;
        request.method = "POST";
        request.path = QStringLiteral("/api/v1/") + route;
        request.route = route;
        request.body = body;
        if (accessToken) {
            request.headers = {{"Authorization", "Bearer " + accessToken->toUtf8()},
                               {"X-Device-Id", deviceId}};
        }
        const QJsonObject answer = QJsonDocument::fromJson(contract->handle(request).body).object();
        if (data) *data = answer.value("data").toObject();
        return answer.value("code").toInteger(-1);
    }

    RefreshAnswer refresh(const QString& token) {
        QJsonObject data;
        const qint64 code = post(QStringLiteral("auth/refresh"),
                                 QJsonDocument(QJsonObject{{"refresh_token", token}}).toJson(),
                                 std::nullopt, &data);
        return {code,
                {data.value("access_token").toString(), data.value("refresh_token").toString()},
                data.value("access_expires_in").toInteger()};
    }
    // The code a sync request with this access token gets.
    qint64 useAccess(const QString& accessToken, const QByteArray& deviceId = "DEVICE-1") {
        return post(QStringLiteral("sync/session/end"), {}, accessToken, nullptr, deviceId);
    }
    void signOut(const QString& accessToken) {
        ASSERT_EQ(post(QStringLiteral("auth/logout"), {}, accessToken), 0);
    }

    static qint64 graceMs() { return ServerContract::defaultOptions().refreshGraceSeconds * 1000; }

    std::unique_ptr<test::TempDir> dir;
    ManualClock clock;
    std::unique_ptr<SqliteStateJournal> journal;
    std::unique_ptr<ServerContract> contract;
    QString userId;
    TokenPair signedIn;
};

struct GraceCase {
    const char* name;
    // What happens between the refresh that replaced the token and its reuse.
    std::function<void(RefreshGraceTest& test, const TokenPair& issued)> between;
    qint64 expectedCode;  // 0: the pair the refresh issued, again
};

const GraceCase kGraceCases[] = {
    {"at once", [](RefreshGraceTest&, const TokenPair&) {}, 0},
    {"a moment before the grace ends",
     [](RefreshGraceTest& t, const TokenPair&) { t.clock.advance(t.graceMs() - 1); }, 0},
    {"as the grace ends",
     [](RefreshGraceTest& t, const TokenPair&) { t.clock.advance(t.graceMs()); }, 20010},
    {"after a restart within the grace",
     [](RefreshGraceTest& t, const TokenPair&) {
         t.restart();
         t.clock.advance(t.graceMs() - 1);
     },
     0},
    {"after a restart, as the grace ends",
     [](RefreshGraceTest& t, const TokenPair&) {
         t.restart();
         t.clock.advance(t.graceMs());
     },
     20010},
    {"once the new refresh token was traded in turn",
     [](RefreshGraceTest& t, const TokenPair& issued) {
         EXPECT_EQ(t.refresh(issued.refresh).code, 0);
     },
     20010},
    {"once the new session signed out",
     [](RefreshGraceTest& t, const TokenPair& issued) { t.signOut(issued.access); }, 20010},
    {"once the account's sessions were revoked",
     [](RefreshGraceTest& t, const TokenPair&) { t.contract->revokeSessions(t.userId); }, 20010},
    {"once the account was disabled",
     [](RefreshGraceTest& t, const TokenPair&) { t.contract->setAccountDisabled(t.userId, true); },
     20009},
};

TEST_F(RefreshGraceTest, AReplacedTokenGetsTheSamePairOnlyWhileItsGraceLasts) {
    for (const GraceCase& c : kGraceCases) {
        SCOPED_TRACE(c.name);
        begin();
        const qint64 rotatedAt = clock.nowMs();
        const RefreshAnswer rotated = refresh(signedIn.refresh);
        ASSERT_EQ(rotated.code, 0);
        ASSERT_NE(rotated.pair.refresh, signedIn.refresh);

        c.between(*this, rotated.pair);
        const RefreshAnswer again = refresh(signedIn.refresh);
        EXPECT_EQ(again.code, c.expectedCode);
        if (c.expectedCode != 0) continue;

        // The very pair, nothing minted: one session, whose tokens work.
        EXPECT_EQ(again.pair, rotated.pair);
        EXPECT_EQ(refresh(signedIn.refresh).pair, rotated.pair);
        EXPECT_EQ(contract->sessions(userId).size(), 1);
        EXPECT_EQ(useAccess(again.pair.access), 0);
        // What is left of the access token's hour, not a fresh one.
        EXPECT_EQ(again.accessExpiresIn,
                  (rotatedAt + rotated.accessExpiresIn * 1000 - clock.nowMs() + 999) / 1000);
        EXPECT_EQ(useAccess(signedIn.access), 40100);  // the old access token stays gone
    }
}

TEST_F(RefreshGraceTest, AReplacedTokenThatNeverHadAGraceIsRefused) {
    const RefreshAnswer rotated = refresh(signedIn.refresh);
    ASSERT_EQ(rotated.code, 0);
    // Two refreshes back: its successor has been replaced too.
    ASSERT_EQ(refresh(rotated.pair.refresh).code, 0);
    EXPECT_EQ(refresh(signedIn.refresh).code, 20010);
    EXPECT_EQ(refresh(QStringLiteral("rt_never-issued")).code, 20010);
}

TEST_F(RefreshGraceTest, TheFileHoldsNoTokenAndEndedGracesLeaveIt) {
    const RefreshAnswer rotated = refresh(signedIn.refresh);
    ASSERT_EQ(rotated.code, 0);
    ASSERT_EQ(journal->load().refreshGraces.size(), 1u);
    for (const QString& file : QDir(dir->path()).entryList(QDir::Files)) {
        const QByteArray bytes = test::fileBytes(dir->filePath(file));
        for (const QString& token :
             {signedIn.access, signedIn.refresh, rotated.pair.access, rotated.pair.refresh})
            EXPECT_FALSE(bytes.contains(token.toUtf8())) << file.toStdString();
    }

    // Any refresh after the grace ended takes it out, also from the file.
    clock.advance(graceMs());
    restart();
    EXPECT_EQ(refresh(QStringLiteral("rt_never-issued")).code, 20010);
    EXPECT_TRUE(journal->load().refreshGraces.empty());
    EXPECT_EQ(useAccess(rotated.pair.access), 0);
}

// A grace is of no use once it ended: its record leaves the file then, not
// at the next refresh (which may never come), and one that ended while the
// server was down leaves as it starts.
TEST_F(RefreshGraceTest, AGraceLeavesTheFileWhenItEnds) {
    const RefreshAnswer rotated = refresh(signedIn.refresh);
    ASSERT_EQ(rotated.code, 0);
    ASSERT_EQ(journal->load().refreshGraces.size(), 1u);
    const QByteArray sealed = journal->load().refreshGraces.front().sealedTokens;
    clock.advance(graceMs() - 1);
    EXPECT_EQ(journal->load().refreshGraces.size(), 1u);
    clock.advance(1);
    EXPECT_TRUE(journal->load().refreshGraces.empty());
    EXPECT_EQ(useAccess(rotated.pair.access), 0);
    // A copy of the files taken now holds nothing of the record, in no page
    // and in no log.
    for (const QString& file : QDir(dir->path()).entryList(QDir::Files)) {
        EXPECT_FALSE(test::fileBytes(dir->filePath(file)).contains(sealed)) << file.toStdString();
    }

    const RefreshAnswer again = refresh(rotated.pair.refresh);
    ASSERT_EQ(again.code, 0);
    ASSERT_EQ(journal->load().refreshGraces.size(), 1u);
    contract.reset();  // the server is down
    clock.advance(graceMs());
    start();
    EXPECT_TRUE(journal->load().refreshGraces.empty());
    EXPECT_EQ(useAccess(again.pair.access), 0);
}

QByteArray sha256(const QString& token) {
    return QCryptographicHash::hash(token.toUtf8(), QCryptographicHash::Sha256);
}

// An earlier version sealed a grace's pair under an HMAC keyed by the
// replaced token: a 67-byte key, which HMAC shortens to its SHA-256 digest,
// the very digest the row keeps. Such a file gave the session away to
// whoever read it; opened now, it keeps neither the record nor that session.
TEST_F(RefreshGraceTest, AGraceThatAnEarlierVersionSealedLeavesWithItsSession) {
    const ServerContract::Session other = contract->openSession(userId, "DEVICE-2");
    const QString replaced =
        QStringLiteral("rt_") + QString::fromLatin1(QByteArray(32, '\x7e').toHex());
    const QByteArray pair = QJsonDocument(QJsonObject{{"access_token", signedIn.access},
                                                      {"refresh_token", signedIn.refresh}})
                                .toJson(QJsonDocument::Compact);
    const DataKey earlierKey = DataKey::fromBytes(QMessageAuthenticationCode::hash(
        "corvantile.refresh-grace.v1", replaced.toUtf8(), QCryptographicHash::Sha256));
    const QByteArray sealed = BlobCipher::seal(pair, earlierKey);
    // A grace of that version that had ended: deleted without overwriting,
    // so its row stayed in a free page of the file, digest and all.
    const QString endedReplaced =
        QStringLiteral("rt_") + QString::fromLatin1(QByteArray(32, '\x5a').toHex());
    const QByteArray endedSealed = BlobCipher::seal(
        pair,
        DataKey::fromBytes(QMessageAuthenticationCode::hash(
            "corvantile.refresh-grace.v1", endedReplaced.toUtf8(), QCryptographicHash::Sha256)));
    contract.reset();
    journal.reset();
    {
        // The file as that version left it: the record, and its schema
        // before this version's step.
        db::DatabasePool pool(dir->filePath("server.db"));
        pool.writeWithoutTransaction([&](db::Connection& c) {
            c.queryValue(QStringLiteral("PRAGMA secure_delete = OFF"));
            // Enough of them that their pages went to the file's free list.
            for (int i = 0; i < 100; ++i) {
                c.execute(
                    QStringLiteral("INSERT INTO refresh_graces (replaced_digest, access_digest, "
                                   "sealed_tokens, ends_at) VALUES (?, ?, ?, ?)"),
                    {sha256(endedReplaced + QString::number(i)),
                     sha256(QStringLiteral("at_ended") + QString::number(i)),
                     endedSealed + QByteArray(3000, char(i)), clock.nowMs()});
            }
            c.execute(QStringLiteral("DELETE FROM refresh_graces"));
            c.queryOne(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
            return true;
        });
        ASSERT_TRUE(test::fileBytes(dir->filePath("server.db")).contains(endedSealed));
        pool.write([&](db::Connection& c) {
            c.execute(
                QStringLiteral("INSERT INTO refresh_graces (replaced_digest, access_digest, "
                               "sealed_tokens, ends_at) VALUES (?, ?, ?, ?)"),
                {sha256(replaced), sha256(signedIn.access), sealed, clock.nowMs() + graceMs()});
            c.execute(
                QStringLiteral("DELETE FROM schema_migrations WHERE identifier = "
                               "'v3_refresh_grace_key'"));
        });
        // What the file gave away.
        ASSERT_TRUE(BlobCipher::tryOpen(sealed, DataKey::fromBytes(QMessageAuthenticationCode::hash(
                                                    "corvantile.refresh-grace.v1", sha256(replaced),
                                                    QCryptographicHash::Sha256))));
    }
    start();
    EXPECT_TRUE(journal->load().refreshGraces.empty());
    // Nothing of the record is left in the file's pages or its log.
    for (const QString& file : QDir(dir->path()).entryList(QDir::Files)) {
        const QByteArray bytes = test::fileBytes(dir->filePath(file));
        EXPECT_FALSE(bytes.contains(sealed)) << file.toStdString();
        EXPECT_FALSE(bytes.contains(endedSealed)) << file.toStdString();
    }
    EXPECT_EQ(useAccess(signedIn.access), 40100);
    EXPECT_EQ(refresh(signedIn.refresh).code, 20010);
    EXPECT_EQ(refresh(replaced).code, 20010);
    // The account and its other session stay.
    EXPECT_EQ(useAccess(other.accessToken, "DEVICE-2"), 0);
    EXPECT_EQ(contract->sessions(userId).size(), 1);
}

}  // namespace
}  // namespace corvantile::refresh_grace_test
