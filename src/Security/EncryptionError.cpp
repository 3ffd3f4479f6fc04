#include "Security/EncryptionError.h"

namespace corvantile {

EncryptionError::EncryptionError(Kind kind, std::int32_t status)
    : m_kind(kind), m_status(status), m_what(description().toStdString()) {}

QString EncryptionError::description() const {
    switch (m_kind) {
        case Kind::dataKeyMissing:
            return QStringLiteral("系统密钥环中没有加密本机历史记录的数据密钥");
        case Kind::dataKeyMismatch:
            return QStringLiteral("系统密钥环中的数据密钥不是加密本机历史记录的那一把");
        default:
            break;
    }
    // Deliberately generic: the case number is enough to tell the failures
    // apart in a report, and nothing about the key or the content shows.
    return QStringLiteral("操作未能完成。（Corvantile.EncryptionError 错误 %1。）")
        .arg(int(m_kind));
}

}  // namespace corvantile
