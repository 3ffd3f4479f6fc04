#pragma once

#include <QString>

#include <exception>

namespace corvantile {

// The recognition engine itself failed: its language data could not be loaded
// (a missing "chi_sim" or "eng" package), or recognising a page failed. The
// caller shows its own message; what() only tells a log what broke.
class OCREngineError : public std::exception {
public:
    enum class Kind { engineUnavailable, recognitionFailed };

    static OCREngineError engineUnavailable() { return OCREngineError(Kind::engineUnavailable); }
    static OCREngineError recognitionFailed() { return OCREngineError(Kind::recognitionFailed); }

    Kind kind() const { return m_kind; }
    // "文字识别引擎无法启动" or "文字识别失败".
    const char* what() const noexcept override;

    bool operator==(const OCREngineError& other) const { return m_kind == other.m_kind; }

private:
    explicit OCREngineError(Kind kind) : m_kind(kind) {}
    Kind m_kind;
};

}  // namespace corvantile
