#pragma once

#include "Platform/Pasteboard.h"

#include <QtGlobal>

namespace corvantile {

// The most the capture keeps of one copy. What reaches the history by other
// ways (a folder import, an image fetched from the server) is held to the
// same sizes, so that nothing outside input can make the program hold more.
struct CaptureLimits {
    // A text: as much as is read of the clipboard (64 MiB).
    static constexpr qint64 maxTextBytes = Pasteboard::maxReadBytes;
    // An image file copied in a file manager or imported from a folder (20 MiB).
    static constexpr qint64 maxImageBytes = 20971520;
    // The largest picture any way of capture keeps, and so uploads: one read
    // straight off the clipboard, as much as is read of it (64 MiB). What
    // another device downloads of a picture is bounded by this.
    static constexpr qint64 maxCapturedImageBytes = Pasteboard::maxReadBytes;
};

}  // namespace corvantile
