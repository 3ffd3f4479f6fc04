/*
 * Reads the request's copied header fields by scanning the list in the order they were sent.
 */
#include "devserver/ContractRequest.h"

namespace corvantile::server {

std::optional<QByteArray> ContractRequest::header(const QByteArray& name) const {
    // With a name sent twice, the first value is returned.
    for (const auto& [key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
    return std::nullopt;
}

QList<QByteArray> ContractRequest::headerNames() const {
    QList<QByteArray> names;
    for (const auto& [key, value] : headers) names.append(key);
    return names;
}

}  // namespace corvantile::server
