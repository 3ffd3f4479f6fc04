// What the account server keeps while it runs, on a real state file (or in
// memory) and a manual clock: the answers it remembers for changes sent again go as they
// age, not only at its next start (from its memory and from its file, at the
// next push of the account); and the picture files of deleted items go each
// on its own, one that cannot be removed holding back none of the others.

#include "Platform/Clock.h"
#include "Platform/Database/DatabasePool.h"
#include "Platform/SystemLog.h"
#include "devserver/ServerContract.h"
#include "devserver/SqliteStateJournal.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <memory>

namespace corvantile::devserver_state_bounds_test {
namespace {

using server::ContractRequest;
using server::ServerContract;
using server::SqliteStateJournal;

constexpr qint64 kHour = 3'600'000;

QJsonObject itemChange(const QString& itemId, qint64 at, bool deleted = false) {
    return QJsonObject{{"client_op_id", QStringLiteral("op:%1:%2").arg(itemId).arg(at)},
                       {"item_id", itemId},
                       {"group_id", "all"},
                       {"content_type", "image"},
                       {"visibility_type", 0},
                       {"sort_order", 0},
                       {"is_deleted", deleted},
                       {"last_modified_at", QJsonValue(at)},
                       {"last_modified_device_id", "DEVICE-1"}};
}

class DevServerStateBoundsTest : public ::testing::Test {
protected:
    void SetUp() override {
        journal = std::make_unique<SqliteStateJournal>(dir.filePath("server.db"),
                                                       dir.filePath("pictures"));
        open(journal.get());
    }

    // A server on `journal`; with none, one that holds everything in memory,
    // pictures included (as the tests' fake server does).
    void open(SqliteStateJournal* on) {
        ServerContract::Options options;
        options.passwordHashIterations = 1000;
        // Far beyond what a session lasts here.
        options.accessLifetimeSeconds = 30 * 86400;
        contract = std::make_unique<ServerContract>(clock, options);
        if (on) contract->restore(on->load(), on);
        userId = contract->addAccount("a@example.com", "pw");
        accessToken = contract->openSession(userId, "DEVICE-1").accessToken;
    }

    // The envelope of the request, sent with the session.
    QJsonObject send(const QString& route, const QByteArray& body,
                     QList<std::pair<QByteArray, QByteArray>> headers = {}) {
        ContractRequest request;
        request.method = "POST";
        request.route = route;
        request.path = QStringLiteral("/api/v1/") + route;
        headers << std::pair<QByteArray, QByteArray>{"Authorization",
                                                     "Bearer " + accessToken.toUtf8()}
                << std::pair<QByteArray, QByteArray>{"X-Device-Id", "DEVICE-1"};
        request.headers = headers;
        request.body = body;
        return QJsonDocument::fromJson(contract->handle(request).body).object();
    }

    // The acks of a push of `changes`.
    QJsonArray push(const QJsonArray& changes) {
        const QJsonObject answer =
            send(QStringLiteral("sync/push"),
                 QJsonDocument(QJsonObject{{"resource", "items"}, {"changes", changes}})
                     .toJson(QJsonDocument::Compact));
        EXPECT_EQ(answer.value("code").toInteger(-1), 0);
        return answer.value("data").toObject().value("acks").toArray();
    }
    // The ack of a push of one change of item `itemId`, made at `at`.
    QJsonObject push(const QString& itemId, qint64 at) {
        return push(QJsonArray{itemChange(itemId, at)}).at(0).toObject();
    }

    void upload(const QString& itemId, const QByteArray& bytes) {
        const QJsonObject answer =
            send(QStringLiteral("sync/blob/") + itemId, bytes,
                 {{"X-Blob-SHA256",
                   QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()}});
        EXPECT_EQ(answer.value("code").toInteger(-1), 0) << itemId.toStdString();
    }

    // The values of `column` of `table`, in order.
    QStringList inTheFile(const QString& table, const QString& column) {
        db::DatabasePool pool(dir.filePath("server.db"));
        return pool.read([&](db::Connection& c) {
            QStringList values;
            for (const db::Row& row :
                 c.query(QStringLiteral("SELECT %1 FROM %2 ORDER BY %1").arg(column, table)))
                values.append(row.text(column));
            return values;
        });
    }
    QStringList rememberedInTheFile() {
        return inTheFile(QStringLiteral("sync_acks"), QStringLiteral("client_op_id"));
    }
    QStringList pictureFiles() const {
        return QDir(dir.filePath("pictures")).entryList(QDir::Files, QDir::Name);
    }

    test::TempDir dir;
    ManualClock clock;
    std::unique_ptr<SqliteStateJournal> journal;
    std::unique_ptr<ServerContract> contract;
    QString userId;
    QString accessToken;
};

TEST_F(DevServerStateBoundsTest, AnAnswerGoesADayAfterItWasGivenAtTheNextPush) {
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

// A device that copies picture after picture and lets the oldest go: the
// server keeps the pictures of the live items only, however many came and
// went: in its folder and its file, or in its memory.
TEST_F(DevServerStateBoundsTest, ManyCopiesLeaveThePicturesOfTheLiveItemsOnly) {
    constexpr int kLive = 5;
    constexpr int kCopies = 150;
    constexpr qsizetype kPictureBytes = 64 * 1024;
    for (const bool onFile : {true, false}) {
        SCOPED_TRACE(onFile ? "on file" : "in memory");
        if (!onFile) open(nullptr);
        for (int copy = 0; copy < kCopies; ++copy) {
            const QString item = QStringLiteral("copy-%1").arg(copy);
            QJsonArray changes{itemChange(item, 1 + copy)};
            if (copy >= kLive)
                changes.append(
                    itemChange(QStringLiteral("copy-%1").arg(copy - kLive), 1 + copy, true));
            push(changes);
            upload(item, QByteArray(kPictureBytes, char(copy)));
        }
        qsizetype held = 0;
        for (int copy = 0; copy < kCopies; ++copy)
            held += contract->store()
                        .blob(userId, QStringLiteral("copy-%1").arg(copy))
                        .value_or(QByteArray())
                        .size();
        EXPECT_EQ(held, kLive * kPictureBytes);
        EXPECT_EQ(contract->store().blob(userId, QStringLiteral("copy-%1").arg(kCopies - 1)),
                  QByteArray(kPictureBytes, char(kCopies - 1)));
        if (onFile) {
            EXPECT_EQ(pictureFiles().size(), kLive);
            EXPECT_EQ(inTheFile(QStringLiteral("sync_blobs"), QStringLiteral("item_id")).size(),
                      kLive);
        }
    }
}

// A picture file that cannot be removed (here a folder stands in its place,
// so that every try fails) is named in the log; the deletions are answered,
// every record goes, and every other file goes.
TEST_F(DevServerStateBoundsTest, APictureFileThatCannotGoHoldsBackNoneOfTheOthers) {
    struct Case {
        const char* name;
        QList<int> stuck;  // indices of the items whose file cannot go
    };
    const QList<Case> cases = {{"one of them", {2}}, {"all of them", {0, 1, 2, 3, 4}}};
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ++round;
        QStringList items;
        QJsonArray created;
        for (int i = 0; i < 5; ++i) {
            items << QStringLiteral("r%1-%2").arg(round).arg(i);
            created.append(itemChange(items.last(), 1));
        }
        push(created);
        for (const QString& item : items) {
            const QStringList before = pictureFiles();
            upload(item, item.toUtf8().repeated(1000));
            for (const QString& file : pictureFiles())
                if (!before.contains(file) && c.stuck.contains(items.indexOf(item))) {
                    // Its file becomes a folder that holds a file.
                    const QString path = dir.filePath("pictures/" + file);
                    ASSERT_TRUE(QFile::remove(path));
                    ASSERT_TRUE(QDir().mkpath(path + "/inside"));
                }
        }
        const QStringList stuckFiles =
            QDir(dir.filePath("pictures")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        ASSERT_EQ(stuckFiles.size(), c.stuck.size());

        const SystemLog::Capture log;
        QJsonArray deletions;
        for (const QString& item : items) deletions.append(itemChange(item, 2, true));
        const QJsonArray acks = push(deletions);
        ASSERT_EQ(acks.size(), items.size());
        for (const QJsonValue& ack : acks)
            EXPECT_EQ(ack.toObject().value("status").toString(), "accepted");
        EXPECT_EQ(pictureFiles(), QStringList());
        EXPECT_EQ(inTheFile(QStringLiteral("sync_blobs"), QStringLiteral("item_id")),
                  QStringList());
        for (const QString& file : stuckFiles) {
            EXPECT_EQ(log.count("cannot remove the picture file " + file), 1)
                << file.toStdString() << "\n"
                << log.lines().join('\n').toStdString();
            ASSERT_TRUE(QDir(dir.filePath("pictures/" + file)).removeRecursively());
        }
    }
}

}  // namespace
}  // namespace corvantile::devserver_state_bounds_test
