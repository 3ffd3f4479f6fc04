#include "Security/EncryptionError.h"

namespace corvantile {

EncryptionError::EncryptionError(Kind kind, std::int32_t status, QString detail)
    : m_kind(kind),
      m_status(status),
      m_detail(std::move(detail)),
      m_what(description().toStdString()) {}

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

QString EncryptionError::reason() const {
    switch (m_kind) {
        case Kind::keychainFailure: {
            QString text = QStringLiteral("the system keyring failed (status %1").arg(m_status);
            if (!m_detail.isEmpty()) text += QStringLiteral(": ") + m_detail;
            return text + QStringLiteral(")");
        }
        case Kind::corruptKeyFile:
            return QStringLiteral("the stored data key is not 32 bytes long");
        case Kind::invalidRecoveryCode:
            return QStringLiteral("the recovery code is not valid");
        case Kind::keychainVerificationFailed:
            return QStringLiteral(
                "the data key read back from the system keyring differs from "
                "the key written");
        case Kind::legacyKeyDeletionFailed:
            return QStringLiteral("the old key file could not be removed");
        case Kind::decryptionFailed:
            return QStringLiteral("a sealed value could not be made or opened");
        case Kind::dataKeyMissing:
        case Kind::dataKeyMismatch:
            // Their descriptions are in words already, as the key store logs them.
            break;
    }
    return description();
}

}  // namespace corvantile
