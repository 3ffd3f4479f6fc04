#pragma once

#include <QByteArray>
#include <QIODevice>

#include <algorithm>
#include <cstring>
#include <limits>

namespace corvantile {

// The bytes of a picture from its start, read a block at a time, for the
// readers of its headers: many small reads at nearby offsets cost one read of
// the device per block, and a read past the end gives -1 instead of failing.
class HeadBytes {
public:
    HeadBytes(QIODevice& device, qint64 start) : m_device(device), m_start(start) {}

    // The bytes from the start to the end of the device.
    qint64 size() const { return std::max<qint64>(m_device.size() - m_start, 0); }

    // The byte at `offset`; -1 past the end.
    int at(qint64 offset) {
        if (!holds(offset) && !load(offset)) return -1;
        return quint8(m_block[offset - m_blockOffset]);
    }

    // `width` bytes (1 to 8) at `offset` as an unsigned number, most or least
    // significant first; -1 past the end or when it does not fit 63 bits.
    qint64 bigEndian(qint64 offset, int width) { return number(offset, width, false); }
    qint64 littleEndian(qint64 offset, int width) { return number(offset, width, true); }
    qint64 bigEndian16(qint64 offset) { return bigEndian(offset, 2); }
    qint64 littleEndian16(qint64 offset) { return littleEndian(offset, 2); }
    qint64 bigEndian32(qint64 offset) { return bigEndian(offset, 4); }

    // `count` bytes at `offset`, fewer at the end; for short fields only.
    QByteArray bytes(qint64 offset, int count) {
        QByteArray result;
        for (int i = 0; i < count; ++i) {
            const int byte = at(offset + i);
            if (byte < 0) break;
            result.append(char(byte));
        }
        return result;
    }

    // The offset of the first `byte` at or after `from`; -1 when none follows.
    qint64 indexOf(quint8 byte, qint64 from) {
        for (qint64 offset = std::max<qint64>(from, 0);;) {
            if (!holds(offset) && !load(offset)) return -1;
            const qint64 in = offset - m_blockOffset;
            const void* found =
                std::memchr(m_block.constData() + in, byte, size_t(m_block.size() - in));
            if (found)
                return m_blockOffset + (static_cast<const char*>(found) - m_block.constData());
            offset = m_blockOffset + m_block.size();
        }
    }

private:
    static constexpr qint64 blockBytes = 64 * 1024;

    bool holds(qint64 offset) const {
        return m_blockOffset >= 0 && offset >= m_blockOffset &&
               offset < m_blockOffset + m_block.size();
    }
    bool load(qint64 offset) {
        if (offset < 0 || offset >= size()) return false;
        m_blockOffset = offset;
        m_block = m_device.seek(m_start + offset) ? m_device.read(blockBytes) : QByteArray();
        return !m_block.isEmpty();
    }
    qint64 number(qint64 offset, int width, bool littleEndian) {
        quint64 value = 0;
        for (int i = 0; i < width; ++i) {
            const int byte = at(offset + (littleEndian ? width - 1 - i : i));
            if (byte < 0) return -1;
            value = (value << 8) | quint64(byte);
        }
        return value > quint64(std::numeric_limits<qint64>::max()) ? -1 : qint64(value);
    }

    QIODevice& m_device;
    qint64 m_start;
    QByteArray m_block;
    qint64 m_blockOffset = -1;
};

}  // namespace corvantile
