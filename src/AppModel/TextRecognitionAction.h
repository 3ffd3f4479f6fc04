#pragma once

#include "AppModel/OCRAction.h"
#include "Models/VisibilityType.h"
#include "Services/OCRVisionService.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>

namespace corvantile {

class EncryptionKeyStore;
class PasteboardServicing;

// Reads the text of an image card and puts it on the clipboard, for the card
// menu's two recognition entries. Recognition runs on a worker; the main
// thread only starts it and writes the result. Every outcome ends in a toast;
// nothing is written when no text came back.
//
// The paste lets the clipboard monitor pass over its own write, so the
// history stays as it was; the copy of a public image's text does not, so it
// is captured as a new card like any other copy. The text of a private or
// semi-private image is as protected as the image: its copy is passed over
// too and stored as a card of the image's visibility, and the text, copied or
// pasted, goes out with the password managers' mark of a secret, so other
// clipboard histories keep it no more than the image's card.
class TextRecognitionAction final : public QObject {
    Q_OBJECT

public:
    static constexpr double toastSeconds = 2;
    static inline const QString failedMessage = QStringLiteral("识别失败，请重试");
    static inline const QString noTextMessage = QStringLiteral("未识别到文字");
    static inline const QString pastedMessage = QStringLiteral("已粘贴文字到光标位置");
    static inline const QString copiedMessage = QStringLiteral("已复制文字到剪贴板");

    // What the action asks of the model; each is called on the main thread,
    // the optional ones only when set.
    struct Hooks {
        // The duplicate key of the text about to be written.
        std::function<void(const QString& duplicateKey)> suppressNextCapture;
        std::function<void(const QString& message, double durationSeconds)> showToast;
        std::function<void()> requestClosePanel;
        // Ctrl+V into the application in front, a moment after the write.
        std::function<void()> simulatePaste;
        std::function<void()> copyComplete;
        // Stores the copied text of a protected image as a new card of that
        // visibility (a copy of a public image's text is simply captured).
        std::function<void(const QString& text, VisibilityType visibility)> storeProtectedCopy;
    };

    // `keys` (whose hasher names the pasted text's duplicate key) must outlive
    // the action.
    TextRecognitionAction(std::shared_ptr<PasteboardServicing> pasteboard, OCRVisionService service,
                          EncryptionKeyStore& keys, Hooks hooks, QObject* parent = nullptr);
    ~TextRecognitionAction() override;

    // Recognises `imageBytes` and acts on the text; returns at once. Several
    // recognitions may run at a time, each finishing on its own.
    // `visibility` is the image card's.
    void start(QByteArray imageBytes, OCRAction action, VisibilityType visibility);

private:
    QCoro::Task<> recognizeAndWrite(QByteArray imageBytes, OCRAction action,
                                    VisibilityType visibility);
    void write(const QString& text, OCRAction action, VisibilityType visibility);

    std::shared_ptr<PasteboardServicing> m_pasteboard;
    OCRVisionService m_service;
    EncryptionKeyStore& m_keys;
    Hooks m_hooks;
};

}  // namespace corvantile
