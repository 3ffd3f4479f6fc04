// What the local account server keeps, and for how long: a deleted item's
// picture goes with the deletion (its file and its record, also across a
// restart and a SIGKILL), and the answers it remembers for changes sent
// again stay for the time a client may send them again, and within a count.
// The built program on a state folder, over HTTPS; a later day is brought
// about by restarting it with its clock ahead.

#include "support/DevServerProcess.h"

#include "Platform/Database/DatabasePool.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <memory>

namespace corvantile::devserver_retention_test {
namespace {

using test::DevServerClient;
using test::DevServerProcess;

const QString kEmail = QStringLiteral("me@localhost");
constexpr qint64 kMinute = 60'000;
constexpr qint64 kHour = 60 * kMinute;

QJsonObject itemChange(const QString& itemId, qint64 at, bool deleted = false,
                       const QString& text = QStringLiteral("text")) {
    return QJsonObject{{"client_op_id", QStringLiteral("u:items:%1:%2").arg(itemId).arg(at)},
                       {"item_id", itemId},
                       {"group_id", "all"},
                       {"content_type", "image"},
                       {"text_content", text},
                       {"visibility_type", 0},
                       {"sort_order", 1},
                       {"is_deleted", deleted},
                       {"last_modified_at", QJsonValue(at)},
                       {"last_modified_device_id", "DEVICE-A"}};
}

QByteArray pictureOf(int seed, qsizetype bytes = 1024 * 1024) {
    QByteArray picture(bytes, Qt::Uninitialized);
    for (qsizetype i = 0; i < picture.size(); ++i) picture[i] = char((i * 7919 + seed) >> 5);
    return picture;
}

class DevServerRetentionTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(home.isValid());
        password = server.addAccount(kEmail);
        ASSERT_FALSE(password.isEmpty());
        ASSERT_TRUE(server.start());
        client = std::make_unique<DevServerClient>(
            QSslCertificate::fromData(server.authorityPem(), QSsl::Pem));
        signIn();
    }

    QString statePath(const QString& name) const { return home.filePath("state/" + name); }

    // A new session: a restart far ahead outlives the one before.
    void signIn() {
        session = client->signIn(server.origin(), kEmail, password, "DEVICE-A");
        ASSERT_FALSE(session.accessToken.isEmpty());
    }

    // A stop and a start with the clock `aheadMs` ahead of the system's.
    void restart(qint64 aheadMs) {
        ASSERT_TRUE(server.stop());
        ASSERT_TRUE(server.start({"--clock-ahead-ms", QString::number(aheadMs)}));
    }

    DevServerClient::Answer push(const QJsonArray& changes) {
        return client->send(server.origin(), session, "POST", "/api/v1/sync/push",
                            QJsonDocument(QJsonObject{{"resource", "items"}, {"changes", changes}})
                                .toJson(QJsonDocument::Compact));
    }

    // The one ack of a push of one change.
    QJsonObject pushOne(const QJsonObject& change) {
        const DevServerClient::Answer answer = push({change});
        EXPECT_EQ(answer.code(), 0) << answer.body.left(300).toStdString();
        return answer.data().value("acks").toArray().at(0).toObject();
    }

    DevServerClient::Answer upload(const QString& itemId, const QByteArray& bytes) {
        return client->send(
            server.origin(), session, "POST", "/api/v1/sync/blob/" + itemId, bytes,
            {{"Content-Type", "application/octet-stream"},
             {"X-Blob-SHA256",
              QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()}});
    }

    DevServerClient::Answer download(const QString& itemId) {
        return client->send(server.origin(), session, "GET", "/api/v1/sync/blob/" + itemId);
    }

    QMap<QString, QJsonObject> pulledItems() {
        const DevServerClient::Answer answer = client->send(
            server.origin(), session, "GET", "/api/v1/sync/pull?resource=items&since=0&limit=500");
        QMap<QString, QJsonObject> rows;
        for (const QJsonValue& row : answer.data().value("items").toArray())
            rows.insert(row.toObject().value("item_id").toString(), row.toObject());
        return rows;
    }

    QStringList pictureFiles() const {
        return QDir(statePath("pictures")).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }
    qint64 pictureBytes() const {
        qint64 bytes = 0;
        for (const QFileInfo& file :
             QDir(statePath("pictures")).entryInfoList(QDir::Files | QDir::Hidden))
            bytes += file.size();
        return bytes;
    }

    // A question to the server's file, asked while no server runs.
    template <typename Result, typename Question>
    Result askTheFile(Question question) const {
        db::DatabasePool pool(statePath("server.db"));
        return pool.read(question);
    }
    QStringList pictureRecords() const {
        return askTheFile<QStringList>([](db::Connection& c) {
            QStringList items;
            for (const db::Row& row :
                 c.query(QStringLiteral("SELECT item_id FROM sync_blobs ORDER BY item_id")))
                items.append(row.text(QStringLiteral("item_id")));
            return items;
        });
    }
    qint64 rememberedAcks(const QString& where = QStringLiteral("1")) const {
        return askTheFile<qint64>([&](db::Connection& c) {
            return c.queryValue(QStringLiteral("SELECT COUNT(*) FROM sync_acks WHERE ") + where)
                .value_or(db::SqlValue())
                .toInt64();
        });
    }

    // What a download of a picture the server never had answers.
    void expectAnsweredAsNoPicture(const DevServerClient::Answer& answer) {
        const DevServerClient::Answer never = download("never-had-a-picture");
        EXPECT_EQ(answer.status, never.status);
        EXPECT_EQ(answer.code(), never.code());
        EXPECT_EQ(answer.status, 404);
    }

    QTemporaryDir home;
    DevServerProcess server{home.filePath("state")};
    std::unique_ptr<DevServerClient> client;
    DevServerClient::Session session;
    QString password;
};

TEST_F(DevServerRetentionTest, ADeletionTakesTheItemsPictureAlongAndNoneIsTakenForItAgain) {
    QJsonArray rows;
    for (int i = 0; i < 3; ++i) rows.append(itemChange(QStringLiteral("pic-%1").arg(i), 1000));
    ASSERT_EQ(push(rows).code(), 0);
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(upload(QStringLiteral("pic-%1").arg(i), pictureOf(i)).code(), 0) << i;
    ASSERT_EQ(pictureFiles().size(), 3);
    const qint64 bytesBefore = pictureBytes();

    // Two deletions, one of them sent again; when their answer is in, the
    // files are gone.
    ASSERT_EQ(pushOne(itemChange("pic-0", 2000, true)).value("status").toString(), "accepted");
    ASSERT_EQ(push({itemChange("pic-1", 2000, true), itemChange("pic-0", 2000, true)}).code(), 0);
    EXPECT_EQ(pictureFiles().size(), 1);
    EXPECT_EQ(pictureBytes(), bytesBefore / 3);
    for (const char* deleted : {"pic-0", "pic-1"}) {
        SCOPED_TRACE(deleted);
        expectAnsweredAsNoPicture(download(deleted));
        // The deleted row names no picture either.
        const QJsonObject row = pulledItems().value(deleted);
        EXPECT_TRUE(row.value("is_deleted").toBool());
        EXPECT_FALSE(row.contains("image_blob_meta"));
        EXPECT_FALSE(row.contains("blob_url"));
        // A picture for it comes too late: refused as for no item, and not kept.
        const DevServerClient::Answer again = upload(deleted, pictureOf(7));
        EXPECT_EQ(again.status, 404);
        EXPECT_EQ(again.code(), 10011);
    }
    EXPECT_EQ(pictureFiles().size(), 1);
    EXPECT_TRUE(download("pic-2").body == pictureOf(2));

    // A SIGKILL right after, a restart: the same.
    server.kill();
    ASSERT_TRUE(server.start());
    EXPECT_EQ(pictureFiles().size(), 1);
    expectAnsweredAsNoPicture(download("pic-0"));
    expectAnsweredAsNoPicture(download("pic-1"));
    EXPECT_TRUE(download("pic-2").body == pictureOf(2));
    EXPECT_EQ(pulledItems().value("pic-2").value("image_blob_meta").toObject().value("size"),
              QJsonValue(qint64(pictureOf(2).size())));
    ASSERT_TRUE(server.stop());
    EXPECT_EQ(pictureRecords(), QStringList{"pic-2"});
}

// The deletion's record is written before its file goes: a server killed
// between the two leaves a file that nothing names, never a record whose
// file is missing, and its next start removes that file. A folder of an
// earlier version, which kept the pictures of deleted items, lets them go at
// the start too.
TEST_F(DevServerRetentionTest, PicturesOfDeletedItemsLeftBehindGoAtTheStart) {
    ASSERT_EQ(
        push({itemChange("killed", 1000), itemChange("earlier", 1000), itemChange("kept", 1000)})
            .code(),
        0);
    const QStringList items{"killed", "earlier", "kept"};
    for (int i = 0; i < items.size(); ++i) ASSERT_EQ(upload(items[i], pictureOf(i)).code(), 0);
    const QStringList filesBefore = pictureFiles();
    ASSERT_EQ(filesBefore.size(), 3);
    const auto bytesOfEvery = [&] {
        QHash<QString, QByteArray> bytes;
        for (const QString& file : pictureFiles()) {
            QFile read(statePath("pictures/" + file));
            EXPECT_TRUE(read.open(QIODevice::ReadOnly));
            bytes.insert(file, read.readAll());
        }
        return bytes;
    };
    const QHash<QString, QByteArray> saved = bytesOfEvery();

    ASSERT_EQ(pushOne(itemChange("killed", 2000, true)).value("status").toString(), "accepted");
    server.kill();
    // As if the kill came after the write and before the file went.
    QString killedFile;
    for (const QString& file : filesBefore) {
        if (pictureFiles().contains(file)) continue;
        killedFile = file;
        QFile put(statePath("pictures/" + file));
        ASSERT_TRUE(put.open(QIODevice::WriteOnly));
        put.write(saved.value(file));
    }
    ASSERT_FALSE(killedFile.isEmpty());
    // As an earlier version left it: a deleted row that still has its picture.
    {
        db::DatabasePool pool(statePath("server.db"));
        pool.write([](db::Connection& c) {
            c.execute(
                QStringLiteral("UPDATE sync_rows SET record = json_set(record, "
                               "'$.is_deleted', json('true')) WHERE row_key = 'earlier'"));
        });
    }
    ASSERT_EQ(pictureFiles().size(), 3);

    ASSERT_TRUE(server.start());
    EXPECT_EQ(pictureFiles().size(), 1);
    EXPECT_FALSE(pictureFiles().contains(killedFile));
    expectAnsweredAsNoPicture(download("killed"));
    expectAnsweredAsNoPicture(download("earlier"));
    EXPECT_FALSE(pulledItems().value("earlier").contains("image_blob_meta"));
    EXPECT_TRUE(download("kept").body == pictureOf(2));
    ASSERT_TRUE(server.stop());
    EXPECT_EQ(pictureRecords(), QStringList{"kept"});
}

// A change sent again while the client may still be waiting for its answer
// gets that answer again, also after a restart; a day later the server has
// let it go, and the change sent then is simply applied again. A conflict
// is not remembered: sent again, it meets the row as it is then.
TEST_F(DevServerRetentionTest, AChangeSentAgainGetsItsAnswerForADayAndThenIsAppliedAgain) {
    const QJsonObject first = itemChange("item-1", 1000);
    const QJsonObject ack = pushOne(first);
    ASSERT_EQ(ack.value("status").toString(), "accepted");
    EXPECT_EQ(pushOne(first), ack);

    // The client's retries of a push end within five minutes; a failed cycle
    // sends it again minutes later, a device that slept when it wakes.
    for (const qint64 later : {5 * kMinute, 40 * kMinute}) {
        SCOPED_TRACE(later);
        restart(later);
        EXPECT_EQ(pushOne(first), ack);
    }

    // An older change meets a conflict with the server's copy as it is.
    const QJsonObject older = itemChange("item-1", 500, false, "older");
    const QJsonObject conflict = pushOne(older);
    ASSERT_EQ(conflict.value("status").toString(), "conflict");
    EXPECT_EQ(conflict.value("server_item").toObject().value("text_content"), "text");
    ASSERT_EQ(pushOne(itemChange("item-1", 3000, false, "newer")).value("status"), "accepted");
    const QJsonObject conflictAgain = pushOne(older);
    EXPECT_EQ(conflictAgain.value("status").toString(), "conflict");
    EXPECT_EQ(conflictAgain.value("server_item").toObject().value("text_content"), "newer");

    restart(25 * kHour);
    ASSERT_TRUE(server.stop());
    EXPECT_EQ(rememberedAcks(), 0);
    ASSERT_TRUE(server.start({"--clock-ahead-ms", QString::number(25 * kHour)}));
    signIn();
    // Applied again: the server's newer row wins, and nothing is lost.
    const QJsonObject late = pushOne(first);
    EXPECT_EQ(late.value("status").toString(), "conflict");
    EXPECT_EQ(late.value("server_item").toObject().value("text_content"), "newer");
    const QJsonObject second = itemChange("item-2", 1000);
    const QJsonObject secondAck = pushOne(second);
    EXPECT_EQ(pushOne(second), secondAck);
}

// However many changes an account pushes, the server remembers the answers
// of the latest ten thousand only, in its file and in its memory.
TEST_F(DevServerRetentionTest, RememberedAnswersStayWithinTheirCount) {
    constexpr int kPushes = 102;
    QJsonObject firstAck, lastAck;
    for (int push = 0; push < kPushes; ++push) {
        QJsonArray changes;
        for (int i = 0; i < 100; ++i)
            changes.append(itemChange(QStringLiteral("i-%1-%2").arg(push).arg(i), 1000));
        const DevServerClient::Answer answer = this->push(changes);
        ASSERT_EQ(answer.code(), 0) << push;
        const QJsonArray acks = answer.data().value("acks").toArray();
        if (push == 0) firstAck = acks.first().toObject();
        lastAck = acks.last().toObject();
    }
    // The latest change sent again gets its answer; the first one, long
    // answered, is applied again.
    EXPECT_EQ(pushOne(itemChange(QStringLiteral("i-%1-99").arg(kPushes - 1), 1000)), lastAck);
    const QJsonObject again = pushOne(itemChange("i-0-0", 1000));
    EXPECT_EQ(again.value("status").toString(), "accepted");
    EXPECT_GT(again.value("version").toInteger(), lastAck.value("version").toInteger());
    ASSERT_TRUE(server.stop());
    EXPECT_EQ(rememberedAcks(), 10000);
}

// A folder of an earlier version remembers every answer, conflicts among
// them, with no time: each is counted from the first start, and the
// conflicts go.
TEST_F(DevServerRetentionTest, AnswersAnEarlierVersionRememberedCountFromTheFirstStart) {
    const QJsonObject first = itemChange("item-1", 1000);
    const QJsonObject ack = pushOne(first);
    ASSERT_TRUE(server.stop());
    {
        db::DatabasePool pool(statePath("server.db"));
        pool.write([](db::Connection& c) {
            c.executeScript(QStringLiteral(
                "ALTER TABLE sync_acks DROP COLUMN stored_at;"
                "INSERT INTO sync_acks (user_id, client_op_id, ack) SELECT user_id, 'op-c', "
                "'{\"status\":\"conflict\",\"pk\":\"item-1\",\"server_item\":{}}' FROM sync_acks;"
                "DELETE FROM schema_migrations WHERE identifier = 'v5_ack_times';"));
        });
    }
    ASSERT_EQ(rememberedAcks(), 2);
    // Started a day after the state was written: the answer is still given.
    ASSERT_TRUE(server.start({"--clock-ahead-ms", QString::number(23 * kHour)}));
    signIn();
    EXPECT_EQ(pushOne(first), ack);
    ASSERT_TRUE(server.stop());
    EXPECT_EQ(rememberedAcks(), 1);
    EXPECT_EQ(rememberedAcks("client_op_id = 'op-c'"), 0);
}

}  // namespace
}  // namespace corvantile::devserver_retention_test
