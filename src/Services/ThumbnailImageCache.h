#pragma once

#include "Services/ImageDecoding.h"

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QString>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>
#include <stop_token>

namespace corvantile {

class DecodeGate;

// The process-wide cache of decoded card thumbnails, keyed by item id and
// bounded by the bytes of their pixels (the least recently used go first).
// Every thumbnail decode passes through a DecodeGate, so at most four run at
// once however many cards ask; the process-wide cache decodes each straight
// to thumbnail size (ImageDecoding::decodeThumbnail). Emptied on account
// switches by invalidateAll(); a decode started before that finishes without
// storing.
//
// The awaiting functions run on the GUI thread; the decoding runs on worker
// threads. Work in flight keeps the cache's state alive on its own, so a
// cache may be destroyed while decodes are running (they then store into
// nothing the caller can see).
class ThumbnailImageCache {
public:
    // 128 MiB: every card of the three first pages the history keeps (3 ×
    // 100) at the largest thumbnail size (300 × 300 pixels of 4 bytes, 352
    // KiB), and some 650 of a usual one (300 × 169).
    static constexpr qint64 byteLimit = qint64(128) << 20;

    struct Thumbnail {
        QString id;
        QByteArray data;
    };

    // The process-wide cache: real decoding on worker threads, shared gate.
    static ThumbnailImageCache& shared();

    // Another decoder, run on worker threads behind the shared gate.
    explicit ThumbnailImageCache(ImageDecoding::Decoder decoder);
    // Full control over how decodes start and which gate bounds them.
    ThumbnailImageCache(ImageDecoding::DecodeStep decodeStep, DecodeGate& gate);
    ~ThumbnailImageCache();
    ThumbnailImageCache(const ThumbnailImageCache&) = delete;
    ThumbnailImageCache& operator=(const ThumbnailImageCache&) = delete;

    // What is cached for the id right now, without decoding.
    std::optional<QImage> cachedImage(const QString& id) const;

    // The cached image, or the data decoded, stored under the id and
    // returned. Nothing when the data is no image, when the stop was
    // requested, or when the cache was emptied while the decode ran.
    QCoro::Task<std::optional<QImage>> decodedImage(QString id, QByteArray data,
                                                    std::stop_token stop = {});

    // Decodes ahead of time, `maxConcurrency` thumbnails per batch (values
    // below 1 count as 1), and returns how many it newly stored. Stops between
    // batches on a stop request or when the cache was emptied meanwhile.
    QCoro::Task<int> predecode(QList<Thumbnail> thumbnails, int maxConcurrency,
                               std::stop_token stop = {});

    // Empties the cache and raises its generation. Any thread.
    void invalidateAll();

    // Removes one item's thumbnail (the item was deleted) and raises the
    // generation, so that decodes in flight discard their result. Any thread.
    void dropThumbnail(const QString& id);

    quint64 generation() const;
    int count() const;
    // The bytes of the pixels held; at most byteLimit.
    qint64 byteCount() const;

private:
    struct State;
    std::shared_ptr<State> d;
};

}  // namespace corvantile
