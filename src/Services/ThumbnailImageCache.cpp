/*
 * Decodes thumbnails behind a DecodeGate and keeps them in a generational cache, with every public
 * member forwarding to the shared State. The awaiting calls hand that State to free coroutine
 * templates, so work in flight holds the State alive on its own. Each decode reads the cache
 * generation before it waits and stores only if the generation is unchanged; invalidateAll and
 * dropThumbnail raise it. predecode runs decodeAndStore in batches, awaiting a whole batch before
 * it starts the next.
 */
#include "Services/ThumbnailImageCache.h"

#include "Platform/SystemLog.h"
#include "Services/DecodeGate.h"
#include "Services/GenerationalImageCache.h"

#include <QPointer>

#include <algorithm>
#include <limits>
#include <vector>

namespace corvantile {

struct ThumbnailImageCache::State {
    GenerationalImageCache cache{std::numeric_limits<qint64>::max(), byteLimit};
    ImageDecoding::DecodeStep decodeStep;
    // Becomes null if the gate is destroyed, after which every decode gives nothing.
    QPointer<DecodeGate> gate;
};

namespace {

// Waits for a slot of the gate, decodes, gives the slot back. Nothing when no
// slot was given, when the stop was requested, or when the data is no image.
template <typename State>
QCoro::Task<std::optional<QImage>> gatedDecode(std::shared_ptr<State> d, QByteArray data,
                                               std::stop_token stop) {
    // Copied so the check and the later slot refer to one gate pointer.
    QPointer<DecodeGate> gate = d->gate;
    if (!gate) co_return std::nullopt;
    const bool granted = co_await gate->acquire(stop);
    if (!granted) co_return std::nullopt;
    // The slot is given back when the coroutine ends at any of the returns below.
    const DecodeGate::HeldSlot slot(gate);
    // Checked again because acquiring the slot may have waited.
    if (stop.stop_requested()) co_return std::nullopt;
    std::optional<QImage> bitmap = co_await ImageDecoding::awaitResult(d->decodeStep(data));
    if (stop.stop_requested() || !bitmap) co_return std::nullopt;
    co_return bitmap;
}

template <typename State>
QCoro::Task<std::optional<QImage>> decodedImageTask(std::shared_ptr<State> d, QString id,
                                                    QByteArray data, std::stop_token stop) {
    // A hit returns without waiting for a slot.
    if (auto hit = d->cache.object(id)) co_return hit;
    // Read before the decode, for example 5; if invalidateAll raises it to 6 meanwhile,
    // insertIfCurrent reports stale.
    const quint64 generation = d->cache.generation();
    std::optional<QImage> image = co_await gatedDecode(d, std::move(data), stop);
    if (!image) co_return std::nullopt;
    // A decode that outlived an invalidation is discarded, not returned.
    if (d->cache.insertIfCurrent(id, *image, generation) ==
        GenerationalImageCache::Insertion::stale)
        co_return std::nullopt;
    co_return image;
}

template <typename State>
bool stillCurrent(const State& d, quint64 generation, const std::stop_token& stop) {
    return !stop.stop_requested() && d.cache.generation() == generation;
}

template <typename State>
QCoro::Task<bool> decodeAndStore(std::shared_ptr<State> d, QString id, QByteArray data,
                                 quint64 generation, std::stop_token stop) {
    // Already cached counts as not stored, so predecode counts only new entries.
    if (d->cache.contains(id)) co_return false;
    // Checked before waiting for a slot, so stale work never takes one.
    if (!stillCurrent(*d, generation, stop)) co_return false;
    QPointer<DecodeGate> gate = d->gate;
    if (!gate) co_return false;
    const bool granted = co_await gate->acquire(stop);
    if (!granted) co_return false;
    const DecodeGate::HeldSlot slot(gate);
    // Checked again because the wait may have spanned an invalidation or stop.
    if (!stillCurrent(*d, generation, stop)) co_return false;
    std::optional<QImage> image = co_await ImageDecoding::awaitResult(d->decodeStep(data));
    if (!image || stop.stop_requested()) co_return false;
    co_return d->cache.insertIfCurrent(id, *image, generation) ==
        GenerationalImageCache::Insertion::stored;
}

template <typename State>
QCoro::Task<int> predecodeTask(std::shared_ptr<State> d,
                               QList<ThumbnailImageCache::Thumbnail> thumbnails, int maxConcurrency,
                               std::stop_token stop) {
    if (thumbnails.isEmpty()) co_return 0;
    // Taken once for the whole run, so one invalidation makes every later child and batch give up.
    const quint64 generation = d->cache.generation();
    int stored = 0;
    if (!stillCurrent(*d, generation, stop)) co_return stored;
    // For example, 10 thumbnails with maxConcurrency 4 give batches of 4, 4 and 2; 0 or less gives
    // batches of 1.
    const qsizetype batchSize = std::max(1, maxConcurrency);
    for (qsizetype start = 0; start < thumbnails.size(); start += batchSize) {
        const qsizetype end = std::min(thumbnails.size(), start + batchSize);
        // Every child starts at once; the gate bounds how many decode.
        std::vector<QCoro::Task<bool>> batch;
        batch.reserve(static_cast<size_t>(end - start));
        for (qsizetype i = start; i < end; ++i)
            batch.push_back(
                decodeAndStore(d, thumbnails[i].id, thumbnails[i].data, generation, stop));
        // Awaited in order; the count only includes children whose result was true.
        for (auto& child : batch) {
            const bool storedOne = co_await child;
            if (storedOne) ++stored;
        }
        // The first condition ends the loop after the last batch without one more check.
        if (end == thumbnails.size() || !stillCurrent(*d, generation, stop)) break;
    }
    co_return stored;
}

}  // namespace

ThumbnailImageCache& ThumbnailImageCache::shared() {
    // A function-local static, built on the first call.
    static ThumbnailImageCache cache(ImageDecoding::decodeThumbnail);
    return cache;
}

ThumbnailImageCache::ThumbnailImageCache(ImageDecoding::Decoder decoder)
    : ThumbnailImageCache(ImageDecoding::onWorkerThreads(std::move(decoder)),
                          DecodeGate::shared()) {}

ThumbnailImageCache::ThumbnailImageCache(ImageDecoding::DecodeStep decodeStep, DecodeGate& gate)
    : d(std::make_shared<State>()) {
    d->decodeStep = std::move(decodeStep);
    d->gate = &gate;
}

ThumbnailImageCache::~ThumbnailImageCache() = default;

std::optional<QImage> ThumbnailImageCache::cachedImage(const QString& id) const {
    return d->cache.object(id);
}

QCoro::Task<std::optional<QImage>> ThumbnailImageCache::decodedImage(QString id, QByteArray data,
                                                                     std::stop_token stop) {
    return decodedImageTask(d, std::move(id), std::move(data), std::move(stop));
}

QCoro::Task<int> ThumbnailImageCache::predecode(QList<Thumbnail> thumbnails, int maxConcurrency,
                                                std::stop_token stop) {
    return predecodeTask(d, std::move(thumbnails), maxConcurrency, std::move(stop));
}

void ThumbnailImageCache::invalidateAll() {
    d->cache.invalidateAll();
    SystemLog::log(QStringLiteral("ThumbnailImageCache: invalidateAll"));
}

void ThumbnailImageCache::dropThumbnail(const QString& id) {
    // Raising the generation makes decodes in flight discard their result.
    d->cache.removeAndAdvance(id);
}

quint64 ThumbnailImageCache::generation() const {
    return d->cache.generation();
}

int ThumbnailImageCache::count() const {
    return d->cache.count();
}

qint64 ThumbnailImageCache::byteCount() const {
    return d->cache.byteCount();
}

}  // namespace corvantile
