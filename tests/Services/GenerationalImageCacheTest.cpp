#include "Services/GenerationalImageCache.h"

#include <gtest/gtest.h>

#include <QImage>

namespace corvantile {
namespace {

QImage pictureOf(int side) {
    QImage image(side, side, QImage::Format_ARGB32);
    image.fill(Qt::red);
    return image;
}

// A later picture of an id replaces what was kept under it, also when the
// later one is too large to keep: the older one must not be shown again.
TEST(GenerationalImageCacheTest, ALaterPictureTooLargeToKeepStillDropsTheOlderOne) {
    const QImage small = pictureOf(10);
    GenerationalImageCache cache(8, small.sizeInBytes() * 2);
    const quint64 generation = cache.generation();
    ASSERT_EQ(cache.insertIfCurrent("a", small, generation),
              GenerationalImageCache::Insertion::stored);
    ASSERT_EQ(cache.insertIfCurrent("b", small, generation),
              GenerationalImageCache::Insertion::stored);

    EXPECT_EQ(cache.insertIfCurrent("a", pictureOf(40), generation),
              GenerationalImageCache::Insertion::tooLarge);
    EXPECT_EQ(cache.object("a"), std::nullopt);
    EXPECT_EQ(cache.count(), 1);
    EXPECT_EQ(cache.byteCount(), small.sizeInBytes());
    EXPECT_TRUE(cache.object("b")) << "nothing else is given up for it";
}

}  // namespace
}  // namespace corvantile
