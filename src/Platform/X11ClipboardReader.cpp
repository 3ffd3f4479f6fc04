/*
 * Carries selection requests over one X connection and one hidden window per reader. convertAtom
 * deletes the reply property, asks the owner to convert CLIPBOARD into it and waits for the
 * matching SelectionNotify; takeProperty then reads the property in chunks and deletes it. An INCR
 * reply switches to readIncrementally, which takes one chunk per PropertyNotify until an empty
 * chunk arrives. Each wait runs through waitForEvent with the earlier of the step and total
 * deadlines; a missed deadline or an oversize refusal clears m_reusable, after which convertAtom
 * refuses every request.
 */
#include "Platform/X11ClipboardReader.h"

#include "Platform/Pasteboard.h"
#include "Platform/X11ClientConnection.h"

#include <QDeadlineTimer>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <poll.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace corvantile {

namespace {

qint64 monotonicNowMs() {
    // Milliseconds on the monotonic clock, so wall-clock changes neither stretch nor cut the
    // waits.
    return QDeadlineTimer::current().deadline();
}

// Largest chunk asked of the server per property read, in 32-bit units.
constexpr long propertyChunkUnits = 4L * 1024 * 1024;

}  // namespace

std::unique_ptr<X11ClipboardReader> X11ClipboardReader::open(const QByteArray& displayName,
                                                             Timeouts timeouts, qint64 maxBytes) {
    auto connection = X11ClientConnection::open(displayName);
    if (!connection) return nullptr;
    return std::unique_ptr<X11ClipboardReader>(
        new X11ClipboardReader(std::move(connection), timeouts, maxBytes));
}

X11ClipboardReader::X11ClipboardReader(std::unique_ptr<X11ClientConnection> connection,
                                       Timeouts timeouts, qint64 maxBytes)
    : m_connection(std::move(connection)), m_timeouts(timeouts), m_maxBytes(maxBytes) {
    Display* display = m_connection->display();
    // XInternAtoms takes non-const char pointers, hence the casts; atoms[i] corresponds to
    // names[i].
    char* names[] = {const_cast<char*>("CLIPBOARD"), const_cast<char*>("CORVANTILE_SELECTION"),
                     const_cast<char*>("TARGETS"), const_cast<char*>("INCR")};
    Atom atoms[4] = {};
    XInternAtoms(display, names, 4, False, atoms);
    m_clipboardAtom = atoms[0];
    m_propertyAtom = atoms[1];
    m_targetsAtom = atoms[2];
    m_incrAtom = atoms[3];
    // An unmapped window only receives the answer; PropertyChangeMask is set
    // before any request so that no chunk of an incremental transfer is missed.
    m_window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(display, m_window, PropertyChangeMask);
    XFlush(display);
}

X11ClipboardReader::~X11ClipboardReader() {
    XDestroyWindow(m_connection->display(), m_window);
    XFlush(m_connection->display());
}

std::optional<QList<QByteArray>> X11ClipboardReader::targets() {
    // One total deadline covers the whole call; each single wait is capped again by stepDeadline.
    const qint64 deadline = monotonicNowMs() + m_timeouts.totalTimeoutMs;
    auto bytes = convertAtom(m_targetsAtom, deadline);
    if (!bytes) return std::nullopt;
    std::vector<Atom> atoms;
    // takeProperty packs format-32 items as 4-byte values, so the count is size / 4 and a trailing
    // partial item is dropped: 12 bytes give 3 atoms.
    const auto* values = reinterpret_cast<const quint32*>(bytes->constData());
    for (qsizetype i = 0; i < bytes->size() / qsizetype(sizeof(quint32)); ++i) {
        if (values[i] != None) atoms.push_back(values[i]);
    }
    QList<QByteArray> names;
    if (atoms.empty()) return names;
    std::vector<char*> raw(atoms.size(), nullptr);
    // An owner can name atoms that do not exist; those come back empty.
    XGetAtomNames(m_connection->display(), atoms.data(), int(atoms.size()), raw.data());
    // XGetAtomNames errors for atoms that do not exist are recorded on this connection; they are
    // forgotten here so they do not surface in a later error check.
    m_connection->clearError();
    for (char* name : raw) {
        if (!name) continue;
        names.append(QByteArray(name));
        XFree(name);
    }
    return names;
}

std::optional<QByteArray> X11ClipboardReader::convert(const QByteArray& target) {
    const qint64 deadline = monotonicNowMs() + m_timeouts.totalTimeoutMs;
    // With only_if_exists False the atom is created when unknown, so any target name gets an atom
    // to request.
    Atom atom = XInternAtom(m_connection->display(), target.constData(), False);
    return convertAtom(atom, deadline);
}

qint64 X11ClipboardReader::stepDeadline(qint64 deadline) const {
    // Example: step 2000 ms and 1000 ms left of the total gives a deadline 1000 ms away; with
    // 30000 ms left it gives 2000 ms.
    return std::min(deadline, monotonicNowMs() + m_timeouts.stepTimeoutMs);
}

std::optional<QByteArray> X11ClipboardReader::convertAtom(unsigned long target, qint64 deadline) {
    if (!m_reusable) return std::nullopt;
    Display* display = m_connection->display();
    // Deleting first keeps a value left from an earlier read from being taken as this answer.
    XDeleteProperty(display, m_window, m_propertyAtom);
    XConvertSelection(display, m_clipboardAtom, target, m_propertyAtom, m_window, CurrentTime);
    XFlush(display);

    XEvent answer{};
    bool answered = waitForEvent(
        [&](const XEvent& event) {
            if (event.type != SelectionNotify) return false;
            const XSelectionEvent& selection = event.xselection;
            if (selection.requestor != m_window || selection.selection != m_clipboardAtom)
                return false;
            // Only the answer for this request's target is accepted; other SelectionNotify events
            // are discarded by waitForEvent.
            if (selection.target != target) return false;
            answer = event;
            return true;
        },
        stepDeadline(deadline));
    if (!answered) {
        // The owner may still answer later, so this connection takes no further request.
        m_reusable = false;
        return std::nullopt;
    }
    // A None property means the owner refused; the reader stays reusable.
    if (answer.xselection.property == None) return std::nullopt;

    Atom type = None;
    QByteArray bytes;
    if (!takeProperty(&type, &bytes)) return std::nullopt;
    if (type == m_incrAtom) {
        // The owner announces a lower bound of the size: a copy known to be
        // too large is not asked for at all.
        quint32 announced = 0;
        // The INCR value is one 32-bit item, stored by takeProperty in host order; with fewer than
        // 4 bytes announced stays 0 and passes the check.
        if (bytes.size() >= qsizetype(sizeof(announced)))
            std::memcpy(&announced, bytes.constData(), sizeof(announced));
        // Example: maxBytes 10 MiB and an announced 20 MiB throw before a single chunk is
        // requested.
        if (qint64(announced) > m_maxBytes) refuseTooLarge(qint64(announced));
        // The same total deadline continues; only each chunk wait gets a fresh step limit.
        return readIncrementally(deadline);
    }
    return bytes;
}

void X11ClipboardReader::refuseTooLarge(qint64 byteCount) {
    // The owner may still be sending; its late data must not reach another read.
    m_reusable = false;
    throw Pasteboard::ReadTooLarge(byteCount);
}

std::optional<QByteArray> X11ClipboardReader::readIncrementally(qint64 deadline) {
    // Deleting the INCR property (done in takeProperty) asked for the first
    // chunk; each chunk is taken the same way, and an empty one ends it.
    QByteArray all;
    for (;;) {
        bool arrived = waitForEvent(
            [&](const XEvent& event) {
                return event.type == PropertyNotify && event.xproperty.window == m_window &&
                       event.xproperty.atom == m_propertyAtom &&
                       event.xproperty.state == PropertyNewValue;
            },
            stepDeadline(deadline));
        if (!arrived) {
            m_reusable = false;
            return std::nullopt;
        }
        Atom type = None;
        QByteArray chunk;
        // Passing all.size() makes the limit cumulative: with maxBytes 1000, 900 bytes read and a
        // 200-byte chunk, the total 1100 throws.
        if (!takeProperty(&type, &chunk, all.size())) return std::nullopt;
        // An empty chunk ends the transfer; a non-empty one was already deleted by takeProperty,
        // which lets the owner write the next.
        if (chunk.isEmpty()) return all;
        all.append(chunk);
    }
}

bool X11ClipboardReader::takeProperty(unsigned long* type, QByteArray* bytes, qint64 already) {
    Display* display = m_connection->display();
    bytes->clear();
    // XGetWindowProperty takes offset and length in 32-bit units.
    long offset = 0;
    for (;;) {
        Atom actualType = None;
        int format = 0;
        unsigned long count = 0;
        unsigned long remaining = 0;
        unsigned char* data = nullptr;
        int status =
            XGetWindowProperty(display, m_window, m_propertyAtom, offset, propertyChunkUnits, False,
                               AnyPropertyType, &actualType, &format, &count, &remaining, &data);
        if (status != Success) return false;
        const qint64 unitBytes = format == 32 ? 4 : format == 16 ? 2 : 1;
        // remaining is in bytes, so this sums everything read before, this piece and what is still
        // unread, before any of it is kept.
        const qint64 total =
            already + bytes->size() + qint64(count) * unitBytes + qint64(remaining);
        if (total > m_maxBytes) {
            if (data) XFree(data);
            // The partial data is discarded and the property deleted before the throw, so nothing
            // of it stays on the window.
            XDeleteProperty(display, m_window, m_propertyAtom);
            XFlush(display);
            bytes->clear();
            refuseTooLarge(total);
        }
        *type = actualType;
        if (format == 32) {
            // Xlib hands 32-bit items over as longs; keep their 32-bit form.
            const long* items = reinterpret_cast<const long*>(data);
            for (unsigned long i = 0; i < count; ++i) {
                // Xlib returns format-32 items as longs, which can be 8 bytes wide; only their low
                // 32 bits are kept, 4 bytes per item.
                quint32 value = quint32(items[i]);
                bytes->append(reinterpret_cast<const char*>(&value), sizeof(value));
            }
        } else if (format == 16) {
            const short* items = reinterpret_cast<const short*>(data);
            for (unsigned long i = 0; i < count; ++i) {
                quint16 value = quint16(items[i]);
                bytes->append(reinterpret_cast<const char*>(&value), sizeof(value));
            }
        } else if (data && count > 0) {
            bytes->append(reinterpret_cast<const char*>(data), qsizetype(count));
        }
        if (data) XFree(data);
        // count == 0 also stops the loop, so an empty read never repeats at the same offset.
        if (remaining == 0 || count == 0) break;
        // Example: format 8 and count 1000 advance the offset by 250 units.
        offset += long(count) * (format ? format : 8) / 32;
    }
    // Deleting after the full read clears the window for the next request and, during INCR, lets
    // the owner send its next chunk.
    XDeleteProperty(display, m_window, m_propertyAtom);
    XFlush(display);
    return true;
}

bool X11ClipboardReader::waitForEvent(const std::function<bool(const XEvent&)>& matches,
                                      qint64 deadline) {
    Display* display = m_connection->display();
    for (;;) {
        // XPending flushes output and reads what arrived; events that do not match are dropped.
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (matches(event)) return true;
        }
        qint64 left = deadline - monotonicNowMs();
        if (left <= 0) return false;
        pollfd descriptor{ConnectionNumber(display), POLLIN, 0};
        // Each poll is capped at one second; its result is not needed because the loop checks
        // XPending and the deadline again.
        poll(&descriptor, 1, int(std::min<qint64>(left, 1000)));
    }
}

}  // namespace corvantile
