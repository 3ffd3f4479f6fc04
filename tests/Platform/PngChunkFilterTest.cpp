// What of a PNG its decoder is shown, chunk by chunk: the chunks the pixels
// and their meaning need, nothing it would inflate or copy beside them.
#include "Platform/PngChunkFilter.h"

#include "Models/DeclaredPictures.h"
#include "support/HostilePictures.h"

#include <gtest/gtest.h>

#include <QBuffer>

namespace corvantile::png_chunk_filter_test {
namespace {

using declared_pictures::bigEndian32;
using declared_pictures::pngChunk;

const QByteArray signature("\x89PNG\r\n\x1a\n", 8);

QByteArray chunk(const char* type, qsizetype length = 4) {
    return pngChunk(type, QByteArray(length, 'x'));
}

// The bytes the decoder reads of `png`, and what the filter says they cost.
struct Shown {
    QByteArray bytes;
    qint64 heldBeside = 0;
};
Shown shownOf(const QByteArray& png) {
    QBuffer buffer;
    buffer.setData(png);
    buffer.open(QIODevice::ReadOnly);
    PngChunkFilter::Kept kept = PngChunkFilter::of(buffer, 0);
    PngChunkFilter::KeptBytes view(buffer, 0, kept.ranges);
    return {view.readAll(), kept.heldBeside};
}

TEST(PngChunkFilterTest, TheDecoderSeesOnlyWhatThePixelsNeed) {
    struct Piece {
        QByteArray bytes;
        bool shown;
    };
    struct Case {
        const char* what;
        QList<Piece> pieces;  // after the signature
    };
    const QByteArray header = chunk("IHDR", 13);
    const QByteArray end = chunk("IEND", 0);
    QList<Piece> manyCritical{{header, true}};
    for (int i = 1; i < PngChunkFilter::maxCriticalChunksBeforePixels; ++i)
        manyCritical.append({chunk("PLTE", 3), true});
    manyCritical.append({chunk("PLTE", 3), false});
    manyCritical.append({chunk("IDAT"), false});
    manyCritical.append({end, false});
    const Case cases[] = {
        {"texts and a time before and after the pixels",
         {{header, true},
          {chunk("tEXt"), false},
          {chunk("zTXt"), false},
          {chunk("iTXt"), false},
          {chunk("tIME", 7), false},
          {chunk("PLTE", 6), true},
          {chunk("tRNS", 2), true},
          {chunk("IDAT"), true},
          {chunk("IDAT"), true},
          {chunk("zTXt"), false},
          {end, true}}},
        {"the first of each chunk saying what the pixels are",
         {{header, true},
          {chunk("gAMA"), true},
          {chunk("gAMA"), false},
          {chunk("cHRM", 32), true},
          {chunk("sRGB", 1), true},
          {chunk("iCCP", 300), true},
          {chunk("iCCP", 300), false},
          {chunk("eXIf", 40), true},
          {chunk("sBIT", 3), false},
          {chunk("pHYs", 9), false},
          {chunk("bKGD", 6), false},
          {chunk("hIST", 4), false},
          {chunk("sPLT", 20), false},
          {chunk("IDAT"), true},
          {end, true}}},
        {"a colour profile and EXIF data over their bounds",
         {{header, true},
          {chunk("iCCP", PngChunkFilter::maxProfileChunkBytes + 1), false},
          {chunk("eXIf", PngChunkFilter::maxExifBytes + 1), false},
          {chunk("IDAT"), true},
          {end, true}}},
        {"animation frames and private chunks",
         {{header, true},
          {chunk("acTL", 8), false},
          {chunk("fcTL", 26), false},
          {chunk("prVt", 100), false},
          {chunk("IDAT"), true},
          {chunk("fcTL", 26), false},
          {chunk("fdAT", 10), false},
          {end, true}}},
        {"image data after the first run, and what follows the pixels",
         {{header, true},
          {chunk("IDAT"), true},
          {chunk("tEXt"), false},
          {chunk("IDAT"), false},
          {chunk("PLTE", 3), false},
          {chunk("tRNS", 1), false},
          {end, true},
          {chunk("tEXt"), false}}},
        // The decoder refuses such a picture, as it would have anyway.
        {"a critical chunk the decoder does not know",
         {{header, true}, {chunk("ABCD"), true}, {chunk("IDAT"), true}, {end, true}}},
        {"more critical chunks before the pixels than a picture has", manyCritical},
        {"a chunk whose type is no letters",
         {{header, true}, {chunk("12 4"), false}, {chunk("IDAT"), false}, {end, false}}},
        {"a chunk longer than a chunk may be",
         {{header, true},
          {bigEndian32(0x80000000u) + "tEXt", false},
          {chunk("IDAT"), false},
          {end, false}}},
        {"image data cut short by the end of the file",
         {{header, true}, {chunk("IDAT", 100).left(50), true}}},
        {"a header cut short", {{header.left(6), false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QByteArray png = signature;
        QByteArray expected = signature;
        for (const Piece& piece : c.pieces) {
            png += piece.bytes;
            if (piece.shown) expected += piece.bytes;
        }
        const Shown shown = shownOf(png);
        EXPECT_EQ(test::hostile::pngChunkTypes(shown.bytes),
                  test::hostile::pngChunkTypes(expected));
        EXPECT_EQ(shown.bytes, expected);
    }
}

// What the decoder makes of the metadata kept is counted: the colour profile
// as libpng inflates it (a thousand times its compressed form at most, and
// no more than its limit for a chunk) and Qt copies it, the EXIF data as the
// decoder copies it.
TEST(PngChunkFilterTest, WhatTheKeptMetadataCostsIsCounted) {
    const QByteArray header = chunk("IHDR", 13);
    const auto costOf = [&](const QByteArray& chunks) {
        return shownOf(signature + header + chunks + chunk("IDAT") + chunk("IEND", 0)).heldBeside;
    };
    EXPECT_EQ(costOf({}), 0);
    EXPECT_EQ(costOf(chunk("gAMA") + chunk("tRNS", 6) + chunk("tEXt", 5000)), 0);
    EXPECT_EQ(costOf(chunk("eXIf", 3000)), 3000);
    EXPECT_EQ(costOf(chunk("iCCP", 300)), 2 * 300 * PngChunkFilter::mostInflationPerByte);
    EXPECT_EQ(costOf(chunk("iCCP", 60000)), 2 * PngChunkFilter::mostInflatedChunkBytes);
    EXPECT_EQ(costOf(chunk("iCCP", 300) + chunk("iCCP", 300)),
              2 * 300 * PngChunkFilter::mostInflationPerByte);
}

// The decoder may read from anywhere: each read gives the kept bytes from
// its position on, across the joins of the ranges, from a picture that
// starts inside its device.
TEST(PngChunkFilterTest, TheKeptBytesReadFromAnyPosition) {
    const QByteArray png = signature + chunk("IHDR", 13) + chunk("tEXt", 40) + chunk("gAMA") +
                           chunk("zTXt", 7) + chunk("IDAT", 100) + chunk("IEND", 0);
    const QByteArray expected =
        signature + chunk("IHDR", 13) + chunk("gAMA") + chunk("IDAT", 100) + chunk("IEND", 0);
    const QByteArray before("leading bytes of the device");
    QBuffer buffer;
    buffer.setData(before + png);
    buffer.open(QIODevice::ReadOnly);
    const PngChunkFilter::Kept kept = PngChunkFilter::of(buffer, before.size());
    EXPECT_EQ(kept.ranges.size(), 3);
    PngChunkFilter::KeptBytes view(buffer, before.size(), kept.ranges);
    ASSERT_EQ(view.size(), expected.size());
    for (qint64 from = 0; from <= expected.size(); ++from) {
        for (const qint64 length : {1, 5, 13, 40, 1000}) {
            ASSERT_TRUE(view.seek(from));
            EXPECT_EQ(view.read(length), expected.mid(from, length)) << from << " " << length;
        }
    }
    ASSERT_TRUE(view.seek(3));
    EXPECT_EQ(view.peek(30), expected.mid(3, 30));
    EXPECT_EQ(view.read(30), expected.mid(3, 30));
}

}  // namespace
}  // namespace corvantile::png_chunk_filter_test
