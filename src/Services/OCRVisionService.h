#pragma once

#include <QByteArray>
#include <QString>

#include <QCoro/QCoroTask>

namespace corvantile {

// Turns the picture of an image card into plain text with Tesseract
// ("chi_sim+eng"). It only recognises; what happens with the text is the
// caller's business. Holds no state of its own besides where the language
// data lives, so calls may overlap.
//
// Recognition never runs on the calling thread: recognizeText() hands the
// bytes to a worker of the shared pool and resumes the caller with the text.
// Each worker thread keeps one engine, made the first time that thread
// recognises (loading the language models takes a while), because an engine
// may only be used by one thread at a time.
class OCRVisionService {
public:
    // The languages the engine reads.
    static constexpr const char* languages = "chi_sim+eng";
    // A picture whose decoded pixels would need more than this many megabytes
    // is not read: a small file can claim an enormous size.
    static constexpr int allocationLimitMB = 256;

    // `dataPath` is the engine's language-data folder; empty means the one the
    // engine was built with (or TESSDATA_PREFIX).
    explicit OCRVisionService(QString dataPath = {});

    // The recognised lines, top to bottom (a stable sort by the top edge of
    // each line, so lines at one height keep the engine's order), each the
    // engine's best reading, joined with "\n". The engine's own line breaks
    // at the end of each line are removed; nothing else is trimmed. A picture
    // without text gives "".
    // Throws OCRError::invalidImageData when the bytes do not decode as a
    // picture, OCREngineError when the engine cannot start (missing language
    // data) or fails.
    QCoro::Task<QString> recognizeText(QByteArray data) const;

    // The same, on the calling thread; for workers only (it takes as long as
    // the engine needs).
    QString recognizeTextBlocking(const QByteArray& data) const;

private:
    QString m_dataPath;
};

}  // namespace corvantile
