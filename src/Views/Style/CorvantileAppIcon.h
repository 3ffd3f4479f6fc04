#pragma once

#include <QIcon>
#include <QPixmap>

namespace corvantile {

// The application's images: the full-colour icon at any size, the tray icon
// in the same colours, and the monochrome template of the status item.
class CorvantileAppIcon {
public:
    static QIcon appIcon();
    // The tray icon at the sizes trays ask for, in the app icon's colours:
    // readable on light and dark trays alike.
    static QIcon trayIcon();

    // The artwork shrunk to 80 % of a `size` square and centred, clipped to
    // corners of 0.2237 × its width; the outer tenth on each side stays
    // transparent. The artwork is read once, trimmed of its own transparent
    // margin so that it fills the rounded square; null when it cannot be
    // read. Main thread.
    static QPixmap nsImage(qreal size);
    // The tray's template: a solid black square with corners of 0.26 × size
    // and the letters "CV" (0.54 × size, heaviest weight) cut out, rendered at
    // the primary screen's pixel ratio (2 without a screen) and marked as a
    // mask, so the tray may tint it. Null only when nothing could be drawn.
    static QIcon menuBarTemplate(qreal size);

    // The same from another artwork file: tests show a missing one.
    static QPixmap nsImage(qreal size, const QString& artworkPath);
};

}  // namespace corvantile
