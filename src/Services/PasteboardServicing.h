#pragma once

#include "Models/ClipboardItem.h"

#include <optional>

namespace corvantile {

// What the app model and the clipboard monitor need of the clipboard: the
// current content as a new item, and an item put back.
class PasteboardServicing {
public:
    virtual ~PasteboardServicing() = default;

    // The clipboard's content as a new item of the temporary group (no user
    // yet), or nothing. Only reads; runs on a worker thread.
    virtual std::optional<ClipboardItem> makeClipboardItem() = 0;
    // Replaces the clipboard's content with the item; true when at least one
    // representation was written. GUI thread.
    virtual bool write(const ClipboardItem& item) = 0;
    // Replaces the clipboard's content with the item's plain text ("已复制的图片"
    // for an image). GUI thread.
    virtual void writePlainText(const ClipboardItem& item) = 0;
};

}  // namespace corvantile
