#pragma once

#include <QCache>
#include <QImage>
#include <QString>

#include <mutex>
#include <optional>

namespace corvantile {

// Decoded images by item id, bounded by their count or by the bytes of their
// pixels (least recently used go first), safe to use from any thread. A generation number belongs
// to one signed-in account: it rises whenever images are thrown away, and an image decoded under an
// older generation is refused, so no image of a previous account re-enters the cache. The lock that
// guards the generation is held while an image is stored, so no store can land between a generation
// bump and the emptying that goes with it.
class GenerationalImageCache {
public:
    // What the limit counts: images, or bytes of pixels.
    enum class Bound { images, bytes };

    GenerationalImageCache(qint64 limit, Bound bound);
    GenerationalImageCache(const GenerationalImageCache&) = delete;
    GenerationalImageCache& operator=(const GenerationalImageCache&) = delete;

    std::optional<QImage> object(const QString& id) const;
    bool contains(const QString& id) const;
    int count() const;
    // The images, or the bytes of their pixels, held now; at most limit().
    qint64 cost() const;
    qint64 limit() const;

    quint64 generation() const;

    // Stores `image` under `id` only while the generation still equals
    // `generation`; returns whether it stored (an image larger than the whole
    // limit is not). A second store under the same id replaces the first.
    bool insertIfCurrent(const QString& id, const QImage& image, quint64 generation);

    // Raises the generation and empties the cache.
    void invalidateAll();

    // Raises the generation and removes the image of one id; decodes in
    // flight at that moment then discard their result.
    void removeAndAdvance(const QString& id);

private:
    qint64 costOf(const QImage& image) const;

    const Bound m_bound;
    mutable std::mutex m_generationLock;
    quint64 m_generation = 0;
    // QCache reorders on look-up, so reads take the lock too.
    mutable QCache<QString, QImage> m_cache;
};

}  // namespace corvantile
