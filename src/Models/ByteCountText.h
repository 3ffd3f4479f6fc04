#pragma once

#include <QString>

namespace corvantile {

// A byte count as the cards and image titles spell it, one spelling for all:
// the file-size style in decimal units, whole kilobytes, one decimal for
// megabytes, two above ("9 kB", "1.2 MB"), in the default locale.
QString byteCountText(qint64 bytes);

}  // namespace corvantile
