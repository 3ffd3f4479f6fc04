/*
 * Maps each engine failure kind to a fixed message for logs.
 */
#include "Services/OCREngineError.h"

namespace corvantile {

const char* OCREngineError::what() const noexcept {
    switch (m_kind) {
        case Kind::engineUnavailable:
            return "文字识别引擎无法启动";
        case Kind::recognitionFailed:
            return "文字识别失败";
    }
    // Reached only for a kind value outside both named kinds.
    return "文字识别失败";
}

}  // namespace corvantile
