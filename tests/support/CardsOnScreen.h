#pragma once

#include <QImage>
#include <QList>
#include <QRect>

namespace corvantile::test {

// The cards the panel shows on a screenshot `shot` inside `panel` (the
// panel's place on the screen), left to right: each found by its banner's
// colour, a square as wide as its banner.
QList<QRect> cardsOnScreen(const QImage& shot, const QRect& panel);

}  // namespace corvantile::test
