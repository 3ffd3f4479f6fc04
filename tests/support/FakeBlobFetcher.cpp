#include "support/FakeBlobFetcher.h"

#include <QCoro/QCoroTimer>

#include <chrono>

namespace corvantile::test {

// Records the request and picks the answer under the lock, then waits outside it, so other threads
// can set blobs or read requests during the delay. The answer is fixed before the delay, so a
// setBlob made while this fetch waits does not change it.
QCoro::Task<std::optional<QByteArray>> FakeBlobFetcher::fetchBlob(BlobExpectation expectation) {
    int delayMs = 0;
    std::optional<QByteArray> answer;
    {
        std::lock_guard lock(m_mutex);
        m_requests.append(expectation);
        delayMs = m_delayMs;
        const auto found = m_blobs.constFind(expectation.itemId);
        if (found != m_blobs.constEnd()) {
            answer = *found;
        }
    }
    if (delayMs > 0) {
        // The timer lives in the coroutine frame; registering it lets answerDelayedFetches restart
        // it with a zero interval to end the wait early.
        QTimer delay;
        delay.setSingleShot(true);
        delay.start(std::chrono::milliseconds(delayMs));
        {
            std::lock_guard lock(m_mutex);
            m_delays.append(&delay);
        }
        co_await delay;
        std::lock_guard lock(m_mutex);
        // Removed after the wait, so m_delays holds only fetches still waiting.
        m_delays.removeAll(&delay);
    }
    co_return answer;
}

void FakeBlobFetcher::answerDelayedFetches() {
    QList<QPointer<QTimer>> delays;
    {
        std::lock_guard lock(m_mutex);
        // Copies the list so that the timers are restarted without holding the lock; the QPointer
        // check skips any timer already destroyed.
        delays = m_delays;
    }
    for (const QPointer<QTimer>& delay : delays) {
        if (delay) delay->start(0);
    }
}

void FakeBlobFetcher::setBlob(const QString& itemId, const QByteArray& bytes) {
    std::lock_guard lock(m_mutex);
    m_blobs.insert(itemId, bytes);
}

void FakeBlobFetcher::setDelayMs(int delayMs) {
    std::lock_guard lock(m_mutex);
    m_delayMs = delayMs;
}

QList<BlobExpectation> FakeBlobFetcher::requests() const {
    std::lock_guard lock(m_mutex);
    return m_requests;
}

int FakeBlobFetcher::requestCount() const {
    std::lock_guard lock(m_mutex);
    return int(m_requests.size());
}

}  // namespace corvantile::test
