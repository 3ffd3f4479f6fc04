// The answers the account server remembers for changes sent again go as
// they age while it runs, not only at its next start: from its memory and
// from its file, at the next push of the account. The contract on a real
// state file and a manual clock.

#include "Platform/Clock.h"
#include "Platform/Database/DatabasePool.h"
#include "devserver/ServerContract.h"
#include "devserver/SqliteStateJournal.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <memory>

namespace corvantile::devserver_ack_memory_test {
namespace {

using server::ContractRequest;
using server::ServerContract;
using server::SqliteStateJournal;

constexpr qint64 kHour = 3'600'000;

class DevServerAckMemoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        journal = std::make_unique<SqliteStateJournal>(dir.filePath("server.db"),
                                                       dir.filePath("pictures"));
        ServerContract::Options options;
        options.passwordHashIterations = 1000;
        // Far beyond what a session lasts here.
        options.accessLifetimeSeconds = 30 * 86400;
        contract = std::make_unique<ServerContract>(clock, options);
        contract->restore(journal->load(), journal.get());
        const QString userId = contract->addAccount("a@example.com", "pw");
        accessToken = contract->openSession(userId, "DEVICE-1").accessToken;
    }

    // The ack of a push of one change of item `itemId`, made at `at`.
    QJsonObject push(const QString& itemId, qint64 at) {
        const QJsonObject change{{"client_op_id", QStringLiteral("op:%1:%2").arg(itemId).arg(at)},
                                 {"item_id", itemId},
                                 {"group_id", "all"},
                                 {"content_type", "text"},
                                 {"text_content", "x"},
                                 {"visibility_type", 0},
                                 {"sort_order", 0},
                                 {"is_deleted", false},
                                 {"last_modified_at", QJsonValue(at)},
                                 {"last_modified_device_id", "DEVICE-1"}};
        ContractRequest request;
        request.method = "POST";
        request.route = QStringLiteral("sync/push");
        request.path = QStringLiteral("/api/v1/sync/push");
        request.headers = {{"Authorization", "Bearer " + accessToken.toUtf8()},
                           {"X-Device-Id", "DEVICE-1"}};
        request.body =
            QJsonDocument(QJsonObject{{"resource", "items"}, {"changes", QJsonArray{change}}})
                .toJson(QJsonDocument::Compact);
        const QJsonObject answer = QJsonDocument::fromJson(contract->handle(request).body).object();
        EXPECT_EQ(answer.value("code").toInteger(-1), 0);
        return answer.value("data").toObject().value("acks").toArray().at(0).toObject();
    }

    QStringList rememberedInTheFile() {
        db::DatabasePool pool(dir.filePath("server.db"));
        return pool.read([](db::Connection& c) {
            QStringList operations;
            for (const db::Row& row : c.query(
                     QStringLiteral("SELECT client_op_id FROM sync_acks ORDER BY client_op_id")))
                operations.append(row.text(QStringLiteral("client_op_id")));
            return operations;
        });
    }

    test::TempDir dir;
    ManualClock clock;
    std::unique_ptr<SqliteStateJournal> journal;
    std::unique_ptr<ServerContract> contract;
    QString accessToken;
};

TEST_F(DevServerAckMemoryTest, AnAnswerGoesADayAfterItWasGivenAtTheNextPush) {
    const QJsonObject first = push("a", 1);
    ASSERT_EQ(first.value("status").toString(), "accepted");
    clock.advance(23 * kHour);
    EXPECT_EQ(push("a", 1), first);
    const QJsonObject second = push("b", 1);

    clock.advance(kHour);
    // A day after the first, no push yet: the file still holds it.
    EXPECT_EQ(rememberedInTheFile(), (QStringList{"op:a:1", "op:b:1"}));
    const QJsonObject third = push("c", 1);
    EXPECT_EQ(rememberedInTheFile(), (QStringList{"op:b:1", "op:c:1"}));
    // Sent again now, the first change is applied again; the others keep
    // their answers.
    const QJsonObject again = push("a", 1);
    EXPECT_EQ(again.value("status").toString(), "accepted");
    EXPECT_GT(again.value("version").toInteger(), third.value("version").toInteger());
    EXPECT_EQ(push("b", 1), second);
    EXPECT_EQ(push("c", 1), third);
}

}  // namespace
}  // namespace corvantile::devserver_ack_memory_test
