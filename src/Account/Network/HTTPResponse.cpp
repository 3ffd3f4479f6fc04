/*
 * Looks up a response header by name, ignoring case; the first match wins, and the result is none
 * if the name is absent.
 */
#include "Account/Network/HTTPResponse.h"

namespace corvantile {

std::optional<QByteArray> HTTPResponse::header(const QByteArray& name) const {
    for (const auto& [key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
    return std::nullopt;
}

}  // namespace corvantile
