/*
 * Tests the thumbnail cache by feeding its decodes through ControlledDecodes, which keeps each
 * decode pending until the test finishes it by index, and through a DecodeGate that lets four
 * decodes run at once in these tests. Each request returns a QCoro task of an optional image.
 * settle() lets suspended coroutines advance, and test::awaitTask drives a task to its result. The
 * fixture's TearDown finishes leftover decodes so gate slots come back. The last tests swap in
 * ready-future decoders and the real ImageDecoding functions to check the byte limit and decoding
 * straight to thumbnail size.
 */
#include "Services/ThumbnailImageCache.h"
#include "support/AwaitTask.h"

#include "ControlledDecodes.h"
#include "Models/DeclaredPictures.h"
#include "Platform/SystemLog.h"
#include "Services/DecodeGate.h"
#include "support/HostilePictures.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QFuture>
#include <QImageReader>
#include <QPromise>

#include <QCoro/QCoroTask>

#include <stop_token>

using namespace corvantile;

namespace {

using ImageResult = std::optional<QImage>;

// Encodes the image as PNG into an in-memory buffer. The real-decoder test uses it for valid
// input, and cut to 20 bytes for a broken one.
QByteArray pngData(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

class ThumbnailImageCacheTest : public ::testing::Test {
protected:
    // Finishes pending decodes with an empty image and settles, for at most ten rounds, so no
    // coroutine stays suspended when the test ends. The gate counts are then checked to show that
    // every acquired slot was released.
    void TearDown() override {
        // Nothing may stay suspended on a promise or the gate past the test.
        for (int round = 0; round < 10 && (decodes.started() > 0); ++round) {
            decodes.finishAll(QImage());
            settle();
        }
        EXPECT_EQ(gate.activeCount(), 0) << "every slot given must be given back";
        EXPECT_EQ(gate.waiterCount(), 0);
    }

    ControlledDecodes decodes;
    DecodeGate gate;
    // Declared after decodes and gate, so both are built before the cache and destroyed after it.
    ThumbnailImageCache cache{decodes.step(), gate};
    const QImage red = imageOfSize(4, 4, Qt::red);
    const QImage blue = imageOfSize(4, 4, Qt::blue);
};

TEST_F(ThumbnailImageCacheTest, DecodesOnceAndThenServesTheCachedImage) {
    auto first = cache.decodedImage("a", "bytes-a");
    settle();
    ASSERT_EQ(decodes.started(), 1);
    EXPECT_EQ(decodes.dataOf(0), "bytes-a");
    // Not ready, because decode 0 stays pending until finish(0, ...) below.
    EXPECT_FALSE(first.isReady());

    decodes.finish(0, red);
    const ImageResult decoded = test::awaitTask(std::move(first));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, red);
    // The slot goes back to the gate as soon as the decode ends, before any second request.
    EXPECT_EQ(gate.activeCount(), 0);

    auto second = cache.decodedImage("a", "bytes-a");
    // Ready without settle(), because a cache hit never suspends on the gate or on a decode.
    ASSERT_TRUE(second.isReady());
    EXPECT_EQ(test::awaitTask(std::move(second)), std::optional(red));
    EXPECT_EQ(decodes.started(), 1) << "a cached image needs no new decode";
    EXPECT_EQ(cache.cachedImage("a"), std::optional(red));
}

// Gate capacity: requests a to d take the four slots and e queues as the single waiter.
TEST_F(ThumbnailImageCacheTest, FiveSimultaneousDecodesRunFourAtATime) {
    std::vector<QCoro::Task<ImageResult>> requests;
    for (const char* id : {"a", "b", "c", "d", "e"})
        requests.push_back(cache.decodedImage(id, QByteArray(id)));
    settle();
    EXPECT_EQ(decodes.started(), 4);
    EXPECT_EQ(gate.waiterCount(), 1);

    // Finishing index 2 (request "c") frees one slot. The queued request then starts as decode
    // index 4 with data "e".
    decodes.finish(2, red);
    settle();
    ASSERT_EQ(decodes.started(), 5) << "the fifth runs once a slot is free";
    EXPECT_EQ(decodes.dataOf(4), "e");
    ASSERT_TRUE(requests[2].isReady());
    EXPECT_EQ(test::awaitTask(std::move(requests[2])), std::optional(red));
}

// Both cases bump the cache generation while decode "a" is in flight, so the decode finishes under
// a stale generation. Dropping an unrelated id counts too, because dropThumbnail also advances the
// generation (see the next test).
TEST_F(ThumbnailImageCacheTest, ThrowingAwayImagesDuringADecodeStoresNothing) {
    struct Case {
        const char* name;
        void (*throwAway)(ThumbnailImageCache&);
        const char* logLine;
    };
    const Case cases[] = {
        {"invalidateAll", [](ThumbnailImageCache& c) { c.invalidateAll(); },
         "ThumbnailImageCache: invalidateAll"},
        {"drop of another item", [](ThumbnailImageCache& c) { c.dropThumbnail("other"); }, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Decode indexes keep counting across cases, so the count before this case is the index of
        // the decode it starts.
        const int before = decodes.started();
        auto request = cache.decodedImage("a", "bytes");
        settle();
        ASSERT_EQ(decodes.started(), before + 1);

        // Created before throwAway so the capture sees the line that invalidateAll writes. The
        // drop case has no line to check.
        SystemLog::Capture log;
        c.throwAway(cache);
        if (c.logLine) {
            EXPECT_TRUE(log.contains(c.logLine));
        }
        decodes.finish(before, red);

        EXPECT_EQ(test::awaitTask(std::move(request)), std::nullopt)
            << "a stale decode is discarded, not returned";
        EXPECT_EQ(cache.cachedImage("a"), std::nullopt);
        EXPECT_EQ(gate.activeCount(), 0);
    }
}

TEST_F(ThumbnailImageCacheTest, DropThumbnailRemovesOnlyThatItem) {
    auto a = cache.decodedImage("a", "a");
    auto b = cache.decodedImage("b", "b");
    settle();
    decodes.finishAll(red);
    test::awaitTask(std::move(a));
    test::awaitTask(std::move(b));
    // Recorded after both images are stored, so the drop below is the only change to the
    // generation.
    const quint64 generation = cache.generation();

    cache.dropThumbnail("a");
    EXPECT_EQ(cache.cachedImage("a"), std::nullopt);
    EXPECT_EQ(cache.cachedImage("b"), std::optional(red));
    // Dropping one id advances the generation by exactly one, which is what makes in-flight
    // decodes of other ids stale.
    EXPECT_EQ(cache.generation(), generation + 1);
}

// The stop comes after the decode has taken its slot. The finished image is thrown away, and the
// slot is still released.
TEST_F(ThumbnailImageCacheTest, StopDuringTheDecodeYieldsNothingAndFreesTheSlot) {
    std::stop_source stop;
    auto request = cache.decodedImage("a", "bytes", stop.get_token());
    settle();
    ASSERT_EQ(gate.activeCount(), 1);

    stop.request_stop();
    decodes.finish(0, red);
    EXPECT_EQ(test::awaitTask(std::move(request)), std::nullopt);
    EXPECT_EQ(cache.cachedImage("a"), std::nullopt);
    EXPECT_EQ(gate.activeCount(), 0);
}

// Four holders fill every slot, so "e" can only wait on the gate.
TEST_F(ThumbnailImageCacheTest, StopWhileWaitingForASlotStartsNoDecode) {
    std::vector<QCoro::Task<ImageResult>> holders;
    for (const char* id : {"a", "b", "c", "d"})
        holders.push_back(cache.decodedImage(id, QByteArray(id)));
    std::stop_source stop;
    auto waiting = cache.decodedImage("e", "e", stop.get_token());
    settle();
    ASSERT_EQ(gate.waiterCount(), 1);

    // Stopping a waiter resolves its task with no result and removes it from the gate's queue,
    // without waiting for a slot to free.
    stop.request_stop();
    settle();
    ASSERT_TRUE(waiting.isReady());
    EXPECT_EQ(test::awaitTask(std::move(waiting)), std::nullopt);
    EXPECT_EQ(gate.waiterCount(), 0);

    // Freeing the slots afterwards must not revive the stopped request, so the count stays at the
    // holders' four.
    decodes.finishAll(red);
    settle();
    EXPECT_EQ(decodes.started(), 4) << "the stopped request never decoded";
}

// There is no sharing of in-flight work per id: each request decodes its own data and returns its
// own image. The cache keeps whichever image was stored last by finish time, not by request order.
// Index 1 (blue) finishes first, then index 0 (red) overwrites it.
TEST_F(ThumbnailImageCacheTest, TwoRequestsForOneIdBothDecodeAndTheLaterStoreWins) {
    auto first = cache.decodedImage("a", "old");
    auto second = cache.decodedImage("a", "new");
    settle();
    ASSERT_EQ(decodes.started(), 2);

    decodes.finish(1, blue);
    settle();
    decodes.finish(0, red);
    EXPECT_EQ(test::awaitTask(std::move(second)), std::optional(blue));
    EXPECT_EQ(test::awaitTask(std::move(first)), std::optional(red));
    EXPECT_EQ(cache.cachedImage("a"), std::optional(red));
}

// Builds ids t0..t(count-1), each with its decimal number as data. For example, thumbnails(3)
// gives t0/"0", t1/"1" and t2/"2".
QList<ThumbnailImageCache::Thumbnail> thumbnails(int count) {
    QList<ThumbnailImageCache::Thumbnail> list;
    for (int i = 0; i < count; ++i)
        list.append({QStringLiteral("t%1").arg(i), QByteArray::number(i)});
    return list;
}

// Ten thumbnails with batch size 4 form positional batches t0–t3, t4–t7 and t8–t9. t1 is warmed
// first, so the first batch starts only three decodes (t0, t2, t3), making 1 + 3 = 4 started.
TEST_F(ThumbnailImageCacheTest, PredecodeRunsBatchesOfFourFourAndTwo) {
    // One thumbnail is already cached: it costs no decode and counts 0.
    auto warm = cache.decodedImage("t1", "1");
    settle();
    decodes.finish(0, red);
    test::awaitTask(std::move(warm));

    auto predecode = cache.predecode(thumbnails(10), 4);
    settle();
    EXPECT_EQ(decodes.started(), 1 + 3);

    decodes.finishAll(blue);
    settle();
    // The second batch is t4..t7, taking decode indexes 4..7.
    ASSERT_EQ(decodes.started(), 4 + 4) << "the second batch starts only after the first ended";
    EXPECT_EQ(decodes.dataOf(4), "4");
    EXPECT_EQ(decodes.dataOf(7), "7");

    decodes.finishAll(blue);
    settle();
    ASSERT_EQ(decodes.started(), 8 + 2);
    // The third batch (t8, t9) is still pending, so predecode has not returned.
    EXPECT_FALSE(predecode.isReady());

    decodes.finishAll(blue);
    // Predecode reports newly decoded images: ten minus the already cached t1 gives 9.
    EXPECT_EQ(test::awaitTask(std::move(predecode)), 9);
    EXPECT_EQ(cache.count(), 10);
    EXPECT_EQ(cache.cachedImage("t1"), std::optional(red))
        << "a cached thumbnail is not decoded again";
}

TEST_F(ThumbnailImageCacheTest, PredecodeStopsBetweenBatchesOnInvalidationOrStop) {
    // Both passes share one cache and one decode counter, hence the `before` offset.
    for (const bool viaStop : {false, true}) {
        SCOPED_TRACE(viaStop ? "stop request" : "invalidateAll");
        const int before = decodes.started();
        std::stop_source stop;
        auto predecode = cache.predecode(thumbnails(10), 4, stop.get_token());
        settle();
        ASSERT_EQ(decodes.started(), before + 4);

        if (viaStop)
            stop.request_stop();
        else
            cache.invalidateAll();
        decodes.finishAll(red);
        // The first batch's images arrive after the stop or invalidation, so none is stored and
        // the count is 0.
        EXPECT_EQ(test::awaitTask(std::move(predecode)), 0);
        settle();
        EXPECT_EQ(decodes.started(), before + 4) << "no further batch";
        EXPECT_EQ(cache.count(), 0);
    }
}

TEST_F(ThumbnailImageCacheTest, PredecodeOfNothingReturnsZeroAtOnce) {
    // Ready without settle(): an empty list starts no batch.
    auto predecode = cache.predecode({}, 4);
    ASSERT_TRUE(predecode.isReady());
    EXPECT_EQ(test::awaitTask(std::move(predecode)), 0);
}

TEST_F(ThumbnailImageCacheTest, FailedDecodeStoresNothingSoTheNextRequestTriesAgain) {
    auto failing = cache.decodedImage("a", "broken");
    settle();
    // nullopt models a failed decode, as opposed to an empty QImage.
    decodes.finish(0, std::nullopt);
    EXPECT_EQ(test::awaitTask(std::move(failing)), std::nullopt);
    EXPECT_EQ(cache.cachedImage("a"), std::nullopt);

    auto retry = cache.decodedImage("a", "fixed");
    settle();
    // The failure left nothing cached, so the retry starts a second decode.
    EXPECT_EQ(decodes.started(), 2);
}

// Bounded by the bytes of the pixels, not by a count: as many of the largest
// thumbnails as the bytes allow, and more than 512 small ones.
TEST(ThumbnailImageCacheLimits, KeepsAtMostItsBytesOfPixels) {
    // The decoders here return ready futures, so each decode completes without a controlled step.
    // Both caches share this gate.
    DecodeGate gate;
    const QImage largest = imageOfSize(300, 300);
    ThumbnailImageCache cache(
        [largest](const QByteArray&) { return QtFuture::makeReadyFuture(ImageResult(largest)); },
        gate);
    // The number of 300 × 300 images that fit in byteLimit. The assertion below keeps it under
    // 512, so the cap seen here is the byte limit, not a count.
    const auto fit = int(ThumbnailImageCache::byteLimit / largest.sizeInBytes());
    ASSERT_LT(fit, 512);
    // Every one of the fit + 10 images is decoded. Storing the later ones evicts t0..t9, oldest
    // first.
    EXPECT_EQ(test::awaitTask(cache.predecode(thumbnails(fit + 10), 64)), fit + 10);
    EXPECT_EQ(cache.count(), fit);
    EXPECT_LE(cache.byteCount(), ThumbnailImageCache::byteLimit);
    EXPECT_EQ(cache.cachedImage("t0"), std::nullopt) << "the least recently used goes first";
    EXPECT_TRUE(cache.cachedImage(QStringLiteral("t%1").arg(fit + 9)));

    const QImage tiny = imageOfSize(1, 1);
    ThumbnailImageCache small(
        [tiny](const QByteArray&) { return QtFuture::makeReadyFuture(ImageResult(tiny)); }, gate);
    // A thousand 1 × 1 images fit in the byte budget, showing that no 512-item cap applies.
    EXPECT_EQ(test::awaitTask(small.predecode(thumbnails(1000), 64)), 1000);
    EXPECT_EQ(small.count(), 1000);
}

// The process-wide cache's decoder: a stored thumbnail that declares a large
// picture (one pulled before pulled thumbnails were bounded) is decoded
// straight to thumbnail size, never whole; one declaring more than the pixel
// budget is not decoded at all.
TEST(ThumbnailImageCacheDecoding, ThumbnailsAreDecodedStraightToThumbnailSize) {
    ThumbnailImageCache cache(ImageDecoding::decodeThumbnail);
    const QByteArray large = declared_pictures::encodedPicture(2000, 1000, "PNG");
    const int limit = QImageReader::allocationLimit();
    // The limit is in megabytes, and 2000 × 1000 × 4 = 8,000,000 bytes exceeds 1 MB. A
    // whole-picture decode would be refused, so success proves the reader scales while decoding.
    // The old limit is restored right after.
    QImageReader::setAllocationLimit(1);  // 2000 × 1000 × 4 bytes do not fit
    const ImageResult decoded = test::awaitTask(cache.decodedImage("large", large));
    QImageReader::setAllocationLimit(limit);
    ASSERT_TRUE(decoded);
    // 2000 × 1000 scaled to width 300 keeps the 2:1 ratio, giving 300 × 150.
    EXPECT_EQ(decoded->size(), QSize(300, 150));
    EXPECT_EQ(decoded->devicePixelRatio(), 1.0);
    // Only this image is cached yet, so the byte count is exactly its size.
    EXPECT_EQ(cache.byteCount(), decoded->sizeInBytes());

    const ImageResult usual = test::awaitTask(
        cache.decodedImage("usual", declared_pictures::encodedPicture(300, 169, "PNG")));
    ASSERT_TRUE(usual);
    EXPECT_EQ(usual->size(), QSize(300, 169)) << "a thumbnail of its own size stays as it is";

    // The header declares 100000 × 100000, beyond the pixel budget, so the decoder refuses before
    // decoding.
    EXPECT_EQ(test::awaitTask(
                  cache.decodedImage("forged", declared_pictures::pngDeclaring(100000, 100000))),
              std::nullopt);

    // A GIF whose first frame is one pixel is decoded on its whole screen:
    // what the cache keeps is that screen shrunk to a thumbnail, not the
    // screen itself (one of 5790 × 5790 held 134 MB and pushed every other
    // thumbnail out). A screen of 1600 × 1600 shows the same with a thirteenth of
    // the work, which a busy machine stretches to seconds.
    const ImageResult screen =
        test::awaitTask(cache.decodedImage("gif", test::hostile::gifOnScreen(1600, 1600)));
    ASSERT_TRUE(screen);
    // A 1600 × 1600 screen shrinks to the 300 × 300 thumbnail box.
    EXPECT_EQ(screen->size(), QSize(300, 300));
    // At most four bytes a pixel for the screen's thumbnail.
    EXPECT_LE(cache.byteCount(), decoded->sizeInBytes() + usual->sizeInBytes() + 300 * 300 * 4)
        << "the cache holds the three thumbnails and nothing of the screen";
    // Storing the GIF's thumbnail evicted nothing, so the first image is still there.
    EXPECT_EQ(cache.cachedImage("large"), decoded) << "the other thumbnails stay";
}

TEST(ThumbnailImageCacheDecoding, RealDecoderReadsImagesOffTheGuiThreadAndRefusesOtherData) {
    ThumbnailImageCache cache(ImageDecoding::decode);
    const QImage source = imageOfSize(7, 3, Qt::green);

    // Round-trips a 7 × 3 green image through PNG bytes and the real decoder.
    const ImageResult decoded = test::awaitTask(cache.decodedImage("png", pngData(source)));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->size(), QSize(7, 3));
    EXPECT_EQ(decoded->devicePixelRatio(), 1.0) << "points equal pixels";
    EXPECT_EQ(decoded->pixelColor(3, 1), QColor(Qt::green));

    // Empty data, non-image text and a PNG cut to its first 20 bytes must all fail. A failure must
    // also leave nothing cached under the id.
    for (const QByteArray& garbage :
         {QByteArray(), QByteArray("not an image"), pngData(source).left(20)}) {
        EXPECT_EQ(test::awaitTask(cache.decodedImage("garbage", garbage)), std::nullopt);
        EXPECT_EQ(cache.cachedImage("garbage"), std::nullopt);
    }
}

}  // namespace
