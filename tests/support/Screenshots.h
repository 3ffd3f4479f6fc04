#pragma once

// For view tests: screenshots saved where a reviewer finds them, pixel
// samples of grabs, the views' fonts and animations that end at once.

#include <QColor>
#include <QImage>
#include <QPoint>
#include <QString>

class QWidget;

namespace corvantile::test {

// <build>/artefacts/screenshots, created on demand.
QString screenshotDirectory();

// Saves `widget.grab()` (or `image`) as "<name>.png" in the screenshot
// folder and returns the file's path; empty when it could not be written.
QString saveScreenshot(QWidget& widget, const QString& name);
QString saveScreenshot(const QImage& image, const QString& name);

// The grab of `widget` as an image, ARGB32 premultiplied.
QImage grabImage(QWidget& widget);
// The widget and its children drawn on transparency, without the window
// background a grab paints first: what an overlay adds to what lies beneath.
QImage renderOnTransparency(QWidget& widget);

// The pixel at logical position `point` of a grab (device pixel ratio
// taken into account), un-premultiplied.
QColor pixelAt(const QImage& image, QPoint point);

// Sets the application font to the views' font so offscreen grabs draw the
// Chinese texts with the CJK font, as on the desktop.
void useViewFonts();

// Makes every view animation land on its end state at once while it lives.
class InstantAnimations {
public:
    InstantAnimations();
    ~InstantAnimations();
    InstantAnimations(const InstantAnimations&) = delete;
    InstantAnimations& operator=(const InstantAnimations&) = delete;

private:
    double m_previous;
};

}  // namespace corvantile::test
