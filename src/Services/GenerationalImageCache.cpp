#include "Services/GenerationalImageCache.h"

namespace corvantile {

GenerationalImageCache::GenerationalImageCache(int countLimit) : m_cache(countLimit) {}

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

int GenerationalImageCache::countLimit() const {
    std::lock_guard lock(m_generationLock);
    return static_cast<int>(m_cache.maxCost());
}

quint64 GenerationalImageCache::generation() const {
    std::lock_guard lock(m_generationLock);
    return m_generation;
}

bool GenerationalImageCache::insertIfCurrent(const QString& id, const QImage& image,
                                             quint64 generation) {
    std::lock_guard lock(m_generationLock);
    if (m_generation != generation) return false;
    m_cache.insert(id, new QImage(image), 1);
    return true;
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
