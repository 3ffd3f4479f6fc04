/*
 * Reads the CLIPBOARD selection through X11ClipboardReader and writes it through QClipboard on the
 * object's own thread. create starts a watcher whose callback runs on the watcher's thread and
 * queues the changed signal onto this object's thread; changeCount reads the watcher's counter.
 * Each read takes the single idle reader, or opens a new connection, and afterwards hands it back
 * only if it is still reusable, all under m_idleMutex, so concurrent reads never share one
 * connection. Text reads try the targets in textTargets order and decode each by that table's
 * encoding.
 */
#include "Platform/X11Clipboard.h"

#include "Platform/SystemClipboard.h"
#include "Platform/X11ClipboardWatcher.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPointer>
#include <QThread>

namespace corvantile {

namespace {

// The X text targets, most precise first, and how their bytes are encoded.
struct TextTarget {
    const char* name;
    bool latin1;
};
// readString and textTargetNames walk this array front to back, so an owner offering both
// UTF8_STRING and STRING is read as UTF8_STRING.
constexpr TextTarget textTargets[] = {
    {"UTF8_STRING", false},
    {"text/plain;charset=utf-8", false},
    {"text/plain", false},
    {"STRING", true},
};

}  // namespace

std::unique_ptr<X11Clipboard> X11Clipboard::create(Options options, QObject* parent) {
    std::unique_ptr<X11Clipboard> clipboard(new X11Clipboard(options, parent));
    X11Clipboard* self = clipboard.get();
    // Called on the watcher's thread, which is joined before the clipboard
    // object goes; a queued call to a destroyed object is dropped.
    clipboard->m_watcher = X11ClipboardWatcher::start(options.displayName, [self] {
        QMetaObject::invokeMethod(
            self, [self] { emit self->changed(); }, Qt::QueuedConnection);
    });
    // Without a watcher (no server, no XFIXES, or a failed selection request) no clipboard is
    // made; the unique_ptr deletes the half-built object.
    if (!clipboard->m_watcher) return nullptr;
    return clipboard;
}

X11Clipboard::X11Clipboard(Options options, QObject* parent)
    : Pasteboard(parent), m_options(std::move(options)) {}

X11Clipboard::~X11Clipboard() = default;

qint64 X11Clipboard::changeCount() const {
    return m_watcher ? m_watcher->changeCount() : 0;
}

std::optional<QString> X11Clipboard::typeForTarget(const QByteArray& target) {
    for (const TextTarget& text : textTargets) {
        if (target == text.name) return plainTextType();
    }
    // The one type without a slash that matters: a secret's mark.
    if (target == passwordManagerHintType().toLatin1()) return passwordManagerHintType();
    // Example: "UTF8_STRING" gives plainTextType(), "image/png" gives itself, "TARGETS" gives
    // nothing because it has no slash.
    if (!target.contains('/')) return std::nullopt;
    return QString::fromLatin1(target);
}

std::unique_ptr<X11ClipboardReader> X11Clipboard::takeReader() {
    {
        std::lock_guard lock(m_idleMutex);
        // Moving out leaves m_idleReader empty, so the next concurrent read opens its own
        // connection instead of sharing this one.
        if (m_idleReader) return std::move(m_idleReader);
    }
    return X11ClipboardReader::open(m_options.displayName, m_options.timeouts,
                                    m_options.maxReadBytes.value_or(maxReadBytes));
}

void X11Clipboard::returnReader(std::unique_ptr<X11ClipboardReader> reader) {
    // A reader that timed out is destroyed here, closing its connection, so the owner's late
    // answer cannot reach another read.
    if (!reader || !reader->isReusable()) return;
    std::lock_guard lock(m_idleMutex);
    // At most one reader is kept; when another is already idle, this one is destroyed.
    if (!m_idleReader) m_idleReader = std::move(reader);
}

QStringList X11Clipboard::types() {
    auto reader = takeReader();
    if (!reader) return {};
    auto targets = reader->targets();
    returnReader(std::move(reader));
    QStringList result;
    for (const QByteArray& target : targets.value_or(QList<QByteArray>{})) {
        auto type = typeForTarget(target);
        // Several X text targets map to the same "text/plain", so duplicates are skipped and each
        // type is listed once.
        if (type && !result.contains(*type)) result.append(*type);
    }
    return result;
}

std::optional<QByteArray> X11Clipboard::data(const QString& type) {
    // Plain text goes through string(), so target choice and decoding match the text path rather
    // than converting a target literally named "text/plain".
    if (type == plainTextType()) {
        auto text = string();
        if (!text) return std::nullopt;
        return text->toUtf8();
    }
    auto reader = takeReader();
    if (!reader) return std::nullopt;
    // If convert throws ReadTooLarge, the reader is destroyed during unwinding instead of being
    // returned.
    auto bytes = reader->convert(type.toLatin1());
    returnReader(std::move(reader));
    return bytes;
}

std::optional<QString> X11Clipboard::string() {
    auto reader = takeReader();
    if (!reader) return std::nullopt;
    auto text = readString(*reader);
    returnReader(std::move(reader));
    return text;
}

std::optional<QString> X11Clipboard::readString(X11ClipboardReader& reader) {
    auto targets = reader.targets();
    if (!targets) return std::nullopt;
    for (const TextTarget& text : textTargets) {
        if (!targets->contains(QByteArray(text.name))) continue;
        auto bytes = reader.convert(text.name);
        if (!bytes) {
            // Once the owner failed to answer, no further target is requested on this reader; a
            // plain refusal just moves on to the next target.
            if (!reader.isReusable()) return std::nullopt;
            continue;
        }
        // Bytes that do not decode (invalid UTF-8) also fall through to the next offered target.
        if (auto decoded = decodeText(text.name, *bytes)) return decoded;
    }
    return std::nullopt;
}

QList<QByteArray> X11Clipboard::textTargetNames() {
    QList<QByteArray> names;
    for (const TextTarget& text : textTargets) names.append(QByteArray(text.name));
    return names;
}

std::optional<QString> X11Clipboard::decodeText(const QByteArray& target, const QByteArray& bytes) {
    for (const TextTarget& text : textTargets) {
        if (target != text.name) continue;
        // fromLatin1 maps every byte, so a STRING target always decodes.
        if (text.latin1) return QString::fromLatin1(bytes);
        return SystemClipboard::decodeUtf8(bytes);
    }
    return std::nullopt;
}

bool X11Clipboard::write(const QList<Representation>& representations) {
    Q_ASSERT(QThread::currentThread() == thread());
    // An empty list clears the selection and reports false.
    if (representations.isEmpty()) {
        clear();
        return false;
    }
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->setMimeData(SystemClipboard::makeMimeData(representations), QClipboard::Clipboard);
    // True only when QClipboard reports owning the clipboard after setting the data.
    return clipboard->ownsClipboard();
}

void X11Clipboard::clear() {
    Q_ASSERT(QThread::currentThread() == thread());
    QGuiApplication::clipboard()->clear(QClipboard::Clipboard);
}

}  // namespace corvantile
