/*
 * Gives the one error kind a fixed message; description() decodes what() as UTF-8.
 */
#include "Services/OCRError.h"

namespace corvantile {

QString OCRError::description() const {
    return QString::fromUtf8(what());
}

const char* OCRError::what() const noexcept {
    return "无法解析图片数据";
}

}  // namespace corvantile
