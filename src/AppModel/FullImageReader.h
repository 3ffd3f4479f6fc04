#pragma once

#include "Stores/ClipboardPersisting.h"

#include <QPointer>
#include <QString>

#include <QCoro/QCoroTask>

namespace corvantile {

class ClipboardHistoryStore;

// The full image and rich text of one item, for a clipboard write. The
// stored bytes are read and decrypted on a worker thread, so a large image
// never holds the panel; only an image that is not on this computer yet goes
// through the history store, which fetches it from the server within its
// time limit. Started and resumed on the main thread.
class FullImageReader {
public:
    FullImageReader() = delete;

    // Both absent when the store is gone or nothing could be read.
    static QCoro::Task<FullImageData> read(QPointer<ClipboardHistoryStore> store, QString id);
    // The rich text of a text item, read on a worker thread; no image is
    // looked for or fetched. Absent when the item has none, the store is gone
    // or nothing could be read.
    static QCoro::Task<FullImageData> readRichText(QPointer<ClipboardHistoryStore> store,
                                                   QString id);
};

}  // namespace corvantile
