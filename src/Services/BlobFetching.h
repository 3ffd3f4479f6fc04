#pragma once

#include "Security/SecurePathComponent.h"
#include "Services/CaptureLimits.h"

#include <QByteArray>
#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

namespace corvantile {

// The remote full-size image a caller expects: whose item it is and what the
// downloaded bytes must measure. A download whose size or SHA-256 differs is
// refused by the downloader.
struct BlobExpectation {
    QString itemId;
    QString userId;
    qint64 byteCount = 0;
    QString sha256Hex;  // 64 hexadecimal digits, either case

    // A size that is not negative and not above the largest picture a
    // capture keeps and uploads (CaptureLimits::maxCapturedImageBytes: the
    // size comes from the server, and the download holds that much), ids that
    // may become file names, and a hash of exactly 64 hexadecimal digits.
    // Nothing is fetched otherwise.
    bool isValid() const {
        if (byteCount < 0 || byteCount > CaptureLimits::maxCapturedImageBytes) return false;
        if (!SecurePathComponent::isValid(itemId) || !SecurePathComponent::isValid(userId))
            return false;
        if (sha256Hex.size() != 64) return false;
        for (const QChar c : sha256Hex) {
            const char16_t u = c.unicode();
            const bool hex =
                (u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f') || (u >= u'A' && u <= u'F');
            if (!hex) return false;
        }
        return true;
    }

    bool operator==(const BlobExpectation& other) const = default;
};

// Fetches the full-size image of an item captured on another device. The
// history store reaches the blob downloader only through this seam, so it
// can be tested without a server.
class BlobFetching {
public:
    virtual ~BlobFetching() = default;

    // The image bytes, or nothing (invalid expectation, failed download or
    // failed check). Never throws. Runs on the caller's thread between waits;
    // must not need a thread that is blocked waiting for it.
    virtual QCoro::Task<std::optional<QByteArray>> fetchBlob(BlobExpectation expectation) = 0;
};

}  // namespace corvantile
