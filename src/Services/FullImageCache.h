#pragma once

#include "Services/ImageDecoding.h"
#include "Stores/ClipboardPersisting.h"

#include <QImage>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace corvantile {

// The process-wide cache of decoded full-size images for the hover preview,
// keyed by item id: at most 64, whose pixels take at most byteLimit (the
// least recently used go first). A picture larger than the whole limit is
// shown but not kept. Full-size decodes are not bounded by the thumbnail
// gate. Emptied on account switches by invalidateAll(); a decode started
// before that finishes without storing.
//
// loadFullImage() runs on the GUI thread; the decoding runs on worker threads.
// Work in flight keeps the cache's state alive on its own.
class FullImageCache {
public:
    static constexpr int countLimit = 64;
    // 128 MiB: the last few pictures previewed, for a user going back and
    // forth between cards: four screenshots of a 4K screen (3840 × 2160, 32
    // MiB each) or sixteen of a full-HD one, and never more than one of the
    // largest pictures a decode makes (Qt's allowance, 128 MiB). A preview
    // shows one picture at a time, so more would only keep what is off
    // screen: 64 pictures of any size took gigabytes.
    static constexpr qint64 byteLimit = qint64(128) << 20;

    // Gives the item's stored data (the history store's full-image loader,
    // which may wait for a download); started and awaited on the GUI thread.
    // Only the image data is used.
    using FetchImageData = std::function<QCoro::Task<std::optional<FullImageData>>()>;

    static FullImageCache& shared();

    explicit FullImageCache(ImageDecoding::Decoder decoder);
    // Full control over how decodes start (tests decide when they finish).
    static std::unique_ptr<FullImageCache> withDecodeStep(ImageDecoding::DecodeStep decodeStep,
                                                          qint64 maxBytes = byteLimit);
    ~FullImageCache();
    FullImageCache(const FullImageCache&) = delete;
    FullImageCache& operator=(const FullImageCache&) = delete;

    std::optional<QImage> cachedImage(const QString& id) const;

    // The cached image, or the fetched image data decoded, stored (when it
    // fits) and returned. Nothing when there is no image data, when it is no
    // image, when the stop was requested, or when the cache was emptied
    // meanwhile (also while the data was being fetched).
    QCoro::Task<std::optional<QImage>> loadFullImage(QString id, FetchImageData fetchImageData,
                                                     std::stop_token stop = {});

    // Empties the cache and raises its generation. Any thread.
    void invalidateAll();

    quint64 generation() const;
    int count() const;
    // The bytes of the pixels held; at most the limit it was made with.
    qint64 byteCount() const;

private:
    struct State;
    explicit FullImageCache(std::shared_ptr<State> state);
    static std::shared_ptr<State> makeState(ImageDecoding::DecodeStep decodeStep, qint64 maxBytes);
    std::shared_ptr<State> d;
};

}  // namespace corvantile
