#include "Platform/PngChunkFilter.h"

#include "Platform/HeadBytes.h"

#include <algorithm>

namespace corvantile {

namespace {

constexpr qint64 signatureBytes = 8;
// A chunk's length and type before its data, its CRC after.
constexpr qint64 chunkHeadBytes = 8;
constexpr qint64 chunkCrcBytes = 4;
constexpr qint64 maxChunkLength = 0x7FFFFFFF;

constexpr qint64 chunkType(const char (&name)[5]) {
    return (qint64(quint8(name[0])) << 24) | (qint64(quint8(name[1])) << 16) |
           (qint64(quint8(name[2])) << 8) | qint64(quint8(name[3]));
}

// Four ASCII letters, as the decoder requires.
bool isChunkType(qint64 type) {
    for (int shift = 0; shift < 32; shift += 8) {
        const int letter = int((type >> shift) & 0xFF);
        if (!((letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z'))) return false;
    }
    return true;
}

// A first letter in upper case marks a chunk the picture cannot do without.
bool isCritical(qint64 type) {
    return ((type >> 24) & 0x20) == 0;
}

// The ancillary chunks kept, each at most once and at most this long.
struct Ancillary {
    qint64 type;
    qint64 maxLength;
};
constexpr Ancillary keptAncillary[] = {
    {chunkType("tRNS"), 256 * 2},  // one entry per palette colour, or one colour
    {chunkType("gAMA"), 4},
    {chunkType("cHRM"), 32},
    {chunkType("sRGB"), 1},
    {chunkType("iCCP"), PngChunkFilter::maxProfileChunkBytes},
    {chunkType("eXIf"), PngChunkFilter::maxExifBytes},
};

// What the decoder holds for a kept ancillary chunk of `length` bytes.
qint64 heldFor(qint64 type, qint64 length) {
    if (type == chunkType("iCCP")) {
        // libpng inflates the profile, Qt copies it.
        return 2 * std::min(length * PngChunkFilter::mostInflationPerByte,
                            PngChunkFilter::mostInflatedChunkBytes);
    }
    if (type == chunkType("eXIf")) return length;
    return 0;
}

}  // namespace

PngChunkFilter::Kept PngChunkFilter::of(QIODevice& device, qint64 start) {
    HeadBytes head(device, start);
    const qint64 size = head.size();
    Kept kept;
    const auto keep = [&kept](qint64 from, qint64 length) {
        if (length <= 0) return;
        if (!kept.ranges.isEmpty() && kept.ranges.back().start + kept.ranges.back().length == from)
            kept.ranges.back().length += length;
        else
            kept.ranges.append({from, length});
    };
    keep(0, std::min(signatureBytes, size));

    enum class Phase { beforePixels, inPixels, afterPixels };
    Phase phase = Phase::beforePixels;
    int criticalBeforePixels = 0;
    quint32 ancillarySeen = 0;  // one bit per entry of keptAncillary
    for (qint64 offset = signatureBytes; offset + chunkHeadBytes <= size;) {
        const qint64 length = head.bigEndian32(offset);
        const qint64 type = head.bigEndian32(offset + 4);
        // The decoder refuses what follows a chunk it cannot read.
        if (length < 0 || length > maxChunkLength || type < 0 || !isChunkType(type)) break;
        const qint64 end = offset + chunkHeadBytes + length + chunkCrcBytes;
        // A chunk cut short by the end of the file is shown as it is.
        const qint64 present = std::min(end, size) - offset;
        if (type == chunkType("IDAT")) {
            // Image data after another chunk ended the first run is none the
            // decoder reads.
            if (phase != Phase::afterPixels) {
                phase = Phase::inPixels;
                keep(offset, present);
            }
        } else {
            if (phase == Phase::inPixels) phase = Phase::afterPixels;
            if (type == chunkType("IEND")) {
                keep(offset, present);
                break;
            }
            if (phase == Phase::beforePixels) {
                if (isCritical(type)) {
                    if (++criticalBeforePixels > maxCriticalChunksBeforePixels) break;
                    keep(offset, present);
                } else {
                    for (size_t i = 0; i < std::size(keptAncillary); ++i) {
                        const Ancillary& ancillary = keptAncillary[i];
                        if (ancillary.type != type || (ancillarySeen & (1u << i)) ||
                            length > ancillary.maxLength)
                            continue;
                        ancillarySeen |= 1u << i;
                        keep(offset, present);
                        kept.heldBeside += heldFor(type, length);
                    }
                }
            }
        }
        offset = end;
    }
    return kept;
}

PngChunkFilter::KeptBytes::KeptBytes(QIODevice& source, qint64 start, QList<Range> ranges)
    : m_source(source), m_start(start), m_ranges(std::move(ranges)) {
    for (const Range& range : m_ranges) m_size += range.length;
    // Unbuffered: every read comes straight from the source, so the position
    // readData() starts from is always pos().
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

qint64 PngChunkFilter::KeptBytes::readData(char* data, qint64 maxSize) {
    qint64 done = 0;
    qint64 at = pos();
    qint64 rangeStart = 0;  // where the range begins in this device
    for (const Range& range : m_ranges) {
        if (done >= maxSize) break;
        const qint64 rangeEnd = rangeStart + range.length;
        if (at < rangeEnd) {
            const qint64 within = at - rangeStart;
            const qint64 wanted = std::min(maxSize - done, range.length - within);
            if (!m_source.seek(m_start + range.start + within)) return done > 0 ? done : -1;
            const qint64 read = m_source.read(data + done, wanted);
            if (read < 0) return done > 0 ? done : -1;
            done += read;
            at += read;
            // The source ended early.
            if (read < wanted) break;
        }
        rangeStart = rangeEnd;
    }
    return done;
}

}  // namespace corvantile
