#pragma once

#include "Services/BlobFetching.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <mutex>
#include <optional>

namespace corvantile::test {

// A blob downloader without a server: answers each item id with the bytes a
// test set (nothing for any other id), after an optional delay on the
// event loop of the calling thread, and records every request.
class FakeBlobFetcher final : public BlobFetching {
public:
    QCoro::Task<std::optional<QByteArray>> fetchBlob(BlobExpectation expectation) override;

    void setBlob(const QString& itemId, const QByteArray& bytes);
    // Milliseconds each answer waits; 0 answers at once.
    void setDelayMs(int delayMs);
    // Cuts the wait of every fetch still waiting: each answers on the next
    // pass of the event loop. Call on the thread that fetched.
    void answerDelayedFetches();

    QList<BlobExpectation> requests() const;
    int requestCount() const;

private:
    mutable std::mutex m_mutex;
    QHash<QString, QByteArray> m_blobs;
    QList<BlobExpectation> m_requests;
    int m_delayMs = 0;
    QList<QPointer<QTimer>> m_delays;  // of the fetches still waiting
};

}  // namespace corvantile::test
