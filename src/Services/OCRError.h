#pragma once

#include <QString>

#include <exception>

namespace corvantile {

// The text-recognition service's own error: the bytes it was given are not a
// picture it can read.
class OCRError : public std::exception {
public:
    enum class Kind { invalidImageData };

    static OCRError invalidImageData() { return OCRError(Kind::invalidImageData); }

    Kind kind() const { return m_kind; }
    // "无法解析图片数据".
    QString description() const;
    const char* what() const noexcept override;

    bool operator==(const OCRError& other) const { return m_kind == other.m_kind; }

private:
    explicit OCRError(Kind kind) : m_kind(kind) {}
    Kind m_kind;
};

}  // namespace corvantile
