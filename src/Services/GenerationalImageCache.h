#pragma once

#include <QHash>
#include <QImage>
#include <QString>

#include <list>
#include <mutex>
#include <optional>

namespace corvantile {

// Decoded images by item id, bounded by their count and by the bytes of their
// pixels (the least recently used go first), safe to use from any thread. A
// generation number belongs to one signed-in account: it rises whenever images
// are thrown away, and an image decoded under an older generation is refused,
// so no image of a previous account re-enters the cache. The lock that guards
// the generation is held while an image is stored, so no store can land
// between a generation bump and the emptying that goes with it.
class GenerationalImageCache {
public:
    // At most `maxCount` images, whose pixels take at most `maxBytes`.
    GenerationalImageCache(qint64 maxCount, qint64 maxBytes);
    GenerationalImageCache(const GenerationalImageCache&) = delete;
    GenerationalImageCache& operator=(const GenerationalImageCache&) = delete;

    // The image of `id`, which becomes the most recently used.
    std::optional<QImage> object(const QString& id) const;
    bool contains(const QString& id) const;
    int count() const;
    // The bytes of the pixels held; at most maxBytes.
    qint64 byteCount() const;

    quint64 generation() const;

    enum class Insertion {
        stored,
        // The generation is still current, but the image alone takes more than
        // maxBytes: it is not kept, and nothing else is given up for it.
        tooLarge,
        // The generation moved on: the image belongs to what was thrown away.
        stale,
    };
    // Stores `image` under `id` only while the generation still equals
    // `generation`, giving up the least recently used images until both
    // bounds hold. A second store under the same id replaces the first.
    Insertion insertIfCurrent(const QString& id, const QImage& image, quint64 generation);

    // Raises the generation and empties the cache.
    void invalidateAll();

    // Raises the generation and removes the image of one id; decodes in
    // flight at that moment then discard their result.
    void removeAndAdvance(const QString& id);

private:
    struct Entry {
        QString id;
        QImage image;
        qint64 bytes;
    };
    using Entries = std::list<Entry>;

    // With the lock held.
    void remove(const QString& id);

    const qint64 m_maxCount;
    const qint64 m_maxBytes;
    mutable std::mutex m_generationLock;
    quint64 m_generation = 0;
    // Most recently used first; a look-up moves its entry to the front, so
    // reads take the lock too.
    mutable Entries m_entries;
    QHash<QString, Entries::iterator> m_byId;
    qint64 m_bytes = 0;
};

}  // namespace corvantile
