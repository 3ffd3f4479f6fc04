#pragma once

#include <QIcon>
#include <QPixmap>

namespace corvantile {

// The application's images: the full-colour icon at any size, and the tray's
// monochrome "CV" monogram drawn at run time so it stays crisp at every scale.
class CorvantileAppIcon {
public:
    static QPixmap image(int size);
    static QIcon appIcon();
    // The tray icon; `dark` draws light strokes for dark panels.
    static QIcon trayIcon(bool dark = true);
    static QPixmap monogram(int size, const QColor& color);
};

}  // namespace corvantile
