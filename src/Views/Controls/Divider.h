#pragma once

#include <QFrame>

namespace corvantile {

// A hairline across its row in the separator colour, between the sections of
// a menu or a window.
QFrame* makeDivider(QWidget* parent);

}  // namespace corvantile
