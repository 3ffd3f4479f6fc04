#pragma once

class QLineEdit;

namespace corvantile {

// Overwrites a line edit's text in place, then empties it with its undo
// history: a secret typed into it does not stay readable in the widget's
// buffer once the field lets it go.
void wipeLineEdit(QLineEdit& field);

}  // namespace corvantile
