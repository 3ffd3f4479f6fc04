#include "Services/ImageDecoding.h"

#include <QBuffer>
#include <QImageReader>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

namespace corvantile {

std::optional<QImage> ImageDecoding::decode(const QByteArray& data) {
    if (data.isEmpty()) return std::nullopt;
    QBuffer buffer;
    buffer.setData(data);
    if (!buffer.open(QIODevice::ReadOnly)) return std::nullopt;
    QImageReader reader(&buffer);
    QImage image = reader.read();
    if (image.isNull()) return std::nullopt;
    image.setDevicePixelRatio(1.0);
    return image;
}

ImageDecoding::DecodeStep ImageDecoding::onWorkerThreads(Decoder decoder) {
    return [decoder = std::move(decoder)](const QByteArray& data) {
        return QtConcurrent::run(
            [decoder, data]() -> std::optional<QImage> { return decoder(data); });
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
    if (decode.isCanceled() || decode.resultCount() < 1) co_return std::nullopt;
    std::optional<QImage> image = decode.result();
    if (image && image->isNull()) co_return std::nullopt;
    co_return image;
}

}  // namespace corvantile
