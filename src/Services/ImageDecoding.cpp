#include "Services/ImageDecoding.h"

#include "Models/ThumbnailBounds.h"
#include "Platform/BoundedImageReader.h"
#include "Platform/ThreadHandOver.h"

#include <QPromise>
#include <QRunnable>
#include <QThreadPool>

#include <QCoro/QCoroFuture>

namespace corvantile {

namespace {

// The decodes hand their image to the awaiting thread through the future's
// result, which Qt guards with locks ThreadSanitizer cannot see: the worker
// marks the result as handed over once it is stored, the reader once it has
// read it (Platform/ThreadHandOver.h).
const char decodeHandOver = 0;

// One decode on the shared pool, built in full before it is queued.
class DecodeJob final : public QRunnable {
public:
    DecodeJob(ImageDecoding::Decoder decoder, QByteArray data)
        : m_decoder(std::move(decoder)), m_data(std::move(data)) {
        setAutoDelete(true);
        m_promise.start();
    }
    // The reader may have let go of the result already; when this job holds
    // the last reference, it frees the result after the reader's last read.
    ~DecodeJob() override { handover::acquire(&decodeHandOver); }

    QFuture<std::optional<QImage>> future() { return m_promise.future(); }

    void run() override {
        handover::acquire(this);
        if (!m_promise.isCanceled()) {
            try {
                m_promise.addResult(m_decoder(m_data));
            } catch (...) {
                m_promise.setException(std::current_exception());
            }
        }
        handover::release(&decodeHandOver);
        m_promise.finish();
    }

private:
    ImageDecoding::Decoder m_decoder;
    QByteArray m_data;
    QPromise<std::optional<QImage>> m_promise;
};

}  // namespace

std::optional<QImage> ImageDecoding::decode(const QByteArray& data) {
    std::optional<QImage> image = BoundedImageReader(data).read();
    if (!image) return std::nullopt;
    image->setDevicePixelRatio(1.0);
    return image;
}

std::optional<QImage> ImageDecoding::decodeThumbnail(const QByteArray& data) {
    std::optional<QImage> image = BoundedImageReader(data).readFitting(ThumbnailBounds::maxEdge);
    if (!image) return std::nullopt;
    image->setDevicePixelRatio(1.0);
    return image;
}

ImageDecoding::DecodeStep ImageDecoding::onWorkerThreads(Decoder decoder) {
    return [decoder = std::move(decoder)](const QByteArray& data) {
        auto* job = new DecodeJob(decoder, data);
        QFuture<std::optional<QImage>> future = job->future();
        handover::release(job);
        QThreadPool::globalInstance()->start(job);
        return future;
    };
}

QCoro::Task<std::optional<QImage>> ImageDecoding::awaitResult(
    QFuture<std::optional<QImage>> decode) {
    try {
        // Awaited as a plain completion: a cancelled decode has no result to read.
        co_await QFuture<void>(decode);
    } catch (...) {
        co_return std::nullopt;
    }
    handover::acquire(&decodeHandOver);
    if (decode.isCanceled() || decode.resultCount() < 1) co_return std::nullopt;
    std::optional<QImage> image = decode.result();
    handover::release(&decodeHandOver);
    if (image && image->isNull()) co_return std::nullopt;
    co_return image;
}

}  // namespace corvantile
