#pragma once

#include <QByteArray>
#include <QList>

#include <functional>
#include <memory>
#include <optional>

union _XEvent;

namespace corvantile {

class X11ClientConnection;

// One conversation with the owner of the X CLIPBOARD selection, on a connection
// and window of its own, so it can run on any worker thread and never involves
// the GUI thread. Every wait for the owner is bounded: an owner that never
// answers costs a worker at most stepTimeoutMs per request, and a transfer
// never runs longer than totalTimeoutMs. Large data arrives incrementally
// (INCR), chunk by chunk; data of more than maxBytes is not read on: the read
// throws Pasteboard::ReadTooLarge as soon as the size is known to be larger.
class X11ClipboardReader {
public:
    struct Timeouts {
        qint64 stepTimeoutMs = 2000;
        qint64 totalTimeoutMs = 30000;
    };

    static std::unique_ptr<X11ClipboardReader> open(const QByteArray& displayName,
                                                    Timeouts timeouts, qint64 maxBytes);
    ~X11ClipboardReader();
    X11ClipboardReader(const X11ClipboardReader&) = delete;
    X11ClipboardReader& operator=(const X11ClipboardReader&) = delete;

    // The names of the targets the owner offers (TARGETS), in its order.
    // Nothing when there is no owner, it refuses or it does not answer.
    std::optional<QList<QByteArray>> targets();
    // The bytes of one target; nothing when refused, missing or unanswered.
    // Throws Pasteboard::ReadTooLarge for more than maxBytes.
    std::optional<QByteArray> convert(const QByteArray& target);

    // False once an owner failed to answer in time: its late answer could
    // still arrive, so this connection is not used for another request.
    bool isReusable() const { return m_reusable; }

private:
    X11ClipboardReader(std::unique_ptr<X11ClientConnection> connection, Timeouts timeouts,
                       qint64 maxBytes);

    std::optional<QByteArray> convertAtom(unsigned long target, qint64 deadline);
    std::optional<QByteArray> readIncrementally(qint64 deadline);
    // Reads and deletes our property; false when it cannot be read. Throws
    // ReadTooLarge, before reading it all, when `already` bytes plus the
    // property's come to more than maxBytes.
    bool takeProperty(unsigned long* type, QByteArray* bytes, qint64 already = 0);
    [[noreturn]] void refuseTooLarge(qint64 byteCount);
    bool waitForEvent(const std::function<bool(const _XEvent&)>& matches, qint64 deadline);
    qint64 stepDeadline(qint64 deadline) const;

    std::unique_ptr<X11ClientConnection> m_connection;
    Timeouts m_timeouts;
    qint64 m_maxBytes;
    unsigned long m_window = 0;
    unsigned long m_clipboardAtom = 0;
    unsigned long m_propertyAtom = 0;
    unsigned long m_targetsAtom = 0;
    unsigned long m_incrAtom = 0;
    bool m_reusable = true;
};

}  // namespace corvantile
