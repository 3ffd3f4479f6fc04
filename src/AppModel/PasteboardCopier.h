#pragma once

#include "Models/ClipboardItem.h"
#include "Platform/Clock.h"
#include "Security/EncryptionKeyStore.h"
#include "Stores/ClipboardPersisting.h"

#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace corvantile {

class KeystrokePoster;
class PasteboardServicing;

// Puts cards on the clipboard for the app model, always in the same order:
// the clipboard monitor is told to let the coming change pass, the card is
// written, then (for a paste) the paste is asked for, then the copy is
// reported complete.
//
// A card is written whole. The panel's rows carry neither full images nor
// rich text, so an image card whose row holds no bytes is written once its
// full image has been loaded, and a text card whose rich text was not read
// once that has been read (a text copied with its formatting pastes back
// with it); meanwhile the main thread keeps running. A copy started while an
// earlier one still waits for its content supersedes it: the earlier one
// then writes, pastes and reports nothing.
//
// When the shell does not take the paste, the copier types Ctrl+V itself
// 0.05 s after the write, into whichever window has the focus.
class PasteboardCopier final : public QObject {
    Q_OBJECT

public:
    static constexpr qint64 ownKeystrokeDelayMs = 50;
    static inline const QString copiedMessage = QStringLiteral("已复制到剪贴板");
    static inline const QString failedMessage = QStringLiteral("复制失败");

    // What the copier asks of the model; each is called on the main thread.
    struct Hooks {
        // The duplicate key of what is about to be written.
        std::function<void(const QString& duplicateKey)> suppressNextCapture;
        // The full image and rich text of an image item (by id).
        std::function<QCoro::Task<FullImageData>(QString id)> loadFullImage;
        // The rich text of a text item (by id); no image is looked for.
        std::function<QCoro::Task<FullImageData>(QString id)> loadRichText;
        std::function<void(const QString& message, double durationSeconds)> showToast;
        // True when the shell took the paste (it closes the panel and types
        // Ctrl+V into the application that was in front).
        std::function<bool()> requestPaste;
        // The card is on the clipboard (the panel closes).
        std::function<void()> copyComplete;
    };

    // How a plain-text copy is pasted.
    enum class PasteRoute {
        shellFirst,    // the shell when it takes it, else the copier's own keystroke
        ownKeystroke,  // always the copier's own keystroke
    };

    // `clock` and `keys` must outlive the copier; without a poster the
    // process-wide one types the keystroke.
    PasteboardCopier(std::shared_ptr<PasteboardServicing> pasteboard, Clock& clock,
                     EncryptionKeyStore& keys, std::shared_ptr<KeystrokePoster> keystrokePoster,
                     Hooks hooks, QObject* parent = nullptr);
    ~PasteboardCopier() override;

    // Writes the card without a confirmation, then asks for the paste and
    // reports the copy complete. Both follow also when the write failed.
    void writeAndPaste(const ClipboardItem& item);
    // Writes the card and confirms with a toast; nothing is pasted and the
    // copy is not reported complete, so the panel stays open.
    void writeAndConfirm(const ClipboardItem& item);
    // Writes the card's plain text (an image's stand-in text for an image),
    // pastes it and reports the copy complete. The key let pass is that of
    // the text written, not the card's.
    void writePlainTextAndPaste(const ClipboardItem& item, PasteRoute route);

    // Drops the copy still waiting for its image, if any.
    void supersede();
    // Drops a copy-and-paste still waiting for its image: nothing is written
    // and nothing typed. A copy without a paste goes on.
    void cancelPendingPaste();
    // A copy waits for its full image or its rich text.
    bool isWaitingForImage() const { return m_waiting.has_value(); }

private:
    enum class Finish { paste, confirm };

    static bool needsFullImage(const ClipboardItem& item);
    bool needsRichText(const ClipboardItem& item) const;
    void start(const ClipboardItem& item, Finish finish);
    QCoro::Task<> writeOnceLoaded(ClipboardItem item, Finish finish, quint64 generation);
    void write(const ClipboardItem& item, Finish finish);
    void paste(PasteRoute route);
    void postOwnKeystroke();

    std::shared_ptr<PasteboardServicing> m_pasteboard;
    Clock& m_clock;
    EncryptionKeyStore& m_keys;
    std::shared_ptr<KeystrokePoster> m_keystrokePoster;
    Hooks m_hooks;
    // Raised by every copy; a waiting copy goes on only while it is current.
    quint64 m_generation = 0;
    std::optional<quint64> m_waiting;
    Finish m_waitingFinish = Finish::paste;
};

}  // namespace corvantile
