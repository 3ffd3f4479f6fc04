/*
 * Tests BlobDownloadManager, which fetches an item's image from the sync server against an
 * expectation of item id, user id, byte count and SHA-256, and keeps a sealed copy per user under
 * the cache root. Each test puts bytes on the fake server as another device's upload would, builds
 * the expectation from the same bytes, and fetches. The tests cover invalid expectations that send
 * nothing and touch no file, copies sealed with the test key and revalidated by ETag, and wrong
 * bodies that drop both the copy and its ETag. They also cover failed answers falling back to a
 * valid copy, and trimming the cache to its size limit.
 */
#include "Account/Blob/BlobDownloadManager.h"
#include "Security/BlobCipher.h"
#include "Services/CaptureLimits.h"

#include "support/DataKeyScope.h"
#include "support/SyncServerFixture.h"
#include "support/TempDir.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <limits>

#include <gtest/gtest.h>

namespace corvantile::blob_download_manager_test {
namespace {

using test::FakeServer;
using Answer = FakeServer::Answer;

// QByteArray::toHex gives lower-case hex, the form the expectations below start from.
QString sha256Hex(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

class BlobDownloadManagerTest : public ::testing::Test, public test::SyncServerFixture {
protected:
    // The cache root must exist before each test; the user folder under it is left to the
    // downloader or to the test.
    void SetUp() override { ASSERT_TRUE(QDir().mkpath(root)); }

    BlobExpectation expect(const QString& itemId, const QByteArray& bytes) const {
        // The expectation takes the size and hash of exactly the bytes the server holds, so a
        // fetch of them verifies.
        return BlobExpectation{itemId, userId, bytes.size(), sha256Hex(bytes)};
    }
    // Puts the image on the server as an upload from another device would.
    void putOnServer(const QString& itemId, const QByteArray& bytes) {
        server.contract().store().uploadBlob(
            userId, itemId, bytes,
            QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
    }
    std::optional<QByteArray> fetch(const BlobExpectation& e) {
        return run(downloader.fetchBlob(e));
    }
    QString cacheFile(const QString& itemId) const {
        // Cache layout: one folder per user under the root, with one ".blob" file per item.
        return root + "/" + userId + "/" + itemId + ".blob";
    }
    QList<FakeServer::RecordedRequest> blobRequests(const QString& itemId) const {
        return server.requests("sync/blob/" + itemId);
    }

    test::KeyStoreScope keys;
    test::TempDir dir;
    QString root = dir.filePath("data/blob_cache");
    // Declared after keys and root, so both exist when the downloader is built from them.
    BlobDownloadManager downloader{*client, root, *keys.store};
    const QByteArray image = QByteArray("full-size image bytes ").repeated(40);
};

TEST_F(BlobDownloadManagerTest, InvalidExpectationsAnswerNothingAndSendNothing) {
    const QByteArray bytes = image;
    putOnServer("item-1", bytes);
    const QString goodHash = sha256Hex(bytes);
    // These ids are rejected whether they stand as the item id or the user id: path steps,
    // separators, an empty id, 129 characters, a space and a non-ASCII letter.
    const QStringList hostileIds{"..", "../x", "a/b", ".", "", QString(129, u'a'), "a b", "ü"};
    // Size and hash faults: a negative size, a hash one digit short, a non-hex digit, and a hash
    // one digit long.
    std::vector<BlobExpectation> cases{
        {"item-1", userId, -1, goodHash},
        {"item-1", userId, bytes.size(), goodHash.left(63)},
        {"item-1", userId, bytes.size(), goodHash.left(63) + "g"},
        {"item-1", userId, bytes.size(), goodHash + "0"},
    };
    for (const QString& id : hostileIds) {
        cases.push_back({id, userId, bytes.size(), goodHash});
        cases.push_back({"item-1", id, bytes.size(), goodHash});
    }
    const QStringList before = listTree(dir.path());
    for (const BlobExpectation& e : cases) {
        EXPECT_FALSE(e.isValid()) << e.itemId.toStdString() << " / " << e.userId.toStdString();
        EXPECT_EQ(fetch(e), std::nullopt);
    }
    EXPECT_TRUE(server.requests().isEmpty());
    EXPECT_EQ(listTree(dir.path()), before);
    // "../x" as the user id would resolve beside the cache root, at data/x, and no such path was
    // created.
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("data/x")));

    // The same image with its hash in upper case is valid and verifies.
    BlobExpectation upper = expect("item-1", bytes);
    upper.sha256Hex = upper.sha256Hex.toUpper();
    // The hash is matched without regard to letter case.
    EXPECT_EQ(fetch(upper), bytes);
}

// A picture read straight off the clipboard may be up to 64 MiB, and it is
// uploaded whole: another device downloads one of 30 MiB whole. The size an
// expectation states comes from the server: one above the largest picture a
// capture keeps is refused before anything is asked for, so that no answer
// of that size is ever taken in.
TEST_F(BlobDownloadManagerTest, APictureUpToTheLargestACaptureKeepsIsFetchedAndNoLarger) {
    server.contract().store().setMaxBlobBytes(CaptureLimits::maxCapturedImageBytes);
    const QByteArray picture(30 * 1024 * 1024, 'i');
    putOnServer("picture", picture);
    const BlobExpectation fits = expect("picture", picture);
    EXPECT_TRUE(fits.isValid());
    BlobExpectation largest = fits;
    // A stated size equal to the capture limit is valid; only larger sizes are refused.
    largest.byteCount = CaptureLimits::maxCapturedImageBytes;
    EXPECT_TRUE(largest.isValid());

    BlobExpectation over = fits;
    over.itemId = "over";
    for (const qint64 declared :
         {CaptureLimits::maxCapturedImageBytes + 1, qint64(80) * 1024 * 1024,
          qint64(600) * 1000 * 1000, std::numeric_limits<qint64>::max()}) {
        over.byteCount = declared;
        EXPECT_FALSE(over.isValid()) << declared;
        EXPECT_EQ(fetch(over), std::nullopt) << declared;
    }
    // None of the refused sizes produced a request or a cache file.
    EXPECT_TRUE(blobRequests("over").isEmpty());
    EXPECT_FALSE(QFileInfo::exists(cacheFile("over")));

    EXPECT_EQ(run(downloader.fetchBlob(fits)), picture);
    EXPECT_EQ(blobRequests("picture").size(), 1);
    EXPECT_TRUE(QFileInfo::exists(cacheFile("picture")));
}

TEST_F(BlobDownloadManagerTest, CopiesAreSealedAndRevalidatedWithTheirETag) {
    putOnServer("item-1", image);
    const BlobExpectation e = expect("item-1", image);

    EXPECT_EQ(fetch(e), image);
    ASSERT_EQ(blobRequests("item-1").size(), 1);
    // The first fetch has no ETag to offer.
    EXPECT_FALSE(blobRequests("item-1")[0].header("If-None-Match").has_value());

    // The cache file is the sealed image, private to the user.
    QFile file(cacheFile("item-1"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray sealed = file.readAll();
    EXPECT_EQ(BlobCipher::tryOpen(sealed, keys.key()), image);
    // The mask 0x0077 covers the group and other permission bits; the user folder is checked in
    // the same way.
    EXPECT_EQ((file.permissions() & 0x0077).toInt(), 0);  // no group or other bits
    EXPECT_EQ((QFileInfo(root + "/" + userId).permissions() & 0x0077).toInt(), 0);

    // The next fetch offers the ETag; the 304 answers the cached copy.
    EXPECT_EQ(fetch(e), image);
    ASSERT_EQ(blobRequests("item-1").size(), 2);
    EXPECT_TRUE(blobRequests("item-1")[1].header("If-None-Match").has_value());

    // With the cache file gone the remembered ETag is not offered.
    ASSERT_TRUE(QFile::remove(cacheFile("item-1")));
    EXPECT_EQ(fetch(e), image);
    // The third request, made with no cache file, is unconditional again.
    EXPECT_FALSE(blobRequests("item-1")[2].header("If-None-Match").has_value());
}

TEST_F(BlobDownloadManagerTest,
       AWrongOrOversizedBodyAnswersNothingRemovesTheCopyAndForgetsTheETag) {
    putOnServer("item-1", image);
    const BlobExpectation e = expect("item-1", image);
    const struct {
        const char* name;
        QByteArray body;
    } cases[] = {
        {"one byte short", image.chopped(1)},
        {"same size, other bytes", QByteArray(image.size(), 'x')},
        {"longer than expected", image + QByteArray(4 * 1024 * 1024, 'y')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case first re-fetches so that a good copy and its ETag exist, then serves its wrong
        // body once.
        ASSERT_EQ(fetch(e), image);  // a good copy and its ETag first
        server.enqueue("sync/blob/item-1",
                       Answer::raw(200, c.body, QByteArrayLiteral("application/octet-stream")));
        // A body that fails the size or hash check answers nothing and removes the copy.
        EXPECT_EQ(fetch(e), std::nullopt);
        EXPECT_FALSE(QFileInfo::exists(cacheFile("item-1")));
        // The ETag is forgotten: the next request is unconditional.
        server.clearRequests();
        EXPECT_EQ(fetch(e), image);
        ASSERT_EQ(blobRequests("item-1").size(), 1);
        EXPECT_FALSE(blobRequests("item-1")[0].header("If-None-Match").has_value());
    }
}

TEST_F(BlobDownloadManagerTest, FailedAnswersFallBackToAValidCachedCopy) {
    putOnServer("item-1", image);
    const BlobExpectation e = expect("item-1", image);
    // item-2 was never fetched, so no answer can fall back to a copy of it.
    const BlobExpectation uncached = expect("item-2", image);
    const struct {
        const char* name;
        Answer answer;
    } cases[] = {
        {"404", Answer::envelope(10011, "资源不存在", QJsonValue(QJsonValue::Undefined), 404)},
        {"500 html", Answer::raw(500, "<html>oops</html>", "text/html")},
        {"401", Answer::envelope(40100, "unauthorized", QJsonValue(QJsonValue::Undefined), 401)},
        {"time-out", Answer::neverAnswer()},
        {"dropped connection", Answer::cutMidAnswer()},
    };
    ASSERT_EQ(fetch(e), image);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every blob path gets this failure until it is cleared at the end of the case.
        server.setAnswer("sync/blob/*", c.answer);
        EXPECT_EQ(fetch(e), image);
        EXPECT_EQ(fetch(uncached), std::nullopt);
        server.clearAnswers();
    }
    // Even the 401 answer started no token refresh.
    EXPECT_EQ(refresher->calls, 0);
}

TEST_F(BlobDownloadManagerTest, AnErrorAnswerLargerThanASmallImageKeepsItsCachedCopy) {
    // Smaller than every error body below: only a 200 is held to its size.
    const QByteArray small("the 25-byte image, cached");
    ASSERT_EQ(small.size(), 25);
    putOnServer("item-s", small);
    const BlobExpectation e = expect("item-s", small);
    ASSERT_EQ(fetch(e), small);
    const struct {
        const char* name;
        Answer answer;
    } cases[] = {
        {"404 envelope",
         Answer::envelope(10011, "资源不存在", QJsonValue(QJsonValue::Undefined), 404)},
        {"502 html page", Answer::raw(502, "<html><body>Bad Gateway</body></html>.", "text/html")},
        {"503 of 1 MiB", Answer::raw(503, QByteArray(1 << 20, 'x'), "text/plain")},
        {"200 one byte over the size", Answer::raw(200, small + "!", "image/png")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.setAnswer("sync/blob/*", c.answer);
        // Only the case named "200…" is a success answer; its 26-byte body exceeds the 25
        // expected, so it is refused and the copy goes. The error bodies are all larger than 25
        // bytes but are not held to the size, so the copy stays.
        const bool isOk = QByteArray(c.name).startsWith("200");
        EXPECT_EQ(fetch(e), isOk ? std::nullopt : std::optional<QByteArray>(small));
        EXPECT_EQ(QFileInfo::exists(cacheFile("item-s")), !isOk);
        server.clearAnswers();
        // The copy and its ETag stand (a refused 200 starts over).
        server.clearRequests();
        EXPECT_EQ(fetch(e), small);
        ASSERT_EQ(blobRequests("item-s").size(), 1);
        // The ETag is offered again only where the copy survived.
        EXPECT_EQ(blobRequests("item-s")[0].header("If-None-Match").has_value(), !isOk);
    }
}

TEST_F(BlobDownloadManagerTest, AnUnsealedCacheFileIsSealedWhenRightAndRemovedWhenWrong) {
    // Every download fails, so any image returned can only come from the cache file.
    server.setAnswer("sync/blob/*", Answer::raw(500, "down", "text/plain"));
    ASSERT_TRUE(QDir().mkpath(root + "/" + userId));
    const auto writeFile = [&](const QString& itemId, const QByteArray& bytes) {
        QFile file(cacheFile(itemId));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    };
    writeFile("plain", image);
    // A plain file holding the right bytes is returned and rewritten sealed.
    EXPECT_EQ(fetch(expect("plain", image)), image);
    QFile resealed(cacheFile("plain"));
    ASSERT_TRUE(resealed.open(QIODevice::ReadOnly));
    EXPECT_EQ(BlobCipher::tryOpen(resealed.readAll(), keys.key()), image);

    writeFile("other", QByteArray("not the image"));
    EXPECT_EQ(fetch(expect("other", image)), std::nullopt);
    EXPECT_FALSE(QFileInfo::exists(cacheFile("other")));

    // A sealed copy of other bytes is removed as well.
    writeFile("sealed-other", BlobCipher::seal(QByteArray("else"), keys.key()));
    EXPECT_EQ(fetch(expect("sealed-other", image)), std::nullopt);
    EXPECT_FALSE(QFileInfo::exists(cacheFile("sealed-other")));
}

// Sparse files: the sizes count, almost nothing is written.
void makeSparse(const QString& path, qint64 size, qint64 ageSeconds) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.resize(size));
    ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-ageSeconds),
                                 QFileDevice::FileModificationTime));
}

TEST_F(BlobDownloadManagerTest, StoringPurgesTheLeastRecentlyUsedFilesDownToTheLimit) {
    constexpr qint64 MiB = 1024 * 1024;
    const QString folder = root + "/" + userId;
    ASSERT_TRUE(QDir().mkpath(folder));
    putOnServer("new", image);
    // The new copy takes the image size plus the cipher's overhead on disk.
    const qint64 newFile = image.size() + BlobCipher::overhead;

    // Exactly at the limit with the new file: nothing goes.
    makeSparse(folder + "/a.blob", BlobDownloadManager::cacheLimitBytes - newFile, 100);
    ASSERT_EQ(fetch(expect("new", image)), image);
    EXPECT_TRUE(QFileInfo::exists(folder + "/a.blob"));
    ASSERT_TRUE(QFile::remove(folder + "/a.blob"));

    // 600 MiB with the new file: the oldest 100 MiB go, exactly 500 MiB stay.
    ASSERT_TRUE(QFile::remove(cacheFile("new")));
    // The totals come to 100 + (100 - new) + 4 × 100 + new = 600 MiB. The oldest 100 MiB go first,
    // leaving exactly the limit, so the next oldest, older.blob, stays.
    makeSparse(folder + "/oldest.blob", 100 * MiB, 600);
    makeSparse(folder + "/older.blob", 100 * MiB - newFile, 500);
    for (int i = 0; i < 4; ++i)
        makeSparse(folder + QString("/recent-%1.blob").arg(i), 100 * MiB, 400 - i);
    ASSERT_EQ(fetch(expect("new", image)), image);
    EXPECT_FALSE(QFileInfo::exists(folder + "/oldest.blob"));
    qint64 kept = 0;
    for (const QFileInfo& info : QDir(folder).entryInfoList(QDir::Files)) kept += info.size();
    EXPECT_EQ(kept, BlobDownloadManager::cacheLimitBytes);
    EXPECT_TRUE(QFileInfo::exists(folder + "/older.blob"));
    EXPECT_TRUE(QFileInfo::exists(cacheFile("new")));
}

}  // namespace
}  // namespace corvantile::blob_download_manager_test
