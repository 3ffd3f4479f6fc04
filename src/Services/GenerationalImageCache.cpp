#include "Services/GenerationalImageCache.h"

#include <algorithm>

namespace corvantile {

GenerationalImageCache::GenerationalImageCache(qint64 limit, Bound bound)
    : m_bound(bound), m_cache(qsizetype(limit)) {}

qint64 GenerationalImageCache::costOf(const QImage& image) const {
    if (m_bound == Bound::images) return 1;
    return std::max<qint64>(1, image.sizeInBytes());
}

std::optional<QImage> GenerationalImageCache::object(const QString& id) const {
    std::lock_guard lock(m_generationLock);
    if (const QImage* image = m_cache.object(id)) return *image;
    return std::nullopt;
}

bool GenerationalImageCache::contains(const QString& id) const {
    std::lock_guard lock(m_generationLock);
    return m_cache.contains(id);
}

int GenerationalImageCache::count() const {
    std::lock_guard lock(m_generationLock);
    return static_cast<int>(m_cache.count());
}

qint64 GenerationalImageCache::cost() const {
    std::lock_guard lock(m_generationLock);
    return qint64(m_cache.totalCost());
}

qint64 GenerationalImageCache::limit() const {
    std::lock_guard lock(m_generationLock);
    return qint64(m_cache.maxCost());
}

quint64 GenerationalImageCache::generation() const {
    std::lock_guard lock(m_generationLock);
    return m_generation;
}

bool GenerationalImageCache::insertIfCurrent(const QString& id, const QImage& image,
                                             quint64 generation) {
    std::lock_guard lock(m_generationLock);
    if (m_generation != generation) return false;
    return m_cache.insert(id, new QImage(image), qsizetype(costOf(image)));
}

void GenerationalImageCache::invalidateAll() {
    std::lock_guard lock(m_generationLock);
    ++m_generation;
    m_cache.clear();
}

void GenerationalImageCache::removeAndAdvance(const QString& id) {
    std::lock_guard lock(m_generationLock);
    ++m_generation;
    m_cache.remove(id);
}

}  // namespace corvantile
