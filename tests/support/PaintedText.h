#pragma once

// For view tests: the texts a widget really paints. A widget (with its
// children) is drawn into a paint device that records every run of text
// handed to it, after the widget's own processing: a label that reads its
// text as HTML paints the words without their tags, and a menu paints an
// entry's text without the '&' of a mnemonic. So a test can tell whether a
// name shows exactly as written.

#include <QStringList>

class QWidget;

namespace corvantile::test {

// The runs of text `widget` and its visible children paint, in order.
QStringList paintedTexts(QWidget& widget);
// paintedTexts() joined into one string (runs of one line are joined without
// a separator, so a text split into runs, e.g. by fonts, reads whole).
QString paintedText(QWidget& widget);

}  // namespace corvantile::test
