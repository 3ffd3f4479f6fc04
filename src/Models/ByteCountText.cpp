/*
 * Formats a byte count in SI units, with more decimals as the size grows.
 */
#include "Models/ByteCountText.h"

#include <QLocale>

namespace corvantile {

QString byteCountText(qint64 bytes) {
    // For example, 1,500,000 bytes gets one decimal.
    const int precision = bytes < 1'000'000 ? 0 : bytes < 1'000'000'000 ? 1 : 2;
    return QLocale().formattedDataSize(bytes, precision, QLocale::DataSizeSIFormat);
}

}  // namespace corvantile
