/*
 * Holds claimed keys in a set, and stamps each claim with the current epoch. clear() raises the
 * epoch, so a release of a claim made before it is ignored.
 */
#include "Services/History/InFlightDuplicateKeys.h"

namespace corvantile {

std::optional<InFlightDuplicateKeys::Claim> InFlightDuplicateKeys::claim(const QString& key) {
    if (m_keys.contains(key)) {
        return std::nullopt;
    }
    m_keys.insert(key);
    return Claim{key, m_epoch};
}

void InFlightDuplicateKeys::release(const Claim& claim) {
    if (claim.epoch == m_epoch) {
        m_keys.remove(claim.key);
    }
}

void InFlightDuplicateKeys::clear() {
    m_keys.clear();
    ++m_epoch;
}

}  // namespace corvantile
