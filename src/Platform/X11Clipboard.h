#pragma once

#include "Platform/Pasteboard.h"
#include "Platform/X11ClipboardReader.h"

#include <memory>
#include <mutex>
#include <optional>

namespace corvantile {

class X11ClipboardWatcher;

// The X CLIPBOARD selection.
//
// Reads never touch the GUI thread: each one talks to the owner over a
// connection of its own (X11ClipboardReader), with bounded waits, so an owner
// that never answers costs a worker thread a few seconds and the GUI nothing.
// Writes go through QClipboard on the GUI thread, which then answers other
// programs' requests (large data incrementally). The change count comes from
// the XFIXES selection events (X11ClipboardWatcher): one per new owner, this
// program's own writes included.
class X11Clipboard final : public Pasteboard {
    Q_OBJECT

public:
    struct Options {
        QByteArray displayName;  // empty: DISPLAY
        X11ClipboardReader::Timeouts timeouts;
        std::optional<qint64> maxReadBytes;  // none: Pasteboard::maxReadBytes
    };

    // Nothing when no X server with XFIXES answers.
    static std::unique_ptr<X11Clipboard> create(Options options = {}, QObject* parent = nullptr);
    ~X11Clipboard() override;

    qint64 changeCount() const override;
    QStringList types() override;
    std::optional<QByteArray> data(const QString& type) override;
    std::optional<QString> string() override;
    bool write(const QList<Representation>& representations) override;
    void clear() override;

    // The type name a target stands for: the X text targets are "text/plain";
    // targets that are no MIME type (TARGETS, TIMESTAMP, …) give nothing,
    // except the password managers' mark of a secret.
    static std::optional<QString> typeForTarget(const QByteArray& target);
    // The X text targets, most precise first: string() reads the first one
    // offered whose bytes decode.
    static QList<QByteArray> textTargetNames();
    // The text of a text target's bytes (STRING is Latin-1, the others
    // UTF-8); nothing for invalid UTF-8 or a target that is no text target.
    static std::optional<QString> decodeText(const QByteArray& target, const QByteArray& bytes);

private:
    X11Clipboard(Options options, QObject* parent);

    // A reader for one read; a reader that saw no time-out is kept for the next.
    std::unique_ptr<X11ClipboardReader> takeReader();
    void returnReader(std::unique_ptr<X11ClipboardReader> reader);
    std::optional<QString> readString(X11ClipboardReader& reader);

    Options m_options;
    std::unique_ptr<X11ClipboardWatcher> m_watcher;
    std::mutex m_idleMutex;
    std::unique_ptr<X11ClipboardReader> m_idleReader;
};

}  // namespace corvantile
