#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <exception>
#include <memory>
#include <optional>

namespace corvantile {

// The system clipboard as the capture and paste code sees it: a change count,
// typed reads and typed writes. Type names are MIME types; the text, in
// whatever form the owner offers it, is "text/plain".
//
// Reads may wait for the clipboard's owner to answer (bounded by the
// implementation), so they belong on a worker thread; writes happen on the
// GUI thread.
class Pasteboard : public QObject {
    Q_OBJECT

public:
    struct Representation {
        QString type;
        QByteArray data;
    };

    // The types this program reads and writes.
    static QString plainTextType() { return QStringLiteral("text/plain"); }
    static QString rtfType() { return QStringLiteral("text/rtf"); }
    static QString applicationRtfType() { return QStringLiteral("application/rtf"); }
    static QString pngType() { return QStringLiteral("image/png"); }
    static QString tiffType() { return QStringLiteral("image/tiff"); }
    static QString jpegType() { return QStringLiteral("image/jpeg"); }
    static QString uriListType() { return QStringLiteral("text/uri-list"); }
    // File managers that put "copy" or "cut" before the file URLs.
    static QString gnomeCopiedFilesType() { return QStringLiteral("x-special/gnome-copied-files"); }
    static QString mateCopiedFilesType() { return QStringLiteral("x-special/mate-copied-files"); }
    // Password managers offer this type, with the data "secret", beside a
    // copied secret: clipboard histories keep no copy of it.
    static QString passwordManagerHintType() { return QStringLiteral("x-kde-passwordManagerHint"); }
    static QByteArray secretHint() { return QByteArrayLiteral("secret"); }

    // The most a read takes of one representation. A copy is kept whole or
    // not at all, and a copy larger than this is not kept: a read of a
    // larger one stops once it knows, and throws ReadTooLarge.
    static constexpr qint64 maxReadBytes = 64 * 1024 * 1024;
    class ReadTooLarge : public std::exception {
    public:
        // `byteCount`: the representation's size, or as much of it as was
        // known when the read stopped.
        explicit ReadTooLarge(qint64 byteCount) : m_byteCount(byteCount) {}
        qint64 byteCount() const { return m_byteCount; }
        const char* what() const noexcept override { return "clipboard content too large"; }

    private:
        qint64 m_byteCount;
    };

    explicit Pasteboard(QObject* parent = nullptr) : QObject(parent) {}

    // Raised once for every change of the clipboard's content, the program's
    // own writes included. Any thread.
    virtual qint64 changeCount() const = 0;

    // --- Reading (any thread; a worker thread on X11) ---

    // Each read throws ReadTooLarge for content above its limit
    // (maxReadBytes unless the implementation was given another).

    // The types on offer, in the owner's order, each once. Empty when the
    // clipboard is empty or its owner does not answer.
    virtual QStringList types() = 0;
    // The bytes of one type exactly as the owner gives them; nothing when the
    // type is not offered or the owner does not answer.
    virtual std::optional<QByteArray> data(const QString& type) = 0;
    // The text on offer, decoded; nothing when there is none or its bytes are
    // not valid in the encoding they were offered in.
    virtual std::optional<QString> string() = 0;

    // --- Writing (GUI thread) ---

    // Replaces the content with these representations. False when nothing
    // could be put on the clipboard (then the clipboard is left empty).
    virtual bool write(const QList<Representation>& representations) = 0;
    virtual void clear() = 0;

    // The clipboard of this desktop: reads on a connection of their own on
    // X11, the toolkit's clipboard elsewhere. Must be called on the GUI
    // thread after the application object exists.
    static std::shared_ptr<Pasteboard> createSystem();

signals:
    // After changeCount() moved; delivered on this object's thread.
    void changed();
};

}  // namespace corvantile
