#include "Services/OCREngineError.h"

namespace corvantile {

QString OCREngineError::description() const {
    return QString::fromUtf8(what());
}

const char* OCREngineError::what() const noexcept {
    switch (m_kind) {
        case Kind::engineUnavailable:
            return "文字识别引擎无法启动";
        case Kind::recognitionFailed:
            return "文字识别失败";
    }
    return "文字识别失败";
}

}  // namespace corvantile
