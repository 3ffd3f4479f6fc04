/*
 * Compares two byte arrays without an early exit: a length mismatch seeds the difference with 1,
 * missing bytes of the shorter input count as zero, and every byte difference is ORed in.
 */
#include "Services/PrivacyPasswordHash.h"

#include <algorithm>

namespace corvantile {

bool PrivacyPasswordHash::constantTimeEquals(const QByteArray& a, const QByteArray& b) {
    const qsizetype n = std::max(a.size(), b.size());
    unsigned diff = a.size() == b.size() ? 0u : 1u;
    for (qsizetype i = 0; i < n; ++i) {
        const unsigned x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0u;
        const unsigned y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0u;
        diff |= x ^ y;
    }
    return diff == 0;
}

}  // namespace corvantile
