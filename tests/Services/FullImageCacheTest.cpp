/*
 * Tests FullImageCache with a decode step the test controls: ControlledDecodes holds every decode
 * until the test finishes it, and FakeLoader answers each fetch at once while counting calls. A
 * test starts a load, calls settle() so the coroutines run as far as the decode, then finishes the
 * decodes and awaits the task. HeldLoader's fetch suspends on a QPromise future until release(),
 * so invalidateAll() or a stop request can land between the fetch and the decode. The limit tests
 * use a decoder that returns a ready future to check the count and byte bounds, and the last test
 * runs the real decoder.
 */
#include "Services/FullImageCache.h"
#include "support/AwaitTask.h"

#include "ControlledDecodes.h"
#include "Platform/SystemLog.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QFuture>
#include <QPromise>

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>

#include <stop_token>

using namespace corvantile;

namespace {

using ImageResult = std::optional<QImage>;

// Takes the answer by value, so the coroutine frame owns its own copy of whatever the loader held
// when it was called.
QCoro::Task<std::optional<FullImageData>> answerAtOnce(std::optional<FullImageData> answer) {
    co_return answer;
}

// Suspends until HeldLoader::release() adds a result and finishes the promise, then hands that
// result to the cache.
QCoro::Task<std::optional<FullImageData>> answerWhenReleased(
    QFuture<std::optional<FullImageData>> released) {
    std::optional<FullImageData> answer = co_await released;
    co_return answer;
}

// The history store's loader as the preview passes it: counts its calls and
// answers at once.
struct FakeLoader {
    std::optional<FullImageData> answer;
    // Incremented once per fetch the cache actually runs, so a cache hit leaves it unchanged.
    int calls = 0;
    // The lambda captures this, so the loader must outlive every load started with it.
    FullImageCache::FetchImageData fetch() {
        // Not a coroutine itself: it starts one with the answer by value.
        return [this] {
            // Counts here, at call time, not when fetch() builds the lambda.
            ++calls;
            // Reads answer at call time, so changing loader.answer affects only later fetches, as
            // the loop in NoDataMeansNoImageAndNoDecode relies on.
            return answerAtOnce(answer);
        };
    }
};

// A loader that waits (as for a download) until the test releases it.
struct HeldLoader {
    QPromise<std::optional<FullImageData>> promise;
    // Starting the promise makes its future wait for a result rather than count as finished.
    HeldLoader() { promise.start(); }
    FullImageCache::FetchImageData fetch() {
        // Captures a copy of the future, so each fetch awaits the same single release.
        return [future = promise.future()] { return answerWhenReleased(future); };
    }
    void release(std::optional<FullImageData> answer) {
        // The result is added before finish() so the suspended coroutine finds it when it resumes.
        promise.addResult(std::move(answer));
        promise.finish();
    }
};

class FullImageCacheTest : public ::testing::Test {
protected:
    // Finishes any decode still pending with no image and lets the loads run out, so no coroutine
    // is left waiting on decodes after the test.
    void TearDown() override {
        decodes.finishAll(std::nullopt);
        settle();
    }

    ControlledDecodes decodes;
    // Members initialise in declaration order, so decodes exists before its step() is handed to
    // the cache.
    std::unique_ptr<FullImageCache> cache = FullImageCache::withDecodeStep(decodes.step());
    // The answer carries both image bytes and an "rtf" part; only the image part reaches the
    // decoder.
    FakeLoader loader{FullImageData{QByteArray("image-bytes"), QByteArray("rtf")}};
    const QImage red = imageOfSize(8, 6);
};

TEST_F(FullImageCacheTest, FetchesDecodesAndCachesSoTheSecondLoadFetchesNothing) {
    auto first = cache->loadFullImage("a", loader.fetch());
    // Lets the fetch run and the decode begin; before this nothing has started.
    settle();
    EXPECT_EQ(loader.calls, 1);
    ASSERT_EQ(decodes.started(), 1);
    EXPECT_EQ(decodes.dataOf(0), "image-bytes") << "only the image data is decoded";

    decodes.finishAll(red);
    EXPECT_EQ(test::awaitTask(std::move(first)), std::optional(red));

    auto second = cache->loadFullImage("a", loader.fetch());
    // The second load of "a" is served from the cache, ready at once, with no fetch and no new
    // decode.
    ASSERT_TRUE(second.isReady());
    EXPECT_EQ(test::awaitTask(std::move(second)), std::optional(red));
    EXPECT_EQ(loader.calls, 1);
    EXPECT_EQ(decodes.started(), 1);
}

TEST_F(FullImageCacheTest, NoDataMeansNoImageAndNoDecode) {
    // Neither a missing answer nor one with text but no image bytes gives anything to decode.
    const std::optional<FullImageData> answers[] = {
        std::nullopt,
        FullImageData{std::nullopt, QByteArray("rtf only")},
    };
    for (const auto& answer : answers) {
        loader.answer = answer;
        auto load = cache->loadFullImage("a", loader.fetch());
        // With nothing to decode the load completes without waiting on any decode.
        ASSERT_TRUE(load.isReady());
        EXPECT_EQ(test::awaitTask(std::move(load)), std::nullopt);
    }
    EXPECT_EQ(decodes.started(), 0);
}

TEST_F(FullImageCacheTest, InvalidateAllDuringADecodeStoresNothing) {
    auto load = cache->loadFullImage("a", loader.fetch());
    settle();
    // Captures the log only around invalidateAll(), so the line must come from that call.
    SystemLog::Capture log;
    cache->invalidateAll();
    EXPECT_TRUE(log.contains("FullImageCache: invalidateAll"));

    // The decode finishes with an image after the invalidation; the result is dropped, not
    // returned or stored.
    decodes.finishAll(red);
    EXPECT_EQ(test::awaitTask(std::move(load)), std::nullopt);
    EXPECT_EQ(cache->cachedImage("a"), std::nullopt);
    EXPECT_EQ(cache->count(), 0);
}

TEST_F(FullImageCacheTest, StopRequestYieldsNothing) {
    std::stop_source stop;
    auto load = cache->loadFullImage("a", loader.fetch(), stop.get_token());
    settle();
    // The stop arrives after the decode has started but before it finishes.
    stop.request_stop();
    decodes.finishAll(red);
    EXPECT_EQ(test::awaitTask(std::move(load)), std::nullopt);
    EXPECT_EQ(cache->cachedImage("a"), std::nullopt);
}

// The fetch may wait seconds for a download: a switch of account or a stop
// meanwhile keeps its image out of the cache and away from the caller.
TEST_F(FullImageCacheTest, InvalidateOrStopWhileTheDataIsFetchedYieldsNothing) {
    // Runs the same sequence once with invalidateAll() and once with a stop request.
    for (const bool invalidate : {true, false}) {
        SCOPED_TRACE(invalidate ? "invalidateAll" : "stop");
        HeldLoader held;
        std::stop_source stop;
        auto load = cache->loadFullImage("a", held.fetch(), stop.get_token());
        settle();
        EXPECT_FALSE(load.isReady()) << "the load waits for its data without blocking";
        if (invalidate) {
            cache->invalidateAll();
        } else {
            stop.request_stop();
        }

        // The data arrives only after the invalidation or stop has happened.
        held.release(FullImageData{QByteArray("image-bytes"), std::nullopt});
        settle();
        decodes.finishAll(red);
        EXPECT_EQ(test::awaitTask(std::move(load)), std::nullopt);
        EXPECT_EQ(cache->cachedImage("a"), std::nullopt);
    }
}

TEST_F(FullImageCacheTest, AnAwaitedFetchIsDecodedAndCachedWhenItArrives) {
    HeldLoader held;
    auto load = cache->loadFullImage("a", held.fetch());
    settle();
    // While the fetch is held, no decode has begun.
    EXPECT_EQ(decodes.started(), 0);

    held.release(FullImageData{QByteArray("late-bytes"), std::nullopt});
    settle();
    ASSERT_EQ(decodes.started(), 1);
    EXPECT_EQ(decodes.dataOf(0), "late-bytes");
    decodes.finishAll(red);
    EXPECT_EQ(test::awaitTask(std::move(load)), std::optional(red));
    EXPECT_EQ(cache->cachedImage("a"), std::optional(red));
}

// All six loads start their decodes together, none waiting for another to finish.
TEST_F(FullImageCacheTest, FullSizeDecodesAreNotBoundedByTheThumbnailGate) {
    std::vector<QCoro::Task<ImageResult>> loads;
    for (int i = 0; i < 6; ++i)
        loads.push_back(cache->loadFullImage(QString::number(i), loader.fetch()));
    settle();
    EXPECT_EQ(decodes.started(), 6);
}

TEST(FullImageCacheLimits, KeepsAtMost64Images) {
    const QImage tiny = imageOfSize(1, 1);
    auto cache = FullImageCache::withDecodeStep(
        [tiny](const QByteArray&) { return QtFuture::makeReadyFuture(ImageResult(tiny)); });
    FakeLoader loader{FullImageData{QByteArray("x"), std::nullopt}};
    // Loads countLimit + 1 distinct ids, so one must go; "0", the oldest and never touched again,
    // is the one evicted.
    for (int i = 0; i <= FullImageCache::countLimit; ++i)
        ASSERT_TRUE(test::awaitTask(cache->loadFullImage(QString::number(i), loader.fetch())));
    EXPECT_EQ(cache->count(), FullImageCache::countLimit);
    EXPECT_EQ(cache->cachedImage("0"), std::nullopt);
}

// Bounded by the bytes of the pixels as well: the least recently used go
// first, and a picture larger than the whole budget is shown but not kept
// (nor does it push the others out).
TEST(FullImageCacheLimits, KeepsAtMostItsBytesOfPixels) {
    const QImage picture = imageOfSize(100, 100);  // 40000 bytes
    const QImage huge = imageOfSize(200, 200);
    auto cache = FullImageCache::withDecodeStep(
        [&](const QByteArray& data) {
            return QtFuture::makeReadyFuture(ImageResult(data == "huge" ? huge : picture));
        },
        3 * picture.sizeInBytes() + 10);
    FakeLoader loader{FullImageData{QByteArray("x"), std::nullopt}};
    for (const char* id : {"a", "b", "c"})
        ASSERT_TRUE(test::awaitTask(cache->loadFullImage(id, loader.fetch())));
    EXPECT_EQ(cache->count(), 3);
    // Reading "a" makes "b" the least recently used of the three.
    ASSERT_TRUE(cache->cachedImage("a"));  // now the most recently used

    // Storing "d" would reach 160000 bytes, so "b" is evicted to get back to 120000.
    ASSERT_TRUE(test::awaitTask(cache->loadFullImage("d", loader.fetch())));
    EXPECT_EQ(cache->count(), 3);
    EXPECT_EQ(cache->byteCount(), 3 * picture.sizeInBytes());
    EXPECT_EQ(cache->cachedImage("b"), std::nullopt) << "the least recently used went";
    EXPECT_TRUE(cache->cachedImage("a"));

    FakeLoader hugeLoader{FullImageData{QByteArray("huge"), std::nullopt}};
    // The oversized image is still returned to the caller, but the three kept entries stay.
    EXPECT_EQ(test::awaitTask(cache->loadFullImage("huge", hugeLoader.fetch())),
              std::optional(huge));
    EXPECT_EQ(cache->cachedImage("huge"), std::nullopt);
    EXPECT_EQ(cache->count(), 3);
}

TEST(FullImageCacheDecoding, RealDecoderReadsImagesAndRefusesOtherData) {
    // Uses the real ImageDecoding::decode instead of a controlled step.
    FullImageCache cache(ImageDecoding::decode);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    // Encodes a 5×9 image as PNG into memory through the QBuffer.
    imageOfSize(5, 9).save(&buffer, "PNG");

    FakeLoader loader{FullImageData{png, std::nullopt}};
    const ImageResult decoded = test::awaitTask(cache.loadFullImage("png", loader.fetch()));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->size(), QSize(5, 9));

    // Data that begins like a GIF header but is not a valid image fails to decode, and the failure
    // is not cached.
    loader.answer = FullImageData{QByteArray("GIF89a but not really"), std::nullopt};
    EXPECT_EQ(test::awaitTask(cache.loadFullImage("bad", loader.fetch())), std::nullopt);
    EXPECT_EQ(cache.cachedImage("bad"), std::nullopt);
}

}  // namespace
