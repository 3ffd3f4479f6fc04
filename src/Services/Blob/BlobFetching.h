#pragma once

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
    qint64 sizeBytes = 0;
    QString sha256;  // 64 lowercase hexadecimal characters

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
