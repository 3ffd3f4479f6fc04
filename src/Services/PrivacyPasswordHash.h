#pragma once

#include <QByteArray>

namespace corvantile {

// The privacy password's stored form (grows with the password service).
struct PrivacyPasswordHash {
    // True exactly when both hold the same bytes. Visits every position up to
    // the longer length and never stops early, so its time depends only on
    // the lengths, not on where the inputs differ.
    static bool constantTimeEquals(const QByteArray& a, const QByteArray& b);
};

}  // namespace corvantile
