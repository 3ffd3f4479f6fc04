/*
 * Builds the views' QFonts. system() names a fixed family with a sans-serif style hint, and
 * monospaced() starts from the platform's fixed-pitch font. Both pass through applySize for pixel
 * size, weight and hinting.
 */
#include "Views/Style/ViewFont.h"

#include <QFontDatabase>

#include <cmath>

namespace corvantile {

namespace {

void applySize(QFont& font, qreal pixelSize, QFont::Weight weight) {
    // A size below 0.5 rounds to 0 and is raised to 1, because a pixel size must be positive.
    font.setPixelSize(qMax(1, int(std::lround(pixelSize))));
    font.setWeight(weight);
    // The fonts carry hinting for their own metrics; keep text crisp.
    font.setHintingPreference(QFont::PreferNoHinting);
}

}  // namespace

QString ViewFont::family() {
    return QStringLiteral("Noto Sans CJK SC");
}

QFont ViewFont::system(qreal pixelSize, QFont::Weight weight) {
    QFont font(family());
    font.setStyleHint(QFont::SansSerif);
    applySize(font, pixelSize, weight);
    return font;
}

QFont ViewFont::monospaced(qreal pixelSize, QFont::Weight weight) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setStyleHint(QFont::Monospace);
    applySize(font, pixelSize, weight);
    return font;
}

}  // namespace corvantile
