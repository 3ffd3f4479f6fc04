#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace corvantile::fuzz {

// One decoder of outside input, fed arbitrary bytes. A target returns
// normally for every input its decoder refuses or accepts; it aborts (through
// fuzzCheck) only when the decoder broke a promise of its own. The libFuzzer
// programs (scripts/fuzz) and the normal suite's replay of the kept inputs
// (FuzzCorpusTest) call the same functions.
struct FuzzTarget {
    const char* name;  // also the folder of its corpus, dictionary and kept inputs
    void (*run)(const std::uint8_t* data, std::size_t size);
};

// Every target, in the order scripts/fuzz runs them.
const std::vector<FuzzTarget>& fuzzTargets();
const FuzzTarget* fuzzTargetNamed(const QString& name);

void wireRecords(const std::uint8_t* data, std::size_t size);
void realtimeFrames(const std::uint8_t* data, std::size_t size);
void strictBase64(const std::uint8_t* data, std::size_t size);
void clipboardCapture(const std::uint8_t* data, std::size_t size);
void importFile(const std::uint8_t* data, std::size_t size);
void storedValues(const std::uint8_t* data, std::size_t size);
void pictureReader(const std::uint8_t* data, std::size_t size);

// Fails the run (an abort that libFuzzer records as a crash, with the input)
// when a decoder's own promise does not hold.
void fuzzCheck(bool holds, const char* promise);

// The input as bytes (deep copy: a decoder may keep what it is given).
inline QByteArray bytesOf(const std::uint8_t* data, std::size_t size) {
    return QByteArray(reinterpret_cast<const char*>(data), qsizetype(size));
}

// Structured inputs: takes fields from the front of the bytes, each as long
// as its length prefix says (or what is left), so that a mutation of one
// field leaves the others in place.
class FuzzInput {
public:
    FuzzInput(const std::uint8_t* data, std::size_t size) : m_data(data), m_left(size) {}

    bool empty() const { return m_left == 0; }
    std::uint8_t byte() {
        if (m_left == 0) return 0;
        --m_left;
        return *m_data++;
    }
    // A field of up to 65535 bytes: a two-byte length, then the bytes.
    QByteArray field() {
        std::size_t length = std::size_t(byte()) << 8;
        length |= byte();
        return take(length);
    }
    QByteArray rest() { return take(m_left); }

private:
    QByteArray take(std::size_t length) {
        if (length > m_left) length = m_left;
        QByteArray bytes(reinterpret_cast<const char*>(m_data), qsizetype(length));
        m_data += length;
        m_left -= length;
        return bytes;
    }

    const std::uint8_t* m_data;
    std::size_t m_left;
};

}  // namespace corvantile::fuzz
