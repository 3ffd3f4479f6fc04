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
// An engine is made the first time it is needed (loading the language models
// takes a while) and kept for later pictures; it serves one recognition at a
// time, so overlapping calls each get one. The kept engines are deleted when
// the application object goes.
class OCRVisionService {
public:
    // The languages the engine reads.
    static constexpr const char* languages = "chi_sim+eng";
    // `dataPath` is the engine's language-data folder; empty means the one the
    // engine was built with (or TESSDATA_PREFIX).
    explicit OCRVisionService(QString dataPath = {});

    // The recognised lines, top to bottom (a stable sort by the top edge of
    // each line, so lines at one height keep the engine's order), each the
    // engine's best reading, joined with "\n". The engine's own line breaks
    // at the end of each line are removed; nothing else is trimmed. A picture
    // without text gives "".
    // The picture is read through BoundedImageReader: one that declares more
    // than its pixel budget is not read at all, and one too large to hold
    // whole is read scaled down to the largest size that is held.
    // Throws OCRError::invalidImageData when the bytes do not decode as a
    // picture, OCREngineError when the engine cannot start (missing language
    // data) or fails.
    QCoro::Task<QString> recognizeText(QByteArray data) const;

    // The same, on the calling thread; for workers only (it takes as long as
    // the engine needs).
    QString recognizeTextBlocking(const QByteArray& data) const;

    // Deletes the engines kept for later pictures (their models take a lot of
    // memory); the next recognition loads an engine again. Engines in use are
    // not touched.
    static void releaseEngines();
    // How many engines are kept, none of them in use.
    static int keptEngines();

private:
    QString m_dataPath;
};

}  // namespace corvantile
