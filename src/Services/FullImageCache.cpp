/*
 * Loads full-size images through a GenerationalImageCache: a load returns the kept image for its
 * id, or fetches the item's data, decodes it with the State's decode step and stores the result.
 * Each load coroutine holds its own shared_ptr to State. invalidateAll() raises the generation, so
 * a load that read an older one before its fetch ends with nothing.
 */
#include "Services/FullImageCache.h"

#include "Platform/SystemLog.h"
#include "Services/GenerationalImageCache.h"

namespace corvantile {

struct FullImageCache::State {
    State(ImageDecoding::DecodeStep step, qint64 maxBytes)
        : cache(countLimit, maxBytes), decodeStep(std::move(step)) {}
    GenerationalImageCache cache;
    ImageDecoding::DecodeStep decodeStep;
};

namespace {

// Templated on State so this free function can take the private nested type without naming it.
template <typename State>
QCoro::Task<std::optional<QImage>> loadFullImageTask(std::shared_ptr<State> d, QString id,
                                                     FullImageCache::FetchImageData fetchImageData,
                                                     std::stop_token stop) {
    // A hit returns at once with no fetch or decode, and object() marks it most recently used.
    if (auto hit = d->cache.object(id)) co_return hit;
    if (!fetchImageData) co_return std::nullopt;
    // Taken before the fetch: it may wait seconds for a download, and an image
    // of the account that was signed in before a switch must not be stored.
    const quint64 generation = d->cache.generation();
    auto fetch = fetchImageData();
    const std::optional<FullImageData> fetched = co_await std::move(fetch);
    if (!fetched || !fetched->imageData) co_return std::nullopt;
    // Checked before decoding, so a cancelled preview costs no decode.
    if (stop.stop_requested()) co_return std::nullopt;
    std::optional<QImage> image =
        co_await ImageDecoding::awaitResult(d->decodeStep(*fetched->imageData));
    // An empty result means the data did not decode as an image.
    if (!image || stop.stop_requested()) co_return std::nullopt;
    // A picture larger than the whole cache is still shown.
    if (d->cache.insertIfCurrent(id, *image, generation) ==
        GenerationalImageCache::Insertion::stale)
        co_return std::nullopt;
    // Reached on stored and on tooLarge: a 200 MiB picture against the 128 MiB limit is returned
    // but not kept.
    co_return image;
}

}  // namespace

FullImageCache& FullImageCache::shared() {
    static FullImageCache cache(ImageDecoding::decode);
    return cache;
}

FullImageCache::FullImageCache(ImageDecoding::Decoder decoder)
    : d(makeState(ImageDecoding::onWorkerThreads(std::move(decoder)), byteLimit)) {}

FullImageCache::FullImageCache(std::shared_ptr<State> state) : d(std::move(state)) {}

std::shared_ptr<FullImageCache::State> FullImageCache::makeState(
    ImageDecoding::DecodeStep decodeStep, qint64 maxBytes) {
    return std::make_shared<State>(std::move(decodeStep), maxBytes);
}

// Uses new because the constructor taking State is private and std::make_unique could not reach
// it.
std::unique_ptr<FullImageCache> FullImageCache::withDecodeStep(ImageDecoding::DecodeStep decodeStep,
                                                               qint64 maxBytes) {
    return std::unique_ptr<FullImageCache>(
        new FullImageCache(makeState(std::move(decodeStep), maxBytes)));
}

FullImageCache::~FullImageCache() = default;

std::optional<QImage> FullImageCache::cachedImage(const QString& id) const {
    return d->cache.object(id);
}

QCoro::Task<std::optional<QImage>> FullImageCache::loadFullImage(QString id,
                                                                 FetchImageData fetchImageData,
                                                                 std::stop_token stop) {
    return loadFullImageTask(d, std::move(id), std::move(fetchImageData), std::move(stop));
}

// Any load that read the generation before this call then gets stale from insertIfCurrent.
void FullImageCache::invalidateAll() {
    d->cache.invalidateAll();
    SystemLog::log(QStringLiteral("FullImageCache: invalidateAll"));
}

quint64 FullImageCache::generation() const {
    return d->cache.generation();
}

int FullImageCache::count() const {
    return d->cache.count();
}

qint64 FullImageCache::byteCount() const {
    return d->cache.byteCount();
}

}  // namespace corvantile
