/*
 * Builds the message once, from the path and the reason, writing "(root)" for an empty path;
 * what() returns this stored text.
 */
#include "Models/Json/JsonDecodingError.h"

namespace corvantile {

JsonDecodingError::JsonDecodingError(QString path, QString reason)
    : m_path(std::move(path)),
      m_reason(std::move(reason)),
      m_what(QStringLiteral("JSON decoding failed at %1: %2")
                 .arg(m_path.isEmpty() ? QStringLiteral("(root)") : m_path, m_reason)
                 .toStdString()) {}

}  // namespace corvantile
