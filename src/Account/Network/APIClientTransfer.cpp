// Sending requests: one transfer, the transient retry, and the entry points
// that read the answer.
#include "Account/Network/APIClient.h"
#include "Account/Network/ClockDelay.h"
#include "Account/Network/URLError.h"
#include "Platform/SystemLog.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <algorithm>
#include <climits>
#include <coroutine>

namespace corvantile {

namespace {

// Touched only on the GUI thread: the deadline and the stop request both act
// there, and the reply reports there.
struct TransferState {
    QPointer<QNetworkReply> reply;
    bool deadlinePassed = false;
    bool stopped = false;
    bool overLimit = false;
};

// Awaited as a named local (docs/coroutines.md). The waiter resumes from
// the event loop, not inside the reply's own signal, so the reply may be
// deleted at once afterwards.
struct ReplyFinished {
    QNetworkReply* reply;

    bool await_ready() const noexcept { return reply->isFinished(); }
    void await_suspend(std::coroutine_handle<> handle) {
        QObject::connect(
            reply, &QNetworkReply::finished, QCoreApplication::instance(),
            [handle] { handle.resume(); },
            Qt::ConnectionType(Qt::QueuedConnection | Qt::SingleShotConnection));
    }
    void await_resume() const noexcept {}
};

// Failures of the connection itself, as opposed to an HTTP answer that Qt
// also reports as an error (4xx, 5xx, a redirect it would not follow).
bool isTransferFailure(QNetworkReply::NetworkError error) {
    if (error == QNetworkReply::InsecureRedirectError) return false;
    return (error > QNetworkReply::NoError && error < QNetworkReply::ProxyConnectionRefusedError) ||
           (error >= QNetworkReply::ProxyConnectionRefusedError &&
            error < QNetworkReply::ContentAccessDenied);
}

// Bodies above this size are copied out of the reply on a worker.
constexpr qint64 kLargeBodyBytes = 256 * 1024;

// The network layer writes a body whose length it knows straight into one
// buffer of its own (up to this size), instead of handing it to the GUI
// thread piece by piece.
constexpr qint64 kDirectDownloadBufferBytes = qint64(64) * 1024 * 1024;

// The body of a finished reply, which this deletes. Copying and freeing
// megabytes on the GUI thread would hold it up for tens of milliseconds (most
// of it page faults and unmapping), so a large body is copied out of the
// network layer's buffer on a worker, and that buffer is let go there. A body
// that is only decoded is not copied at all: the response views the buffer
// and holds a share of it (see HTTPResponse::bodyBuffer).
QCoro::Task<> takeBody(std::unique_ptr<QNetworkReply> reply, HTTPResponse& response,
                       bool viewLargeBody) {
    QSharedPointer<char> buffer =
        reply->attribute(QNetworkRequest::DownloadBufferAttribute).value<QSharedPointer<char>>();
    const qint64 size = reply->bytesAvailable();
    if (!buffer || size <= kLargeBodyBytes) {
        response.body = reply->readAll();
        co_return;
    }
    reply.reset();  // its share of the buffer goes first
    if (viewLargeBody) {
        response.body = QByteArray::fromRawData(buffer.data(), size);
        response.bodyBuffer = std::move(buffer);
        co_return;
    }
    // The worker's copy of this function, and with it the last share of the
    // buffer, is destroyed on the worker.
    auto copy = [held = std::move(buffer), size] { return QByteArray(held.data(), size); };
    response.body = co_await runOnWorker<QByteArray>(std::move(copy));
}

QList<std::pair<QByteArray, QByteArray>> headersOf(QNetworkReply* reply) {
    QList<std::pair<QByteArray, QByteArray>> headers;
    for (const auto& [name, value] : reply->rawHeaderPairs()) headers.append({name, value});
    return headers;
}

}  // namespace

QNetworkRequest APIClient::toNetworkRequest(const APIRequest& request, SessionKind session) const {
    QNetworkRequest networkRequest(request.url);
    for (const auto& [name, value] : request.headers)
        networkRequest.setRawHeader(name.toUtf8(), APIRequest::fieldValue(value));
    if (!request.header(QStringLiteral("Accept")))
        networkRequest.setRawHeader("Accept", "application/json");
    const qint64 idleMs = std::min(request.timeoutMs, timeoutsFor(session).requestMs);
    networkRequest.setTransferTimeout(int(std::clamp<qint64>(idleMs, 1, INT_MAX)));
    networkRequest.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                                QNetworkRequest::AlwaysNetwork);
    networkRequest.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    // A redirect may never carry the token or the device id to another origin.
    networkRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                                QNetworkRequest::SameOriginRedirectPolicy);
    networkRequest.setSslConfiguration(m_sslConfiguration);
    networkRequest.setAttribute(QNetworkRequest::MaximumDownloadBufferSizeAttribute,
                                kDirectDownloadBufferBytes);
    return networkRequest;
}

QCoro::Task<HTTPResponse> APIClient::sendOnce(APIRequest request, SessionKind session,
                                              std::stop_token stop, BodyLimits limits,
                                              bool viewLargeBody) {
    if (stop.stop_requested()) throw CancellationError();
    QPointer<APIClient> self(this);
    QNetworkRequest networkRequest = toNetworkRequest(request, session);
    // A body allowed to be larger still lands in one buffer: gathered piece
    // by piece, it would be held twice when it is taken out.
    if (limits.ok && *limits.ok > kDirectDownloadBufferBytes)
        networkRequest.setAttribute(QNetworkRequest::MaximumDownloadBufferSizeAttribute,
                                    *limits.ok);
    QNetworkReply* reply =
        request.body ? m_session->sendCustomRequest(networkRequest, request.method, *request.body)
                     : m_session->sendCustomRequest(networkRequest, request.method);

    auto state = std::make_shared<TransferState>();
    state->reply = reply;
    Clock& clock = m_clock;
    const Clock::TimerId deadline =
        clock.singleShot(timeoutsFor(session).resourceMs, reply, [state] {
            if (!state->reply || state->reply->isFinished()) return;
            state->deadlinePassed = true;
            state->reply->abort();
        });
    if (limits.ok || limits.other) {
        // Stops at the announced length when there is one, else as soon as
        // the received bytes pass the limit of the answer's status; nothing
        // beyond it is kept. The status is known before any body arrives.
        auto stopIfOver = [state, limits](qint64 size) {
            if (!state->reply || state->reply->isFinished()) return;
            const QVariant status =
                state->reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
            if (!status.isValid()) return;
            const std::optional<qint64> limit = limits.forStatus(status.toInt());
            if (!limit || size <= *limit) return;
            state->overLimit = true;
            state->reply->abort();
        };
        QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [state, stopIfOver] {
            if (!state->reply) return;
            const QVariant length = state->reply->header(QNetworkRequest::ContentLengthHeader);
            if (length.isValid()) stopIfOver(length.toLongLong());
        });
        QObject::connect(reply, &QNetworkReply::downloadProgress, reply,
                         [stopIfOver](qint64 received, qint64) { stopIfOver(received); });
    }
    std::stop_callback onStop(stop, [state] {
        // May run on any thread; the reply is stopped on the GUI thread.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [state] {
                if (!state->reply || state->reply->isFinished()) return;
                state->stopped = true;
                state->reply->abort();
            },
            Qt::QueuedConnection);
    });

    ReplyFinished finished{reply};
    co_await finished;
    std::unique_ptr<QNetworkReply> finishedReply(reply);
    if (self) clock.cancel(deadline);

    if (state->stopped) throw CancellationError();
    // Qt reports both its idle time-out and our deadline as a cancelled
    // operation; either is a time-out to the caller.
    if (state->deadlinePassed) throw URLError(URLError::timedOut);
    const QNetworkReply::NetworkError error = reply->error();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (state->overLimit) {
        HTTPResponse response;
        response.statusCode = status.isValid() ? status.toInt() : 0;
        response.headers = headersOf(reply);
        response.bodyLimitExceeded = true;
        co_return response;
    }
    if (status.isValid() && !isTransferFailure(error)) {
        HTTPResponse response;
        response.statusCode = status.toInt();
        response.headers = headersOf(reply);
        co_await takeBody(std::move(finishedReply), response, viewLargeBody);
        // A body the network layer decompressed may have grown past what was
        // announced and counted.
        if (const std::optional<qint64> limit = limits.forStatus(response.statusCode);
            limit && response.body.size() > *limit) {
            response.body.clear();
            response.bodyBuffer.reset();
            response.bodyLimitExceeded = true;
        }
        co_return response;
    }
    if (error == QNetworkReply::NoError)
        throw APITransportError::of(APITransportError::Kind::invalidResponse);
    throw URLError(URLError::codeFor(error));
}

QCoro::Task<HTTPResponse> APIClient::dataWithTransientRetry(APIRequest request, SessionKind session,
                                                            std::stop_token stop, BodyLimits limits,
                                                            bool viewLargeBody) {
    QPointer<APIClient> self(this);
    Clock& clock = m_clock;
    for (std::size_t attempt = 0;; ++attempt) {
        int failedCode = 0;
        try {
            co_return co_await sendOnce(request, session, stop, limits, viewLargeBody);
        } catch (const URLError& error) {
            if (attempt >= transientRetryDelaysMs.size() || !isRetriableURLErrorCode(error.code()))
                throw;
            failedCode = error.code();
        }
        const qint64 delayMs = transientRetryDelaysMs[attempt];
        SystemLog::log(QStringLiteral("APIClient retry code=%1 attempt=%2 delay=%3s")
                           .arg(failedCode)
                           .arg(attempt + 1)
                           .arg(QString::number(double(delayMs) / 1000.0)));
        const bool waited = co_await ClockDelay::wait(clock, delayMs, stop);
        if (!waited || !self) throw CancellationError();
    }
}

QCoro::Task<HTTPResponse> APIClient::sendJSON(QString path, QString method, AuthMode auth,
                                              std::optional<QJsonObject> body,
                                              HeaderList extraHeaders, std::stop_token stop,
                                              qint64 answerLimitBytes) {
    QPointer<APIClient> self(this);
    APIRequest request = co_await buildURLRequest(path, method, auth, body, extraHeaders);
    if (!self) throw CancellationError();
    // The answer is only decoded, so a large one is not copied.
    const BodyLimits limits = BodyLimits::uniform(answerLimitBytes);
    co_return co_await dataWithTransientRetry(request, sessionFor(path), stop, limits, true);
}

QCoro::Task<HTTPResponse> APIClient::download(QString path, AuthMode auth, HeaderList extraHeaders,
                                              std::stop_token stop,
                                              std::optional<qint64> maxBodyBytes) {
    QPointer<APIClient> self(this);
    APIRequest request = co_await buildBinaryURLRequest(path, QStringLiteral("GET"), auth,
                                                        std::nullopt, std::nullopt, extraHeaders);
    if (!self) throw CancellationError();
    // Only a 200 carries the image; any other body is never read.
    const BodyLimits limits{maxBodyBytes, smallAnswerLimitBytes};
    co_return co_await dataWithTransientRetry(request, SessionKind::blob, stop, limits);
}

}  // namespace corvantile
