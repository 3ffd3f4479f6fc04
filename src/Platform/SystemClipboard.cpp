/*
 * Wraps the toolkit clipboard as a Pasteboard. Reads on a worker thread are passed to the GUI
 * thread through onGuiThread, and the worker waits up to readTimeoutMs for them; a read that times
 * out looks like an empty clipboard. Every change of the main clipboard, whether from another
 * program or from write() and clear(), raises changeCount and emits changed. countedOnce makes
 * sure this program's own writes are counted once.
 */
#include "Platform/SystemClipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QStringDecoder>
#include <QThread>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace corvantile {

namespace {

QClipboard* clipboard() {
    return QGuiApplication::clipboard();
}

}  // namespace

SystemClipboard::SystemClipboard(qint64 readTimeoutMs, QObject* parent)
    : Pasteboard(parent), m_readTimeoutMs(readTimeoutMs) {
    // Only the main clipboard counts; changes to the selection or the find buffer are ignored.
    connect(clipboard(), &QClipboard::changed, this, [this](QClipboard::Mode mode) {
        if (mode == QClipboard::Clipboard) onDataChanged();
    });
}

qint64 SystemClipboard::changeCount() const {
    return m_changeCount.load();
}

void SystemClipboard::onDataChanged() {
    // Marks that the toolkit reported this program's own write while countedOnce was running.
    if (m_writing) m_changedDuringWrite = true;
    m_changeCount.fetch_add(1);
    emit changed();
}

template <typename T>
std::optional<T> SystemClipboard::onGuiThread(std::function<std::optional<T>()> read) {
    // On the GUI thread the read runs directly and has no timeout.
    if (QThread::currentThread() == thread()) return read();
    // The result outlives this call when the GUI thread answers after the
    // worker gave up.
    struct Pending {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
        std::optional<T> result;
    };
    // Shared ownership keeps the state alive for the queued lambda even after the waiting worker
    // has returned.
    auto pending = std::make_shared<Pending>();
    QMetaObject::invokeMethod(
        this,
        [pending, read] {
            auto result = read();
            std::lock_guard lock(pending->mutex);
            pending->result = std::move(result);
            pending->finished = true;
            pending->done.notify_all();
        },
        Qt::QueuedConnection);
    std::unique_lock lock(pending->mutex);
    // When the wait times out the result is nullopt, so types() gives an empty list and data()
    // gives nothing.
    if (!pending->done.wait_for(lock, std::chrono::milliseconds(m_readTimeoutMs),
                                [&] { return pending->finished; })) {
        return std::nullopt;
    }
    return std::move(pending->result);
}

QStringList SystemClipboard::types() {
    auto formats = onGuiThread<QStringList>([]() -> std::optional<QStringList> {
        const QMimeData* mime = clipboard()->mimeData();
        if (!mime) return QStringList{};
        QStringList result;
        for (const QString& format : mime->formats()) {
            // Variants that start with plainTextType() are folded into it and listed only once.
            QString type = format.startsWith(plainTextType()) ? plainTextType() : format;
            if (!result.contains(type)) result.append(type);
        }
        return result;
    });
    return formats.value_or(QStringList{});
}

std::optional<QByteArray> SystemClipboard::data(const QString& type) {
    auto bytes = onGuiThread<QByteArray>([type]() -> std::optional<QByteArray> {
        const QMimeData* mime = clipboard()->mimeData();
        if (!mime || !mime->hasFormat(type)) return std::nullopt;
        return mime->data(type);
    });
    // The toolkit has read it all already; it is still not kept.
    if (bytes && bytes->size() > maxReadBytes) throw ReadTooLarge(bytes->size());
    return bytes;
}

std::optional<QString> SystemClipboard::string() {
    auto bytes = data(plainTextType());
    if (!bytes) return std::nullopt;
    return decodeUtf8(*bytes);
}

bool SystemClipboard::write(const QList<Representation>& representations) {
    // An empty list empties the clipboard and reports false.
    if (representations.isEmpty()) {
        clear();
        return false;
    }
    countedOnce(
        [&] { clipboard()->setMimeData(makeMimeData(representations), QClipboard::Clipboard); });
    return true;
}

void SystemClipboard::clear() {
    countedOnce([] { clipboard()->clear(QClipboard::Clipboard); });
}

// If the toolkit reported the change during change(), that report was the count; otherwise one
// change is counted here.
void SystemClipboard::countedOnce(const std::function<void()>& change) {
    // The toolkit reports its own write as a change on most platforms; count
    // the write once either way.
    m_writing = true;
    m_changedDuringWrite = false;
    change();
    m_writing = false;
    if (!m_changedDuringWrite) onDataChanged();
}

QMimeData* SystemClipboard::makeMimeData(const QList<Representation>& representations) {
    // The clipboard takes ownership of the object passed to setMimeData, so the caller does not
    // delete it.
    auto* mime = new QMimeData;
    for (const Representation& representation : representations) {
        mime->setData(representation.type, representation.data);
    }
    return mime;
}

std::optional<QString> SystemClipboard::decodeUtf8(const QByteArray& bytes) {
    // Stateless decodes each call on its own. Any invalid sequence sets hasError, and the result
    // is then nothing rather than text with replacement characters.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) return std::nullopt;
    return text;
}

}  // namespace corvantile
