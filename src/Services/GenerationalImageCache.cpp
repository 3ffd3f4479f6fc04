/*
 * Keeps images in a std::list ordered from most to least recently used, with a QHash from id to
 * list iterator for look-ups and m_bytes as the running total of entry sizes. Every public method
 * takes m_generationLock, and remove() relies on it being held.
 */
#include "Services/GenerationalImageCache.h"

#include <algorithm>

namespace corvantile {

GenerationalImageCache::GenerationalImageCache(qint64 maxCount, qint64 maxBytes)
    : m_maxCount(maxCount), m_maxBytes(maxBytes) {}

std::optional<QImage> GenerationalImageCache::object(const QString& id) const {
    std::lock_guard lock(m_generationLock);
    const auto found = m_byId.constFind(id);
    if (found == m_byId.cend()) return std::nullopt;
    // splice moves the node without invalidating iterators, so the iterator stored in m_byId stays
    // valid.
    m_entries.splice(m_entries.begin(), m_entries, *found);
    return (*found)->image;
}

bool GenerationalImageCache::contains(const QString& id) const {
    std::lock_guard lock(m_generationLock);
    return m_byId.contains(id);
}

int GenerationalImageCache::count() const {
    std::lock_guard lock(m_generationLock);
    return int(m_byId.size());
}

qint64 GenerationalImageCache::byteCount() const {
    std::lock_guard lock(m_generationLock);
    return m_bytes;
}

quint64 GenerationalImageCache::generation() const {
    std::lock_guard lock(m_generationLock);
    return m_generation;
}

GenerationalImageCache::Insertion GenerationalImageCache::insertIfCurrent(const QString& id,
                                                                          const QImage& image,
                                                                          quint64 generation) {
    std::lock_guard lock(m_generationLock);
    // Compared under the same lock that invalidateAll() takes, so the check and the store cannot
    // straddle a bump.
    if (m_generation != generation) return Insertion::stale;
    // What was kept under this id is older than this picture, kept or not.
    remove(id);
    // A null QImage reports 0 bytes; counting it as 1 keeps every entry's size positive.
    const qint64 bytes = std::max<qint64>(1, image.sizeInBytes());
    if (bytes > m_maxBytes || m_maxCount < 1) return Insertion::tooLarge;
    m_entries.push_front({id, image, bytes});
    m_byId.insert(id, m_entries.begin());
    m_bytes += bytes;
    // The new entry is at the front and fits alone, so eviction stops before reaching it: holding
    // 100 MiB of 128 MiB, a 40 MiB store drops the oldest entries until at most 128 MiB remain.
    while (m_bytes > m_maxBytes || qint64(m_entries.size()) > m_maxCount) {
        // Copied, since remove() erases the entry a reference would point into.
        const QString leastRecent = m_entries.back().id;
        remove(leastRecent);
    }
    return Insertion::stored;
}

void GenerationalImageCache::invalidateAll() {
    std::lock_guard lock(m_generationLock);
    ++m_generation;
    m_entries.clear();
    m_byId.clear();
    m_bytes = 0;
}

void GenerationalImageCache::removeAndAdvance(const QString& id) {
    std::lock_guard lock(m_generationLock);
    ++m_generation;
    remove(id);
}

void GenerationalImageCache::remove(const QString& id) {
    const auto found = m_byId.find(id);
    if (found == m_byId.end()) return;
    // The size is read before erase destroys the entry.
    m_bytes -= (*found)->bytes;
    m_entries.erase(*found);
    m_byId.erase(found);
}

}  // namespace corvantile
