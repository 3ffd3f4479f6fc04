/*
 * Chooses the desktop's clipboard: the X11 implementation under the xcb platform, the toolkit's
 * clipboard elsewhere.
 */
#include "Platform/Pasteboard.h"

#include "Platform/SystemClipboard.h"
#include "Platform/X11Clipboard.h"

#include <QGuiApplication>

namespace corvantile {

std::shared_ptr<Pasteboard> Pasteboard::createSystem() {
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        // A failed X11 setup falls through to the toolkit clipboard.
        if (auto clipboard = X11Clipboard::create())
            return std::shared_ptr<Pasteboard>(std::move(clipboard));
    }
    return std::make_shared<SystemClipboard>();
}

}  // namespace corvantile
