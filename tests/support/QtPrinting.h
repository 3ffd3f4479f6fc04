#pragma once

// Lets GoogleTest print Qt text in failure messages as text (it would print
// the bytes of each character otherwise); lists of texts follow.

#include <QString>

#include <ostream>

inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}
