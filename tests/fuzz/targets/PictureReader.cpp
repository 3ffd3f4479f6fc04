// Picture bytes straight into the one reader of pictures from outside, as a
// capture, an import, a pull or the hover preview hands them over: what the
// PNG chunk filter shows the decoder of them, the header's verdict, and the
// reads it lets go ahead (under the lowered allowance of FuzzEntry).
#include "fuzz/FuzzTargets.h"

#include "Platform/BoundedImageReader.h"
#include "Platform/PngChunkFilter.h"

#include <QBuffer>

namespace corvantile::fuzz {

namespace {

qint64 bigEndian32(const QByteArray& bytes, qsizetype at) {
    return (qint64(quint8(bytes[at])) << 24) | (qint64(quint8(bytes[at + 1])) << 16) |
           (qint64(quint8(bytes[at + 2])) << 8) | qint64(quint8(bytes[at + 3]));
}

// The filter's promises for bytes that begin as a PNG: it shows parts of the
// file in order, within it, from its signature on, and none of the chunks it
// shows is text.
void checkPngFilter(const QByteArray& bytes) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    const PngChunkFilter::Kept kept = PngChunkFilter::of(buffer, 0);
    fuzzCheck(!kept.ranges.isEmpty() && kept.ranges.front().start == 0,
              "a PNG is shown from its signature on");
    qint64 end = -1;
    for (const PngChunkFilter::Range& range : kept.ranges) {
        fuzzCheck(
            range.length > 0 && range.start > end && range.start + range.length <= bytes.size(),
            "the kept ranges are parts of the file, in order, apart");
        end = range.start + range.length;
    }
    fuzzCheck(
        kept.heldBeside >= 0 && kept.heldBeside <= 2 * PngChunkFilter::mostInflatedChunkBytes +
                                                       PngChunkFilter::maxExifBytes,
        "the kept metadata costs at most one profile and one EXIF");
    PngChunkFilter::KeptBytes view(buffer, 0, kept.ranges);
    const QByteArray shown = view.readAll();
    fuzzCheck(shown.size() == view.size(), "the decoder reads every kept byte");
    for (qsizetype at = 8; at + 8 <= shown.size();) {
        const qint64 length = bigEndian32(shown, at);
        const QByteArray type = shown.mid(at + 4, 4);
        fuzzCheck(type != "tEXt" && type != "zTXt" && type != "iTXt",
                  "the decoder is shown no text chunk");
        at += 12 + length;
    }
}

}  // namespace

void pictureReader(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes = bytesOf(data, size);
    if (BoundedImageReader::formatOf(bytes) == "png") checkPngFilter(bytes);

    BoundedImageReader reader(bytes);
    if (!reader.isReadable()) return;
    const QSize shown = reader.shownSize();
    fuzzCheck(shown.width() >= 1 && shown.height() >= 1 &&
                  qint64(shown.width()) * shown.height() <= BoundedImageReader::maxPixels,
              "a readable picture shows a size within the pixel budget");
    if (const std::optional<QImage> image = reader.read()) {
        fuzzCheck(image->size() == shown, "a whole read gives the size the reader judged it by");
        fuzzCheck(reader.wholeReadBytes() <= BoundedImageReader::decodeBudget(),
                  "a whole read goes ahead within the budget");
        fuzzCheck(image->sizeInBytes() <= reader.wholeReadBytes(),
                  "a whole read allocates no more than the reader counts");
    }
    const std::optional<QSize> small = BoundedImageReader::fittingSize(shown, 64);
    if (const std::optional<QImage> image = reader.readFitting(64)) {
        fuzzCheck(small && image->size() == *small, "a fitting read gives the fitting size");
        fuzzCheck(image->sizeInBytes() <= reader.scaledReadBytes(*small),
                  "a fitting read allocates no more than the reader counts");
    }
}

}  // namespace corvantile::fuzz
