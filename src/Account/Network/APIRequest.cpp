/*
 * Edits and reads a request's header list by name without regard to case, and readies a value for
 * the wire by dropping CR, LF and NUL after UTF-8 encoding.
 */
#include "Account/Network/APIRequest.h"

namespace corvantile {

void APIRequest::setHeader(const QString& name, const QString& value) {
    for (auto& [key, existing] : headers) {
        // The first match keeps its place and the spelling of its name.
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            existing = value;
            return;
        }
    }
    headers.append({name, value});
}

std::optional<QString> APIRequest::header(const QString& name) const {
    for (const auto& [key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
    return std::nullopt;
}

QByteArray APIRequest::fieldValue(const QString& value) {
    QByteArray bytes = value.toUtf8();
    bytes.removeIf([](char c) { return c == '\r' || c == '\n' || c == '\0'; });
    return bytes;
}

}  // namespace corvantile
