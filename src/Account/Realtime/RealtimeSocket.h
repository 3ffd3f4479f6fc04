#pragma once

#include "Platform/Clock.h"

#include <QByteArray>
#include <QNetworkRequest>
#include <QObject>
#include <QSslConfiguration>
#include <QString>
#include <QWebSocket>

#include <QCoro/QCoroTask>

#include <coroutine>
#include <deque>
#include <memory>
#include <optional>

namespace corvantile {

// One WebSocket of the realtime channel, read as a queue of messages that a
// coroutine awaits one by one. It trusts exactly the CAs of the configuration
// it is given (nothing ever skips a certificate check), refuses incoming
// messages over 1 MiB, and gives up a handshake that has not finished after
// 30 s of its clock.
//
// Qt does not report the HTTP status of a refused upgrade; httpStatus() learns
// it from the socket's error (see refusedUpgradeStatus()).
//
// GUI thread only. make() hands out an owner that deletes the socket later,
// never inside one of its own signals, and only after a close had the chance
// to reach the server.
class RealtimeSocket : public QObject {
    Q_OBJECT

public:
    static constexpr qint64 kMaxIncomingMessageBytes = 1024 * 1024;
    static constexpr qint64 kHandshakeTimeoutMs = 30'000;

    struct Deleter {
        void operator()(RealtimeSocket* socket) const;
    };
    using Owner = std::unique_ptr<RealtimeSocket, Deleter>;

    static Owner make(Clock& clock);
    ~RealtimeSocket() override;

    // Starts the upgrade.
    void open(const QNetworkRequest& request, const QSslConfiguration& ssl);

    // The next message as bytes (a text message as its UTF-8), or none once
    // the socket failed or was closed; messages that arrived before the end
    // are handed out first. One caller at a time.
    QCoro::Task<std::optional<QByteArray>> receive();

    // The HTTP status of the upgrade's answer: 101 once the socket was
    // upgraded, the refusal's status, or none when no HTTP answer arrived.
    std::optional<int> httpStatus() const;
    // The log code of the failure ("url-..."), from the socket's error.
    int failureCode() const;

    // Sends one text frame; false when the socket cannot send.
    bool sendText(const QString& text);
    // Closes with 1001 (going away) and no reason; a pending receive ends
    // with none. Harmless when already closed.
    void close();

    // The status of a refused upgrade from the socket's error text, which is
    // the only place Qt names it; none when the text holds no status.
    static std::optional<int> refusedUpgradeStatus(const QString& errorString);

private:
    explicit RealtimeSocket(Clock& clock);

    void enqueue(QByteArray message);
    void fail();
    void wakeWaiter();

    struct ReceiveAwaiter;

    Clock& m_clock;
    QWebSocket m_socket;
    Clock::TimerId m_handshakeTimer = 0;
    bool m_upgraded = false;
    bool m_timedOut = false;
    bool m_finished = false;
    std::optional<QAbstractSocket::SocketError> m_error;
    QString m_errorString;
    std::deque<QByteArray> m_messages;
    std::coroutine_handle<> m_waiter;
};

}  // namespace corvantile
