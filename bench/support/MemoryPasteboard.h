/*
 * Keeps clipboard content in memory behind one mutex, so a benchmark thread acting as another
 * program and the code under test can share it. Copy, write and clear each replace the whole
 * content and raise the change count, which readers compare to notice a change.
 */
#pragma once

#include "Platform/Pasteboard.h"

#include <mutex>

namespace corvantile::bench {

// An in-memory clipboard for the benchmarks, which another program "copies"
// to and the program under test writes to; every change raises the count.
class MemoryPasteboard final : public Pasteboard {
public:
    qint64 changeCount() const override {
        std::lock_guard lock(m_mutex);
        return m_count;
    }
    QStringList types() override {
        std::lock_guard lock(m_mutex);
        QStringList result;
        for (const Representation& r : m_content) result.append(r.type);
        return result;
    }
    std::optional<QByteArray> data(const QString& type) override {
        std::lock_guard lock(m_mutex);
        for (const Representation& r : m_content) {
            if (r.type == type) return r.data;
        }
        return std::nullopt;
    }
    std::optional<QString> string() override {
        // The lock is not taken here because data takes it, and std::mutex is not recursive.
        auto bytes = data(plainTextType());
        if (!bytes) return std::nullopt;
        return QString::fromUtf8(*bytes);
    }
    bool write(const QList<Representation>& representations) override {
        copy(representations);
        // An empty list still empties the content and raises the count, but reports false.
        return !representations.isEmpty();
    }
    void clear() override { copy({}); }

    void copy(const QList<Representation>& representations) {
        std::lock_guard lock(m_mutex);
        m_content = representations;
        ++m_count;
    }

private:
    mutable std::mutex m_mutex;
    QList<Representation> m_content;
    qint64 m_count = 0;
};

}  // namespace corvantile::bench
