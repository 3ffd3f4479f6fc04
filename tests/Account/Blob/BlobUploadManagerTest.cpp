#include "Account/Blob/BlobUploadManager.h"
#include "Stores/SQLitePersistence.h"

#include "support/LegacySchemas.h"
#include "support/SyncServerFixture.h"

#include <QCryptographicHash>

#include <gtest/gtest.h>

#include <vector>

namespace corvantile::blob_upload_manager_test {
namespace {

using test::FakeServer;
using Answer = FakeServer::Answer;

// Delegates to the test's manual clock and remembers the waits asked of it,
// so the test can let exactly those waits pass. A recorder of waits only
// leaves out timers bound to an object: the client's deadline of a request
// in flight is one, and passing it would abort the request.
class WaitRecordingClock : public Clock {
public:
    enum class Records { everyTimer, waitsOnly };

    explicit WaitRecordingClock(ManualClock& inner, Records records = Records::everyTimer)
        : m_inner(inner), m_records(records) {}
    qint64 nowMs() const override { return m_inner.nowMs(); }
    TimerId singleShot(qint64 delayMs, QObject* context, std::function<void()> callback) override {
        if (m_records == Records::everyTimer || !context) waits.push_back(delayMs);
        return m_inner.singleShot(delayMs, context, std::move(callback));
    }
    void cancel(TimerId id) override { m_inner.cancel(id); }

    std::vector<qint64> waits;

private:
    ManualClock& m_inner;
    Records m_records;
};

class BlobUploadManagerTest : public ::testing::Test, public test::SyncServerFixture {
protected:
    void SetUp() override {
        ClipboardItem item;
        item.id = QStringLiteral("image-1");
        item.userId = userId;
        item.contentType = ContentType::image;
        item.imageData = test::LegacySchemas::samplePng();
        item.thumbnailData = QByteArray("thumb");
        item.groupId = QStringLiteral("g");
        item.createdAt = item.lastModifiedAt = 1000;
        item.duplicateKey = QStringLiteral("image:image-1");
        item.dirty = 1;
        item.blobStatus = QStringLiteral("local");
        item.blobUrl = QStringLiteral("https://example.invalid/kept");
        store.insertItem(item);
        image = *item.imageData;
        stored = *store.fetchItem(item.id, userId);
    }

    // Runs one upload; every wait the uploader or its client asks for passes
    // on the clock as soon as it is asked for. `onWait` may stop the upload
    // instead of letting a wait of the uploader pass.
    BlobUploadManager::Outcome upload(const ClipboardItem& item, std::stop_source stop = {},
                                      std::function<bool(qint64)> onWait = {}) {
        auto outcome = std::make_shared<test::detail::TaskOutcome<BlobUploadManager::Outcome>>();
        auto driver = test::detail::driveTask<BlobUploadManager::Outcome>(
            uploader.upload(item, userId, QStringLiteral("DEVICE-1"), stop.get_token()), outcome);
        std::size_t handled = 0;
        std::size_t clientHandled = clientClock.waits.size();
        // Waits for an answer: the upload ends or asks the clock to wait.
        const auto answered = [&] {
            return outcome->done || handled < waitClock.waits.size() ||
                   clientHandled < clientClock.waits.size();
        };
        while (QTest::qWaitFor(answered, 20000) && !outcome->done) {
            while (handled < waitClock.waits.size()) {
                const qint64 delay = waitClock.waits[handled++];
                if (onWait && !onWait(delay)) continue;
                clock.advance(delay);
            }
            // The client's own retries of one attempt.
            while (clientHandled < clientClock.waits.size())
                clock.advance(clientClock.waits[clientHandled++]);
        }
        EXPECT_TRUE(outcome->done) << "upload did not finish";
        if (!outcome->done || !outcome->value) return BlobUploadManager::Outcome::stopped;
        return *outcome->value;
    }

    ClipboardItem row() { return *store.fetchItem(QStringLiteral("image-1"), userId); }
    QString sha256Hex() const {
        return QString::fromLatin1(
            QCryptographicHash::hash(image, QCryptographicHash::Sha256).toHex());
    }

    test::StoreTestEnvironment env;
    SQLitePersistence store{env.databasePath, env.blobsRoot};
    WaitRecordingClock waitClock{clock};
    WaitRecordingClock clientClock{clock, WaitRecordingClock::Records::waitsOnly};
    std::unique_ptr<APIClient> uploadClient = [this] {
        auto made = server.makeClient(keychain, clientClock, quickTimeouts());
        made->setRefresher(refresher);
        return made;
    }();
    BlobUploadManager uploader{*uploadClient, store, waitClock};
    QByteArray image;
    ClipboardItem stored;
};

TEST_F(BlobUploadManagerTest, ASuccessRecordsSizeAndHashAndKeepsTheStoredURL) {
    EXPECT_EQ(upload(stored), BlobUploadManager::Outcome::settled);
    const ClipboardItem after = row();
    EXPECT_EQ(after.blobStatus, QStringLiteral("uploaded"));
    EXPECT_EQ(after.blobSize, image.size());
    EXPECT_EQ(after.blobSha256, sha256Hex());
    EXPECT_EQ(after.blobUrl, stored.blobUrl);
    EXPECT_FALSE(after.blobFailReason.has_value());
    EXPECT_EQ(server.contract().store().blob(userId, "image-1"), image);
    const auto requests = server.requests("sync/blob/image-1");
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].header("X-Blob-SHA256"), sha256Hex().toLatin1());
    EXPECT_EQ(requests[0].header("X-Client-Op-Id"),
              (userId + ":blob:image-1:" + sha256Hex().left(32)).toLatin1());
}

TEST_F(BlobUploadManagerTest, ItemsOfAnotherUserOrWithUnsafeIdsAreLeftAlone) {
    const QStringList before = listTree(env.dir.path());
    std::vector<ClipboardItem> cases;
    ClipboardItem other = stored;
    other.userId = QStringLiteral("someone-else");
    cases.push_back(other);
    for (const QString& id : {QString(), QString("."), QString(".."), QString("../x"),
                              QString("a/b"), QString(129, u'a')}) {
        ClipboardItem hostile = stored;
        hostile.id = id;
        cases.push_back(hostile);
    }
    for (const ClipboardItem& item : cases) upload(item);
    EXPECT_TRUE(server.requests().isEmpty());
    EXPECT_EQ(row().blobStatus, QStringLiteral("local"));
    EXPECT_EQ(listTree(env.dir.path()), before);
}

TEST_F(BlobUploadManagerTest, AnItemWithoutItsImageEndsNoneWithoutARequest) {
    ClipboardItem bare = stored;
    bare.id = QStringLiteral("image-2");
    bare.imageData.reset();
    bare.duplicateKey = QStringLiteral("image:image-2");
    store.insertItem(bare);
    EXPECT_EQ(upload(bare), BlobUploadManager::Outcome::settled);
    const ClipboardItem after = *store.fetchItem("image-2", userId);
    EXPECT_EQ(after.blobStatus, QStringLiteral("none"));
    EXPECT_EQ(after.blobFailReason, BlobUploadManager::missingImageReason());
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(BlobUploadManagerTest, AnImageTooLargeForTheServerIsSentOnceAndEndsNone) {
    server.contract().store().setMaxBlobBytes(10);  // answers 413 with 10012
    EXPECT_EQ(upload(stored), BlobUploadManager::Outcome::settled);
    EXPECT_EQ(server.requests("sync/blob/image-1").size(), 1);
    EXPECT_EQ(row().blobStatus, QStringLiteral("none"));
    EXPECT_EQ(row().blobFailReason, BlobUploadManager::tooLargeReason());
    server.contract().store().setMaxBlobBytes(1 << 30);

    // The code alone is enough, whatever the HTTP status.
    server.clearRequests();
    store.updateBlobStatus(stored.id, userId, "local", {}, {}, {}, {});
    server.enqueue("sync/blob/image-1", Answer::envelope(10012, "too big", {}, 400));
    EXPECT_EQ(upload(stored), BlobUploadManager::Outcome::settled);
    EXPECT_EQ(server.requests("sync/blob/image-1").size(), 1);
    EXPECT_EQ(row().blobStatus, QStringLiteral("none"));
    EXPECT_EQ(row().blobFailReason, BlobUploadManager::tooLargeReason());
}

// A refusal of this request for what it carries may pass: three attempts,
// 5 and 15 seconds apart, then "failed" for the next push.
TEST_F(BlobUploadManagerTest, ThreeRefusedAttemptsAreSpacedAndLeaveTheRightReason) {
    const Answer checksum = Answer::envelope(10013, "图片校验失败", {}, 400);
    const Answer bare = Answer::envelope(40000, "", {}, 400);
    const Answer unprocessable = Answer::envelope(40000, "", {}, 422);
    const struct {
        const char* name;
        std::vector<Answer> answers;
        QString reason;
    } cases[] = {
        {"three refusals with a message",
         {checksum, checksum, checksum},
         QStringLiteral("图片校验失败，将自动重试")},
        {"a message, then two refusals without one",
         {checksum, bare, unprocessable},
         QStringLiteral("图片校验失败，将自动重试")},
        {"no message at all",
         {bare, unprocessable, bare},
         BlobUploadManager::genericFailureReason()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.clearRequests();
        waitClock.waits.clear();
        for (const Answer& answer : c.answers) server.enqueue("sync/blob/image-1", answer);
        EXPECT_EQ(upload(stored), BlobUploadManager::Outcome::settled);
        const auto requests = server.requests("sync/blob/image-1");
        ASSERT_EQ(requests.size(), 3);
        EXPECT_EQ(requests[1].receivedAtMs - requests[0].receivedAtMs, 5000);
        EXPECT_EQ(requests[2].receivedAtMs - requests[1].receivedAtMs, 15000);
        for (const auto& request : requests) {
            EXPECT_EQ(request.header("X-Client-Op-Id"), requests[0].header("X-Client-Op-Id"));
            EXPECT_EQ(request.header("X-Blob-SHA256"), sha256Hex().toLatin1());
        }
        EXPECT_EQ(row().blobStatus, QStringLiteral("failed"));
        EXPECT_EQ(row().blobFailReason, c.reason);
    }
}

// A failure that every image would meet (the store hangs, drops the line,
// fails, answers with a page that is no envelope, refuses the session or the
// rate) is not tried again: the call ends at its first such attempt, with
// the item "failed" for the next push, and says that the store is out of
// reach. Tried again as a refusal of this image, each would cost three
// attempts and 20 seconds of waits (minutes for a store that hangs) for
// every image of the push.
TEST_F(BlobUploadManagerTest, AFailureEveryImageWouldMeetEndsTheCallAtOnce) {
    const Answer checksum = Answer::envelope(10013, "图片校验失败", {}, 400);
    const QString generic = BlobUploadManager::genericFailureReason();
    const struct {
        const char* name;
        std::vector<Answer> answers;
        int requests;  // the client's own tries for a failed transfer
        std::vector<qint64> waits;
        QString reason;
    } cases[] = {
        {"a failing store's envelope",
         {Answer::envelope(50000, "存储繁忙", {}, 500)},
         1,
         {},
         QStringLiteral("存储繁忙，将自动重试")},
        {"a gateway's page",
         {Answer::raw(502, "<html>bad gateway</html>", "text/html")},
         1,
         {},
         generic},
        {"an answer that is no envelope", {Answer::malformedJson(200)}, 1, {}, generic},
        // A proxy's page says nothing of the store: one that refuses every
        // body would otherwise set every image aside for good.
        {"a proxy's page for a body too large",
         {Answer::raw(413, "<html>too large</html>", "text/html")},
         1,
         {},
         generic},
        {"a refused token", {Answer::envelope(40100, "", {}, 401)}, 1, {}, generic},
        {"a rate limit",
         {Answer::envelope(42900, "请求过于频繁", {}, 429)},
         1,
         {},
         QStringLiteral("请求过于频繁，将自动重试")},
        {"no answer", {Answer::neverAnswer()}, 3, {}, generic},
        {"a dropped connection", {Answer::cutMidAnswer()}, 3, {}, generic},
        {"a refusal of this image, then no answer",
         {checksum, Answer::neverAnswer()},
         4,
         {5000},
         QStringLiteral("图片校验失败，将自动重试")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.clearRequests();
        server.clearAnswers();
        waitClock.waits.clear();
        for (std::size_t i = 0; i + 1 < c.answers.size(); ++i)
            server.enqueue("sync/blob/image-1", c.answers[i]);
        server.setAnswer("sync/blob/image-1", c.answers.back());
        EXPECT_EQ(upload(stored), BlobUploadManager::Outcome::storeUnreachable);
        EXPECT_EQ(server.requests("sync/blob/image-1").size(), c.requests);
        EXPECT_EQ(waitClock.waits, c.waits);
        EXPECT_EQ(row().blobStatus, QStringLiteral("failed"));
        EXPECT_EQ(row().blobFailReason, c.reason);
        EXPECT_TRUE(log.contains("BlobUploadManager store unreachable id=image-1 code="));
    }
    // The upload asks for no refresh of its own.
    EXPECT_EQ(refresher->calls, 0);

    // Once the store answers again, the next call sends the image.
    server.clearAnswers();
    EXPECT_EQ(upload(stored), BlobUploadManager::Outcome::settled);
    EXPECT_EQ(row().blobStatus, QStringLiteral("uploaded"));
    EXPECT_FALSE(row().blobFailReason.has_value());
}

TEST_F(BlobUploadManagerTest, StoppingDuringAWaitLeavesTheItemUploading) {
    server.setAnswer("sync/blob/image-1", Answer::envelope(10013, "图片校验失败", {}, 400));
    std::stop_source stop;
    const BlobUploadManager::Outcome outcome = upload(stored, stop, [&](qint64) {
        stop.request_stop();  // ends the wait at once
        return false;
    });
    EXPECT_EQ(outcome, BlobUploadManager::Outcome::stopped);
    EXPECT_EQ(server.requests("sync/blob/image-1").size(), 1);
    EXPECT_EQ(row().blobStatus, QStringLiteral("uploading"));
    EXPECT_FALSE(row().blobFailReason.has_value());
}

}  // namespace
}  // namespace corvantile::blob_upload_manager_test
