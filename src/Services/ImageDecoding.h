#pragma once

#include <QByteArray>
#include <QFuture>
#include <QImage>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

namespace corvantile {

// How the image caches turn bytes into bitmaps. Decoding is slow, so it never
// runs on the GUI thread: a cache hands the bytes to its decode step, which
// answers with a future, and awaits that future.
struct ImageDecoding {
    // Bytes in, a decoded bitmap out (nothing when the bytes are no image).
    // Must be callable from any thread.
    using Decoder = std::function<std::optional<QImage>(const QByteArray&)>;

    // Starts one decode away from the calling thread. Tests put their own
    // step here to decide when each decode finishes.
    using DecodeStep = std::function<QFuture<std::optional<QImage>>(const QByteArray&)>;

    // Reads the first image of the data in full, so the pixels exist before
    // the image is first drawn. Its size in points equals its size in pixels.
    // The data comes from outside (another device, a download): it is read
    // through BoundedImageReader, which refuses a picture that declares more
    // than its pixel budget or more than fits in memory whole.
    static std::optional<QImage> decode(const QByteArray& data);
    // The same for a card's thumbnail: decoded straight to fit
    // ThumbnailBounds::maxEdge on either edge (never enlarged), so that a
    // stored thumbnail declaring a large picture costs no more than a
    // thumbnail.
    static std::optional<QImage> decodeThumbnail(const QByteArray& data);

    // Runs `decoder` on the shared worker pool.
    static DecodeStep onWorkerThreads(Decoder decoder);

    // The decode's result once it finished; nothing when the decode was
    // cancelled, failed with an exception or yielded no image.
    static QCoro::Task<std::optional<QImage>> awaitResult(QFuture<std::optional<QImage>> decode);
};

}  // namespace corvantile
